// certmapd's log and its serviceability messages (component "idm").
#include "certmapd.h"

#include <dce/dce_msg.h>

#include <cstdarg>
#include <ctime>

namespace certmapd {

// The one State of the process, shared by the main thread, the background threads and the RPC
// calls. Setup fills it in step by step, and idms_cleanup reads it to learn what has to be undone.
State state;

namespace {

// The row of nulls ends the table.
dce_svc_subcomp_t idm_svc_table[] = {
    {"main", "Idms Server operations\n", idm_s_svc_main, 0},
    {nullptr, nullptr, 0, 0},
};

// 0x13284001, then 0x13284003 to 0x1328403a
const char *const texts[] = {
    "Idms Server operations\n",
    "dce_cfg_get_cell_name failed",
    "Unable to generate name from uuid",
    "Unable to free rpc string",
    "Cannot disassociate from controlling terminal",
    "Invalid protection level",
    "Invalid authentication",
    "Invalid authorization",
    "sec_login_get_expiration failed: %s",
    "Refreshing server context",
    "sec_login_refresh identity failed: %s",
    "Unable to get server key",
    "Unable to validate identity",
    "sec_login_certify_identity failed: %s",
    "Server principal key management failure",
    "Unexporting idms from namespace",
    "Unable to unexport idms from namespace",
    "Unregistering all endpoints",
    "Unable to unregister endpoints",
    "Cleaning up binding vector",
    "Unregistering interfaces from RPC runtime",
    "Unable to unregister interfaces from RPC runtime",
    "Purging server context",
    "Unable to purge login context",
    "Unable to close map",
    "Closing log file",
    "Entered Identity Mapping Server",
    "Unauthorized caller",
    "Entrust Login Failed",
    "Unable to certify identity",
    "Unable to set server context",
    "Unable to use all protocol sequences",
    "Unable to obtain bindings",
    "Unable to register rsec_idms_interface",
    "Unable to export binding information",
    "Unable to register endpoints",
    "Unable to register authentication info",
    "Usage: certmapd [-d] [-v]",
    "ETloadCertificate failed",
    "ETGetCertSubject failed",
    "idms_open failed",
    "Unable to start manage key thread",
    "Unable to start refresh context thread",
    "Unable to start the signal thread",
    "Unable to get dce host name",
    "Unable to get the dce cell name",
    "Unable to add the group entry",
    "Unable to change to idms directory",
    "Unable to setup identity",
    "sec_login_valid_from_keytable failed: %s",
    "ETGetCertSubject failed",
    "ETDirectorySearch failed",
    "ETLoadCertificate failed",
    "Unable to setup identity",
    "Unable to generate name from uuid",
    "Unable to open pkc_data file, errno = %d",
    "LDAP Directory unavailable",
};
// The loops and the table below use the literal 57, so adding a text means changing each of them.
static_assert(sizeof texts / sizeof texts[0] == 57);

// Filled at run time by register_messages, because the ids are computed from the positions of the
// texts.
dce_msg_table_t idm__table[57];

// Position 0 is 0x13284001, position 1 is 0x13284003 and position 56 is 0x1328403a; 0x13284002 is
// left out. A text inserted in the middle would shift the id of each text after it.
unsigned32 id_at(unsigned i) { return i == 0 ? 0x13284001u : 0x13284002u + i; }

} // namespace

// Must run before the first message, and after main has set state.progname, which the last step
// passes on. Failures go straight to stderr because the message functions depend on this
// registration.
bool register_messages()
{
    unsigned32 st = 0;
    state.svc = dce_svc_register(idm_svc_table, "idm", &st);
    if (st != 0) {
        std::fputs("dce_svc_register failed\n", stderr);
        return false;
    }
    for (unsigned i = 0; i < 57; ++i)
        idm__table[i] = {id_at(i), texts[i]};
    dce_msg_define_msg_table(idm__table, 57, &st);
    if (st != 0) {
        std::fputs("dce_msg_define_msg_table failed\n", stderr);
        return false;
    }
    dce_svc_set_progname(state.progname.c_str(), &st);
    if (st != 0) {
        std::fputs("dce_svc_set_progname failed\n", stderr);
        return false;
    }
    return true;
}

// Clearing the handle turns message, message_text and message_number into no-ops, so this comes
// after the last notice of idms_cleanup. log_line does not use the handle and still works.
void unregister_messages()
{
    unsigned32 st;
    if (state.svc != nullptr)
        dce_svc_unregister(state.svc, &st);
    state.svc = nullptr;
}

// Searches the ids one by one and returns the raw text, with any %s or %d left unfilled. An
// unknown id, such as 0x13284002, gives an empty string.
std::string text_of(unsigned32 id)
{
    for (unsigned i = 0; i < 57; ++i)
        if (id_at(i) == id)
            return texts[i];
    return "";
}

// Without a service handle the message is dropped, so a call before registration or after
// unregistration does no harm.
void message(unsigned32 severity, unsigned32 id)
{
    if (state.svc != nullptr)
        dce_svc_printf(DCE_SVC(state.svc, ""), 0, severity, id);
}

// The "%s" given to DCE_SVC declares the type of the extra argument, which fills the placeholder
// of a text such as "sec_login_refresh identity failed: %s".
void message_text(unsigned32 severity, unsigned32 id, const char *text)
{
    if (state.svc != nullptr)
        dce_svc_printf(DCE_SVC(state.svc, "%s"), 0, severity, id, text);
}

// The counterpart for one integer, such as the errno in the pkc_data text.
void message_number(unsigned32 severity, unsigned32 id, int number)
{
    if (state.svc != nullptr)
        dce_svc_printf(DCE_SVC(state.svc, "%d"), 0, severity, id, number);
}

// Adds the program name, the time and a newline. A format that ends in a newline of its own
// therefore leaves a blank line in the log.
void log_line(const char *format, ...)
{
    // Text beyond 2047 characters is cut off by vsnprintf.
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    char when[128];
    std::time_t now = std::time(nullptr);
    // Several threads log, so the time is converted into a local struct and not into the static
    // one of localtime.
    struct tm local;
    localtime_r(&now, &local);
    // When strftime returns 0 the buffer's contents are undefined, so it is made an empty string.
    if (std::strftime(when, sizeof when, "%x %X", &local) == 0)
        when[0] = '\0';
    // Lines go to stdout in debug mode, before the log is opened and after it is closed.
    std::FILE *out = state.log != nullptr ? state.log : stdout;
    std::fprintf(out, "%s %s - %s\n", state.progname.c_str(), when, text);
    std::fflush(out);
}

} // namespace certmapd
