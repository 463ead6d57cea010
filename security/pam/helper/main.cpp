// cellpamhelp: starts one action of a fixed table; anything else ends the program.
#include "helper.h"

#include <dce/sec_rgy.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

using namespace pamcell;
using namespace pamcell::helper;

namespace {

// What an action expects in state::lh: nothing does not use it, context cannot start without it,
// and maybe runs either way and tests it itself.
enum class needs { nothing, context, maybe };

struct row {
    action a;
    void (*run)(state &);
    needs context;
};

// Only actions listed here can be started, so a new one needs its row as well as its function.
const row actions[] = {
    {action::auth, helper_auth, needs::nothing},
    {action::cf_get_cell, helper_cf_get_cell, needs::nothing},
    {action::parse, helper_parse, needs::nothing},
    {action::setcred_establish, helper_setcred_establish, needs::context},
    {action::setcred_refresh, helper_setcred_refresh, needs::context},
    {action::account, helper_sm_account, needs::context},
    {action::password_parse_bindu, helper_passwd_pb, needs::nothing},
    {action::passwd_info, helper_passwd_info, needs::maybe},
    {action::passwd_val_old, helper_passwd_val, needs::maybe},
    {action::passwd_change, helper_passwd_change, needs::maybe},
};

// a decimal number that fills the whole text
bool number(const char *text, long *out)
{
    // Empty text is refused up front, because strtol would return 0 with end on the terminator and
    // it would pass as a number.
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success. "12" gives 12,
    // while "12x" stops at the x and is refused.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The arguments are the action, the socket, two for the log setup, the NSI switch and,
    // optionally, where the context comes from.
    if (argc < 6 || argc > 7)
        return 1;
    long fd = -1, mask = 0, nsi = 0;
    if (!number(argv[2], &fd) || !number(argv[4], &mask) || !number(argv[5], &nsi))
        return 1;
    // Has to come before the trace object, which takes its writer once, at construction.
    use_process_syslog(argv[3], static_cast<int>(mask));
    fn_trace t(__func__);
    dce_pam_set_child(1);
    // The bounds make the cast to int lossless, and F_GETFD fails on a descriptor that is not
    // open.
    if (fd < 0 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return t.ret(1);
    // nothing else the module may have leaked reaches the actions
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    sec_rgy_enable_nsi(nsi != 0);

    const row *chosen = nullptr;
    for (const row &r : actions)
        if (std::strcmp(argv[1], action_name(r.a)) == 0)
            chosen = &r;
    if (!chosen) {
        syslog(LOG_ERR, "cellpamhelp bad arg: %s", argv[1]);
        pam_cell_syslog(LOG_ERR, MSG_INTERNAL_DCE);
        return t.ret(1);
    }

    state s;
    s.fd = static_cast<int>(fd);
    // A missing seventh argument and kNoContext mean the same: s.lh stays null.
    if (argc == 7 && std::strcmp(argv[6], kNoContext) != 0) {
        if (std::strcmp(argv[6], kContextOnPipe) != 0)
            return t.ret(1); // a context is never taken from the command line
        std::vector<unsigned char> text(kMaxContext);
        // the context is one message of at most kMaxContext bytes
        ssize_t n;
        do
            n = recv(s.fd, text.data(), text.size(), MSG_TRUNC);
        while (n < 0 && errno == EINTR);
        // MSG_TRUNC makes recv report the full length of the message, so one of kMaxContext + 1
        // bytes is recognised and refused instead of being imported cut short. Zero means that the
        // peer sent nothing or closed.
        if (n <= 0 || static_cast<size_t>(n) > text.size()) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, static_cast<unsigned>(sec_login_s_context_invalid));
            return t.ret(1);
        }
        text.resize(static_cast<size_t>(n));
        error_status_t st;
        s.lh = import_context(text, &st);
        if (st != error_status_ok) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
            return t.ret(1);
        }
    }
    // Actions that need a context use s.lh without testing it, so this check has to precede the
    // call.
    if (chosen->context == needs::context && !s.lh)
        return t.ret(1);
    chosen->run(s);
    if (s.lh) {
        error_status_t ignored;
        sec_login_release_context(&s.lh, &ignored); // the context's files are not ours to remove
    }
    return t.ret(0);
}
