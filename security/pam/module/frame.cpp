// The frame of every service function: call count, libdce kept loaded, log scope, options.
#include "module.h"

#include <dce/sec_rgy.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <dlfcn.h>
#include <syslog.h>

namespace pamcell::module {

namespace {

// Counts frames in this load of the module; the first one pins the library.
std::atomic<unsigned long> dlopened{0};

// the runtime's threads and handlers must outlive this module's unloading
void keep_libdce_loaded()
{
    // Finds the library's file through the address of one of its functions, then opens it again
    // with RTLD_NODELETE. The handle is dropped on purpose: that flag keeps the library mapped
    // without it.
    fn_trace t(__func__);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&sec_rgy_enable_nsi), &info) && info.dli_fname)
        (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE);
}

struct option_row {
    const char *name;
    size_t compare; // 0: the whole argument, else this many leading characters
    unsigned services;
    void (*apply)(options &, const char *arg);
};

void parse_warnexpire(options &o, const char *arg)
{
    fn_trace t(__func__);
    // The row matched up to and including '=', so strchr cannot return null here.
    const char *value = std::strchr(arg, '=') + 1;
    long v = std::strtol(value, nullptr, 10);
    // strtol gives 0 both for "0" and for text that is no number; the first character tells them
    // apart. "0" is accepted, "abc" is logged and the default stays, and "12x" counts as 12.
    if (v == 0 && value[0] != '0') {
        pam_cell_syslog(LOG_ERR, MSG_BAD_INTEGER, arg);
        return;
    }
    o.warnexpire = static_cast<int>(v);
}

void parse_retries(options &o, const char *arg)
{
    // Reads the number as parse_warnexpire() does, but leaves the default of 3 without logging.
    // With 0, the first failed try of a new password already ends the change.
    fn_trace t(__func__);
    const char *value = std::strchr(arg, '=') + 1;
    long v = std::strtol(value, nullptr, 10);
    if (v == 0 && value[0] != '0')
        return;
    o.retries = static_cast<int>(v);
}

const unsigned all = svc_auth | svc_setcred | svc_acct | svc_passwd;

// An option is known only to the services in its row: "retries=5" given to svc_auth is logged as
// unknown. A new "name=" row needs compare equal to the length of its name with the '=', as 8 is
// for "retries=".
const option_row option_table[] = {
    {"debug", 0, all, [](options &o, const char *) { o.debug = true; }},
    {"nowarn", 0, all, [](options &o, const char *) { o.nowarn = true; }},
    {"use_first_pass", 0, svc_auth | svc_setcred, [](options &o, const char *) { o.use_first_pass = true; }},
    {"try_first_pass", 0, svc_auth | svc_setcred, [](options &o, const char *) { o.try_first_pass = true; }},
    {"ignore_root", 0, svc_auth | svc_setcred | svc_acct, [](options &o, const char *) { o.ignore_root = true; }},
    {"bind_pe_site", 0, all, [](options &o, const char *) { o.bind_pe_site = true; }},
    {"proxiable", 0, svc_auth | svc_setcred, [](options &o, const char *) { o.proxiable = true; }},
    {"forwardable", 0, svc_auth | svc_setcred, [](options &o, const char *) { o.forwardable = true; }},
    {"warnexpire=", 11, svc_auth | svc_setcred, parse_warnexpire},
    {"require_cert", 0, svc_auth | svc_acct, [](options &o, const char *) { o.require_cert = true; }},
    {"require_match", 0, svc_acct, [](options &o, const char *) { o.require_match = true; }},
    {"nondce_ok", 0, svc_acct, [](options &o, const char *) { o.nondce_ok = true; }},
    {"check_acl", 0, svc_acct, [](options &o, const char *) { o.check_acl = true; }},
    {"alt_acl=", 8, svc_acct,
     [](options &o, const char *arg) {
         o.alt_acl = arg + 8;
         if (o.alt_acl.size() > 1023)
             o.alt_acl.resize(1023);
         // Set even for an empty value, so "alt_acl=" can be told from no option at all.
         o.alt_acl_given = true;
     }},
    {"refresh", 0, svc_passwd, [](options &o, const char *) { o.refresh = true; }},
    {"retries=", 8, svc_passwd, parse_retries},
};

bool matches(const option_row &r, const char *arg)
{
    fn_trace t(__func__);
    return t.ret(r.compare ? strncasecmp(arg, r.name, r.compare) == 0 : strcasecmp(arg, r.name) == 0);
}

// Whether the call asks for debug lines: looked at first, so that what follows is traced.
bool wants_debug(int argc, const char **argv)
{
    // Untraced, because it runs before the log scope is set. It accepts the same spellings as the
    // table's "debug" row, ignoring case.
    for (int i = 0; i < argc; ++i)
        if (argv[i] && strcasecmp(argv[i], "debug") == 0)
            return true;
    return false;
}

} // namespace

frame::frame(service s, const char *ident, int argc, const char **argv) : ident_(ident)
{
    // The order matters: the mask must be in place before the library is pinned and the options
    // parsed, or their debug lines would be lost.
    const int debug = wants_debug(argc, argv) ? LOG_MASK(LOG_DEBUG) : 0;
    outer_ = set_log_scope({ident, LOG_UPTO(LOG_INFO) | debug});
    if (dlopened.fetch_add(1) == 0)
        keep_libdce_loaded();
    for (int i = 0; i < argc; ++i) {
        // A null argument is treated as an empty string, which matches no row and ends up logged
        // as unknown.
        const char *arg = argv[i] ? argv[i] : "";
        const option_row *hit = nullptr;
        for (const option_row &r : option_table)
            if ((r.services & s) && matches(r, arg))
                hit = &r;
        if (hit)
            hit->apply(opts_, arg);
        else
            pam_cell_syslog(LOG_ERR, MSG_UNKNOWN_OPTION, arg);
    }
    if (opts_.bind_pe_site) {
        // The previous setting is kept so that the destructor can put it back, leaving the rest of
        // the process as it was.
        nsi_before_ = sec_rgy_enable_nsi(false);
        nsi_changed_ = true;
    }
}

frame::~frame()
{
    // Without bind_pe_site nothing was changed, and nsi_before_ is just its initial value, so it
    // must not be applied.
    if (nsi_changed_)
        sec_rgy_enable_nsi(nsi_before_);
    // Restored last, so that the steps above still log under this call's ident and mask.
    set_log_scope(outer_);
}

} // namespace pamcell::module
