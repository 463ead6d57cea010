// The web programs' messages by number, from the catalogue or built in.
#include <web/skh_message.h>

#include <web/ras_trace.h>

#include <mutex>
#include <nl_types.h>

namespace {

// Turns a message number into its text, preferring the message catalogue and falling back on a
// built-in English table. skhGetMessage checks the number, has the catalogue opened on first use,
// and passes the built-in text to catgets as the default. The text comes back unformatted, so
// callers supply the arguments for its conversions.
constexpr RAS_origin kMessageTrace{"SMGR", "profile", 5};

// The position in the array is the message number, so entries must keep their order. Adjacent
// literals without a comma form one message; a comma lost between two messages would join them and
// shift all later numbers. Conversions such as %d and %s are part of the contract with callers,
// and a translated text must take the same arguments in the same order.
const char *const skhsm_default_messages[SKH_MESSAGE_COUNT] = {
    "(SKH00) Message 0 not found.",
    "(SKH01) Error:  Couldn't remove old DCE Skyhold Session Manager binding file (%d).",
    "(SKH02) Error:  Couldn't fork DCE Skyhold Session Manager process.",
    "(SKH03) Error:  Couldn't start DCE Skyhold Session Manager.",
    "(SKH04) Error:  authServer name not specified for DCE Skyhold.",
    "(SKH05) Error:  The Netscape server is configured to start as user \"nobody\".  This would produce a "
    "security risk on a server running DCE Skyhold.  To prevent this, DCE Skyhold initialization has halted the "
    "Netscape server.",
    "(SKH06) Netscape server started with \"MaxThreads %u\".",
    "(SKH07) Error:  DCE Skyhold Session Manager status file doesn't exist.",
    "(SKH08) Error:  DCE Skyhold session manager main() - Could not locate username %s passed on startup. \n",
    "(SKH09) Error:  DCE Skyhold session manager main() - setuid failure for userid %d. \n",
    "(SKH10) Error:  DCE Skyhold session manager main() - Could not remove the pre-existing copy of string "
    "binding file %s.  Session Manager is terminating. \n",
    "(SKH11) Error:  DCE Skyhold session manager main() - During initialization, the Session Manager was unable "
    "to create its signal handler thread.  Session Manager is terminating. \n",
    "(SKH12) Error:  DCE Skyhold session manager main() - During initialization, the test login of the selected "
    "anonymous user name %s failed with return code %x and failing function identifier %d. \n",
    "(SKH13) DCE Skyhold session manager main() - Session Manager has started successfully. \n",
    "(SKH14) Error:  DCE Skyhold session manager main() - a status code of %x (hex) was returned during the "
    "execution of %s.  The interpretation of this status code is %s.  Session manager is terminating. \n",
    "(SKH15) Error:  Failed waiting for DCE Skyhold Session Manager to start.",
    "(SKH16) Error:  DCE Skyhold Session Manager did not create %s within %d seconds.",
    "(SKH17) Error:  Waiting for DCE Skyhold Session Manager status file, %s, rc (%d).",
    "(SKH18) Error:  Failed to open the DCE Skyhold Session Manager status file (%d).",
    "(SKH19) Error:  DCE Skyhold Session Manager did not initialize within %d seconds.",
    "(SKH20) Error:  Couldn't spawn the DCE Skyhold Session Manager process.",
    "(SKH21) Error:  Windows NT Group name not specified for DCE Skyhold.",
    "(SKH22) Error:  DCE Skyhold encountered an Windows NT error during CGI encapsulation.  NT API: %s.  "
    "Error:  %s.",
    "(SKH23) Warning:  DCE Skyhold could not clear DCE credentials during initialization.",
    "(SKH24) Error:  DCE Skyhold sec_login_import_set_thrdctx_np() returns %d. Could not establish DCE security "
    "context.",
    "(SKH25) Error:  DCE Skyhold sec_login_rm_default_ctx_np() returns %d. Could not remove DCE security "
    "context.",
    "(SKH--) Message not found.",
};

// Returned for numbers outside the table, without consulting the catalogue.
constexpr const char *kNotFound = "(E)Message not found.";

// Initialising a local static is thread-safe in C++, so concurrent first calls open the catalogue
// once. A failed open is remembered too: the value stays -1 and is not retried.
nl_catd catalogue()
{
    // opened once per process and kept open
    static nl_catd catDesc = catopen("skhsm.cat", NL_CAT_LOCALE);
    return catDesc;
}

} // namespace

// The returned text belongs to the table or the catalogue, so callers must neither free nor modify
// it. For example, -1 gives kNotFound, while 4 gives the catalogue's text or else the built-in
// "(SKH04)" one.
const char *skhGetMessage(int n)
{
    RAS_trace_values(kMessageTrace, "entry", "skhGetMessage", __LINE__);
    const char *text = kNotFound;
    if (n >= 0 && n < SKH_MESSAGE_COUNT) {
        nl_catd cat = catalogue();
        text = skhsm_default_messages[n];
        // catopen reports failure as -1 rather than null; the built-in text chosen above then
        // stands.
        if (cat != reinterpret_cast<nl_catd>(-1))
            text = catgets(cat, 1, n, text);
    }
    RAS_trace_values(kMessageTrace, "exit", "skhGetMessage", __LINE__);
    return text;
}
