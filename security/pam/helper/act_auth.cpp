// "auth": validate a principal's password and hand back the new login context.
#include "helper.h"

#include <dce/dce_clock.h>

#include <cstring>
#include <vector>

#include <syslog.h>
#include <unistd.h>

namespace pamcell::helper {

namespace {

// one attempt; the context made is handed back through *made on success
void authenticate(const auth_arg &a, auth_ret *r, std::vector<unsigned char> *context)
{
    // The identity is set up, ticket options are attached, the password is validated, the context
    // is made current and then exported. Once the context exists, a failure purges it before
    // returning, so no failed attempt leaves credentials behind.
    fn_trace t(__func__);
    error_status_t st;
    sec_login_handle_t lc = nullptr;
    // One zeroed byte more than kName keeps a name of kName bytes terminated.
    char name[kName + 1] = {};
    std::memcpy(name, a.name, sizeof a.name);
    if (!sec_login_setup_identity(uc(name), sec_login_no_flags, &lc, &st)) {
        // an unknown name costs as long as a wrong password would
        if (st == sec_rgy_object_not_found)
            dce_clock_sleep_seconds(1);
        r->status = st;
        return;
    }
    // Ticket options must be in place before validation, which is what obtains the ticket. Their
    // status goes to ignored, so a refusal does not stop the login.
    sec_login_tkt_info_t tkt{};
    tkt.options = a.tkt_options;
    error_status_t ignored;
    sec_login_tkt_request_options(lc, &tkt, &ignored);

    char password[kPassword + 1] = {};
    std::memcpy(password, a.password, sizeof a.password);
    sec_passwd_rec_t pw = plain_password(password);
    boolean32 reset = false;
    sec_login_auth_src_t src;
    boolean32 ok;
    if (geteuid() == 0 && a.require_cert)
        ok = sec_login_valid_and_cert_ident(lc, &pw, &reset, &src, &st);
    else
        ok = sec_login_validate_identity(lc, &pw, &reset, &src, &st);
    // Wiped here, ahead of the result test, so that success and failure are both covered; pw still
    // points at this buffer and is of no use from here on.
    explicit_bzero(password, sizeof password);
    if (!ok) {
        sec_login_purge_context(&lc, &ignored);
        r->status = st;
        return;
    }
    r->reset_passwd = reset ? 1 : 0;
    // Export runs only if the context could be made current; the test after it catches a failure
    // of either step.
    sec_login_set_context(lc, &st);
    if (st == error_status_ok)
        dce_pam_export_context(lc, context, &st);
    if (st != error_status_ok) {
        sec_login_purge_context(&lc, &ignored);
        r->status = st;
        return;
    }
    r->status = 0;
    r->context_len = static_cast<uint32_t>(context->size());
    sec_login_release_context(&lc, &ignored); // its files outlive this process
}

} // namespace

void helper_auth(state &s)
{
    fn_trace t(__func__);
    for (;;) {
        auth_arg a;
        if (!recv_record(s.fd, &a) || a.nextact == ACT_TERMINATE) {
            explicit_bzero(&a, sizeof a);
            return;
        }
        // Reply and context are fresh for each attempt, so nothing from a refused password reaches
        // the next reply.
        auth_ret r{};
        std::vector<unsigned char> context;
        authenticate(a, &r, &context);
        explicit_bzero(&a, sizeof a);
        bool sent = send_record(s.fd, r);
        // The raw context follows its record: with status 0 and context_len 300, the peer has 300
        // more bytes to read. A refused attempt sends the record alone and the loop waits for
        // another password.
        if (sent && r.status == 0 && r.context_len != 0)
            sent = dce_pam_write_pipe(s.fd, context.data(), context.size()) == 0;
        if (!context.empty())
            explicit_bzero(context.data(), context.size());
        if (!sent)
            return;
    }
}

} // namespace pamcell::helper
