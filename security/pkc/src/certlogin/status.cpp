// The library's messages (component "pkc") and the translation of toolkit results into
// its status codes.
#include "certlogin.h"

#include <dce/dce_msg.h>
#include <dce/dce_svc.h>

#include <cstdio>

namespace {

// A toolkit result is turned into a status by its position in a table, and a notice with the place
// and the raw number is sent on the way. pkinit_cms_ent_to_dce_status_svc, reached through PKC_ET,
// first has ensure_svc register the component and its texts, then sends the notice and returns
// what translate finds. The tables are tied together by order alone: entry i of texts and entry i
// of results both belong to status 0x15f52001 + i.
dce_svc_subcomp_t pkc_svc_table[] = {
    {"pkc_ent", "PKC Entrust sub-component", 0, 0},
    {"pkc_general", "PKC general sub-component", 0, 0},
    {nullptr, nullptr, 0, 0},
};
// An index into pkc_svc_table, where row 1 is pkc_general; it must follow if the rows are
// reordered.
constexpr unsigned32 pkc_s_general = 1;

// the texts of 0x15f52001 to 0x15f5202f, in order
const char *const texts[] = {
    "Could not connect to public directory.",
    "A supplied file name pointer was NULL.",
    "A pointer input parameter was unexpectedly found to be NULL.",
    "The password is not correct for the specific user profile.",
    "There is no PublicAddressBook= defined in the entrust.ini file.",
    "There is no SERVER defined in the entrust.ini file.",
    "There is no ClientType= line found in the entrust.ini file.",
    "Could not retrieve an up to date Certificate Revocation List.",
    "Your public keys could not be found. Contact your administrator",
    "The user name could not be located in the public key certificate repository",
    "Out of range encryption algorithm specified.",
    "An out of range security operation value was found.",
    "A perform or end security operation was requested but no valid operation was in progress.",
    "The internal operational state was not appropriate for the required function.",
    "Invalid PKCS #7 sequence.",
    "More data required to make it a valid PKCS #7 sequence.",
    "You are not in the recipient list (or are not the originator of the recipient list).",
    "Abstract Syntax Notation # 1 decoding error",
    "A string exceeding maximum name size was truncated.",
    "A string exceeding its allowable maximum length was truncated.",
    "EntrustFileSMIME::The data does not contain a valid S/MIME message",
    "EntrustFileSMIME::The signature validation failed",
    "One of the index pointers is NULL",
    "Entrust internal error: unable to allocate memory",
    "Unknown Entrust File Toolkit error",
    "PKINIT_CMS API: Insufficient memory",
    "Error due to pthread_setspecific failure",
    "Error due to pthread_getspecific failure",
    "Encryption certificate reference is NULL",
    "pthread_key_create failed",
    "Either EPF or INI files or passphrase are NULL",
    "Error occurred while reading .pkc_data file (%d)",
    "Either .pkc_data file is empty or data is missing",
    "Error occurred while trying to open .pkc_data file (%d)",
    "The WINDIR environment variable was not defined",
    "Error occurred while trying to open entrust.ini file (%d)",
    "The entrust profile entry was not found",
    "The DefaultProfileLocation was not found in the ini file",
    "The DCELOC environment variable was not defined",
    "An input parameter was NULL or invalid",
    "Unable to create idms binding handle mutex",
    "Unable to find idms binding information",
    "Unable to load Entrust libraries",
    "Security service does not support version 1.2.2a security features (public key certificate base log in).",
    "Entrust: %s(%d), %d\n",
    "The HOME environment variable was not defined",
    "Error occurred while trying to open .entrustrc file (%d)",
};
// 47 texts span 0x15f52001 to 0x15f5202f, as 0x2f is 47. A new text needs this number changed, and
// the same number in init_pkc_svc.
static_assert(sizeof texts / sizeof texts[0] == 47);

// toolkit result -> status, in the order of the status codes
const int results[] = {-3979, -3994, -3989, -1086, -1089, -1090, -1088, -1075, -1078, -1081, -3995, -3997,
                       -3996, -3993, -3967, -3966, -1094, -996,  -3848, -3984, -4069, -4064, -3956, -1400};

pthread_once_t pkc_once_block = PTHREAD_ONCE_INIT;
// Null until init_pkc_svc has run, so ensure_svc has to come before any use.
dce_svc_handle_t pkc_svc_handle = nullptr;

// A failed registration is written to standard error, as the component's own messages cannot be
// relied on yet. The texts are defined all the same.
void init_pkc_svc()
{
    unsigned32 st = 0;
    pkc_svc_handle = dce_svc_register(pkc_svc_table, "pkc", &st);
    if (st != 0)
        std::fprintf(stderr, "Cannot register svc 0x%lx\n", static_cast<unsigned long>(st));
    // Static storage keeps the rows valid after this function returns.
    static dce_msg_table_t table[47];
    for (unsigned32 i = 0; i < 47; ++i)
        table[i] = {0x15f52001u + i, texts[i]};
    dce_msg_define_msg_table(table, 47, &st);
}

} // namespace

namespace certlogin {

// Cheap to call before each notice: the first caller runs the set-up, and threads arriving
// meanwhile wait until it is complete.
void ensure_svc() { pthread_once(&pkc_once_block, init_pkc_svc); }

error_status_t translate(int result)
{
    if (result == 0)
        return 0;
    // -3989 stands at index 2 and gives 0x15f52003, the text about a NULL pointer parameter. The
    // 24 results cover 0x15f52001 to 0x15f52018; a result not listed becomes pkc_s_unknown.
    for (unsigned i = 0; i < sizeof results / sizeof results[0]; ++i)
        if (results[i] == result)
            return 0x15f52001u + i;
    return pkc_s_unknown;
}

} // namespace certlogin

extern "C" error_status_t pkinit_cms_ent_to_dce_status_svc(int result, const char *where, int line)
{
    if (result == 0)
        return 0;
    certlogin::ensure_svc();
    // Without a handle the notice is skipped, but the caller still gets its status.
    if (pkc_svc_handle != nullptr)
        dce_svc_printf(DCE_SVC(pkc_svc_handle, "%s%d%d"), pkc_s_general, svc_c_sev_notice, pkc_s_toolkit_notice,
                       where != nullptr ? where : "", line, result);
    // Every unlisted result gives the same status, so the notice above is where its number can
    // still be read.
    return certlogin::translate(result);
}
