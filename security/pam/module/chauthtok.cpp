// pam_sm_chauthtok: a DCE password change in four helper steps (name and update site,
// account and policy, old password, change), with the policy's local rules checked here.
#include "module.h"
#include "pam_codes.h"

#include <dce/dce_clock.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <security/pam_appl.h>
#include <syslog.h>

using namespace pamcell;
using namespace pamcell::module;

namespace pamcell::module {

/* 0, or the message id of the local rule a new password breaks. */
uint32_t is_password_rejected(const char *password, uint32_t policy_flags, int min_length)
{
    // The rules run in order and the first one broken is returned. With min_length 8, "abc12"
    // stops at MSG_TOO_SHORT; with flag 0x2 set, "abcdefgh1" is long enough but gives
    // MSG_NEEDS_NON_ALNUM, while "abcdefg-1" gives 0. A zero or negative min_length turns the
    // length rule off.
    fn_trace t(__func__);
    const size_t len = std::strlen(password);
    if (min_length > 0 && len < static_cast<size_t>(min_length))
        return t.ret(MSG_TOO_SHORT);
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char above 127 can be. For an empty password this returns true, having found no
    // character that fails.
    auto all = [&](int (*pred)(int)) {
        for (size_t i = 0; i < len; ++i)
            if (!pred(static_cast<unsigned char>(password[i])))
                return false;
        return true;
    };
    if ((policy_flags & 0x1) && all([](int c) { return c == ' ' ? 1 : 0; }))
        return t.ret(MSG_ONLY_SPACES);
    if ((policy_flags & 0x2) && all([](int c) { return std::isalnum(c); }))
        return t.ret(MSG_NEEDS_NON_ALNUM);
    return t.ret(0);
}

} // namespace pamcell::module

namespace {

// Passed to ask() as empty_result when an empty answer is acceptable. PAM results are not
// negative, so it cannot be mistaken for one.
constexpr int kEmptyAllowed = -1;

// A password change in progress: what its steps learn, and what must be undone on the way out.
struct change {
    pam_handle_t *pamh;
    frame &f;
    int flags;
    const struct pam_conv *conv = nullptr;
    std::string user, global, cell, principal, caller;
    bool second_party = false;
    // The process's current login context, owned elsewhere: it is released on the way out, not
    // purged.
    sec_login_handle_t borrowed = nullptr;
    // The context the old password was validated in. It is either imported, and then ours to
    // purge, or the same handle as borrowed.
    sec_login_handle_t validated = nullptr;
    passwd_info_ret info{};
    secret old_pw, new_pw;
    // Whether the application already held the item, even with text that proved too long or wrong.
    // change_password() leaves such items as they are.
    bool had_old_item = false, had_new_item = false;

    change(pam_handle_t *p, frame &fr, int fl) : pamh(p), f(fr), flags(fl) {}
    ~change()
    {
        // When validated is just another name for borrowed, purging it would destroy the caller's
        // own login and the release below would then touch a dead handle, hence the comparison. It
        // must come before the release, which can alter borrowed.
        fn_trace t("change::~change");
        error_status_t st;
        if (validated && validated != borrowed)
            sec_login_purge_context(&validated, &st);
        if (borrowed)
            sec_login_release_context(&borrowed, &st);
        explicit_bzero(&info, sizeof info);
    }

    bool silent() const
    {
        fn_trace t(__func__);
        return t.ret((flags & PAM_SILENT) != 0);
    }

    void notchanged(uint32_t reason)
    {
        // Tells the user why the password stays as it was. A zero reason becomes MSG_INTERNAL_DCE,
        // so the message is not left without an explanation.
        fn_trace t(__func__);
        if (!conv || !conv->conv || silent())
            return;
        pam_cell_printf(conv, 1, MSG_NOT_CHANGED, format_message(reason ? reason : MSG_INTERNAL_DCE).c_str());
    }
    int fail(uint32_t reason, int result)
    {
        // Lets a step report its reason and return its result in one expression; the result does
        // not depend on whether the message could be shown.
        fn_trace t(__func__);
        notchanged(reason);
        return t.ret(result);
    }

    // a password item: the text when present and usable, else null
    const char *first_password(int item, bool *had)
    {
        // The returned pointer belongs to the PAM handle, so callers copy it into a secret before
        // changing any item. *had is also true for an overlong item, for which null is returned.
        fn_trace t(__func__);
        const void *v = nullptr;
        if (pam_get_item(pamh, item, &v) != PAM_SUCCESS)
            v = nullptr;
        const char *p = static_cast<const char *>(v);
        *had = p && *p;
        // Scanning kPassword + 1 bytes tells a text that just fits from one that is too long
        // without reading further: a count of kPassword is accepted, kPassword + 1 is not.
        if (p && *p && strnlen(p, kPassword + 1) <= kPassword) {
            pam_cell_syslog(LOG_DEBUG, MSG_TRYING_FIRST_PASS);
            return t.ret(p);
        }
        if (p)
            pam_cell_syslog(LOG_INFO, MSG_ILLEGAL_PASSWORD);
        else
            pam_cell_syslog(LOG_DEBUG, MSG_NO_FIRST_PASS);
        return t.ret(nullptr);
    }

    // one prompt into *out: PAM_SUCCESS, or the result that ends the change
    int ask(secret *out, uint32_t prompt, const char *who, int empty_result)
    {
        // The answer is copied into *out, and the conversation's own buffer is wiped before it is
        // freed. Failures have been reported to the user by the time this returns, so callers just
        // pass the result on.
        fn_trace t(__func__);
        if (!conv || !conv->conv) {
            pam_cell_syslog(LOG_ERR, MSG_CANNOT_PROMPT);
            return t.ret(fail(MSG_INTERNAL_PAM, PAM_AUTHTOK_ERR));
        }
        char *answer = nullptr;
        // Without a name the prompt is formatted with no argument; the re-enter prompt is asked
        // this way.
        int rc = who ? pam_cell_prompt(conv, &answer, 0, prompt, who) : pam_cell_prompt(conv, &answer, 0, prompt);
        // An answer may come with a failing result, so it is wiped and freed here as well.
        if (rc != PAM_SUCCESS || !answer) {
            if (answer) {
                explicit_bzero(answer, std::strlen(answer));
                std::free(answer);
            }
            pam_cell_syslog(LOG_ERR, MSG_PROMPT_FAILED);
            return t.ret(fail(MSG_INTERNAL_PAM, PAM_AUTHTOK_ERR));
        }
        out->set(answer, kPasswordBuf - 1);
        explicit_bzero(answer, std::strlen(answer));
        std::free(answer);
        // An empty old or new password ends the change with the caller's chosen result. The
        // re-entered one may be empty: it then reaches the comparison in new_password() and counts
        // as a mismatch.
        if (out->empty() && empty_result != kEmptyAllowed) {
            pam_cell_syslog(LOG_INFO, MSG_ILLEGAL_PASSWORD);
            return t.ret(fail(MSG_PERMISSION_DENIED, empty_result));
        }
        return t.ret(PAM_SUCCESS);
    }

    int parse_and_bind(bool prelim)
    {
        // Runs in both PAM phases. The helper splits the full name into cell and principal, which
        // the later steps rely on; in the preliminary phase it is also asked to bind to the update
        // site, and that outcome decides the result.
        fn_trace t(__func__);
        helper_process h;
        passwd_pb_arg a{};
        a.bind_update = prelim ? 1 : 0;
        passwd_pb_ret r;
        if (!put_text(a.name, global) || h.start(action::password_parse_bindu, f.ident()) != 0 || !h.send(a) ||
            !h.recv(&r))
            return t.ret(PAM_AUTHTOK_ERR);
        h.finish();
        if (r.parse_status != 0) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
            return t.ret(PAM_AUTHINFO_UNAVAIL);
        }
        cell = get_text(r.cell);
        principal = get_text(r.principal);
        if (!prelim)
            return t.ret(PAM_SUCCESS);
        pam_cell_syslog(LOG_DEBUG, MSG_PRELIMINARY);
        if (r.update_status == 0) {
            // Removes any PAM_AUTHTOK left in the handle, so that the update phase does not take
            // it for the new password.
            pam_set_item(pamh, PAM_AUTHTOK, nullptr);
            return t.ret(PAM_SUCCESS);
        }
        if (r.update_status == sec_rgy_server_unavailable)
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
        else
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, r.update_status);
        // Tells PAM that the update phase should not go ahead now, whatever the reason the site
        // could not be bound.
        return t.ret(PAM_TRY_AGAIN);
    }

    int account_info()
    {
        // Fills info, from which the later steps take the policy, the expiry data, the login name
        // and the identity to validate. It needs the principal and cell that parse_and_bind()
        // stored.
        fn_trace t(__func__);
        const bool have_ccname = std::getenv("KRB5CCNAME") != nullptr;
        error_status_t st;
        sec_login_get_current_context(&borrowed, &st);
        // Nulling the handle keeps the destructor from releasing a context that was not obtained.
        if (st != error_status_ok)
            borrowed = nullptr;
        passwd_info_arg a{};
        a.do_not_use_borrowed = have_ccname ? 0 : 1;
        if (!put_text(a.principal, principal) || !put_text(a.global_name, global) || !put_text(a.cell, cell))
            return t.ret(PAM_AUTHTOK_ERR);
        helper_process h;
        if (h.start(action::passwd_info, f.ident(), borrowed) != 0)
            return t.ret(PAM_AUTH_ERR);
        if (!h.send(a) || !h.recv(&info))
            return t.ret(PAM_AUTHTOK_ERR);
        h.finish();
        if (info.status != 0)
            return t.ret(fail(info.msgid, to_linux_result(info.result)));
        // The helper has answered by now, so a context it has no further use for can go at once.
        // check_old_password() then finds borrowed null and hands nothing over.
        if (!info.keep_auth_info && borrowed)
            sec_login_release_context(&borrowed, &st);
        // The change is being made by someone other than the account's owner, so
        // check_old_password() asks for and validates the caller's password instead.
        if (info.second_party) {
            second_party = true;
            caller = get_text(info.caller);
        }
        return t.ret(PAM_SUCCESS);
    }

    bool not_expired() const
    {
        fn_trace t(__func__);
        // a password flagged valid stays in force while either limit set (the lifetime
        // since the last change, the expiration date) lies ahead; one with neither limit
        // never expires
        if (!(info.user.flags & 0x1))
            return t.ret(false);
        // Widened to long long so that adding the lifetime to the change time cannot wrap in a
        // narrower type. With a change at 1000 and a lifetime of 500, the password is in force at
        // 1400 whatever the expiration date; at 1600 it is so only if that date is set and later
        // than 1600.
        const long long lifetime = info.policy.passwd_lifetime, exp_date = info.policy.passwd_exp_date;
        if (lifetime == 0 && exp_date == 0)
            return t.ret(true);
        const long long now = dce_clock_time();
        return t.ret((lifetime != 0 && now < static_cast<long long>(info.user.passwd_dtm) + lifetime) ||
                     (exp_date != 0 && now < exp_date));
    }

    int check_old_password()
    {
        // One helper serves the whole exchange: it gets one request per attempt, then
        // ACT_TERMINATE. A password from PAM_OLDAUTHTOK is tried first, and if it is refused as
        // invalid the user is prompted once. A refused prompted password ends the change.
        fn_trace t(__func__);
        bool had = false;
        const char *first = first_password(PAM_OLDAUTHTOK, &had);
        had_old_item = had;
        if (first)
            old_pw.set(first, kPassword);
        bool from_item = first != nullptr;
        // The current context is passed on for refreshing only when KRB5CCNAME is set, the refresh
        // option is given and account_info() kept the context.
        sec_login_handle_t hand_over = std::getenv("KRB5CCNAME") && f.opts().refresh && borrowed ? borrowed : nullptr;
        helper_process h;
        if (h.start(action::passwd_val_old, f.ident(), hand_over) != 0) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
            return t.ret(fail(MSG_DCE_NOT_AVAILABLE, PAM_AUTHTOK_ERR));
        }
        const std::string &who = second_party ? caller : global;
        passwd_val_ret r{};
        for (;;) {
            if (old_pw.empty()) {
                if (int rc = ask(&old_pw, MSG_OLD_PASSWORD_PROMPT, who.c_str(), PAM_PERM_DENIED); rc != PAM_SUCCESS)
                    return t.ret(rc);
                from_item = false;
            }
            passwd_val_arg a{};
            a.nextact = ACT_PERFORM;
            bool ok = put_text(a.name, who) && put_secret(a.password, old_pw.c_str()) && h.send(a);
            // The request holds the password in clear, so it is wiped before the outcome is looked
            // at, on success and failure alike.
            explicit_bzero(&a, sizeof a);
            if (!ok || !h.recv(&r)) {
                pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
                return t.ret(fail(MSG_DCE_NOT_AVAILABLE, PAM_AUTHTOK_ERR));
            }
            // Only an item's password earns a second round. Clearing it makes the loop prompt,
            // which sets from_item to false, so the loop cannot come back here again.
            if ((r.status == sec_login_s_invalid_password || r.status == sec_rgy_passwd_invalid) && from_item) {
                old_pw.clear();
                continue;
            }
            break;
        }
        int result = PAM_SUCCESS;
        if (r.status == 0) {
            // A non-zero length means that a context of that many bytes follows the reply. It has
            // to be read before ACT_TERMINATE is sent. With a zero length, the context handed
            // over, possibly null, is the one to use.
            if (r.context_len) {
                std::vector<unsigned char> text;
                if (!h.recv_context(r.context_len, &text)) {
                    pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
                    return t.ret(fail(MSG_DCE_NOT_AVAILABLE, PAM_AUTHTOK_ERR));
                }
                error_status_t st;
                validated = import_context(text, &st);
                if (!validated) {
                    pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
                    return t.ret(fail(MSG_DCE_NOT_AVAILABLE, PAM_TRY_AGAIN));
                }
            } else {
                validated = hand_over;
            }
        } else {
            notchanged(r.msgid);
            result = to_linux_result(r.result);
        }
        // Sent after a refusal too, so that the helper ends its loop; result already holds the
        // outcome.
        passwd_val_arg end{};
        end.nextact = ACT_TERMINATE;
        if (!h.send(end)) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
            return t.ret(fail(MSG_DCE_NOT_AVAILABLE, PAM_AUTHTOK_ERR));
        }
        return t.ret(result);
    }

    int new_password()
    {
        // Repeats until a password passes the local rules, then makes the change once; a refusal
        // by the helper is final and not retried here. A password from PAM_AUTHTOK is not asked
        // for twice, but breaking a rule counts as a failed try.
        fn_trace t(__func__);
        bool had = false;
        const char *first = first_password(PAM_AUTHTOK, &had);
        had_new_item = had;
        if (first)
            new_pw.set(first, kPassword);
        const options &o = f.opts();
        for (int failed = 0;;) {
            uint32_t reason = 0;
            if (new_pw.empty()) {
                if (int rc = ask(&new_pw, MSG_NEW_PASSWORD_PROMPT, global.c_str(), PAM_AUTHTOK_ERR); rc != PAM_SUCCESS)
                    return t.ret(rc);
                secret again;
                if (int rc = ask(&again, MSG_REENTER_PROMPT, nullptr, kEmptyAllowed); rc != PAM_SUCCESS)
                    return t.ret(rc);
                if (std::strcmp(again.c_str(), new_pw.c_str()) != 0)
                    reason = MSG_NO_MATCH;
            }
            if (!reason)
                reason = is_password_rejected(new_pw.c_str(), info.policy.passwd_flags, info.policy.passwd_min_len);
            if (!reason)
                return t.ret(change_password());
            ++failed;
            // A mismatch on the last try is not shown, as MSG_TOO_MANY_TRIES follows at once; a
            // broken rule is still explained. With retries at 3, two mismatches are shown and the
            // third brings just the closing message.
            if (!(reason == MSG_NO_MATCH && failed >= o.retries) && conv && conv->conv && !silent()) {
                if (reason == MSG_TOO_SHORT)
                    pam_cell_printf(conv, 1, reason, info.policy.passwd_min_len);
                else
                    pam_cell_printf(conv, 1, reason);
            }
            if (failed >= o.retries) {
                if (conv && conv->conv && !silent())
                    pam_cell_printf(conv, 1, MSG_TOO_MANY_TRIES);
                return t.ret(PAM_PERM_DENIED);
            }
            // Emptying it sends the next round to the prompts, even when the rejected password
            // came from the item.
            new_pw.clear();
        }
    }

    int change_password()
    {
        // Runs the last helper in the validated context, with the login name copied unchanged from
        // account_info(). It relies on old_pw having been accepted and new_pw having passed the
        // local rules.
        fn_trace t(__func__);
        passwd_change_arg a{};
        bool filled = put_text(a.site, cell) && put_secret(a.old_password, old_pw.c_str()) &&
                      put_secret(a.new_password, new_pw.c_str());
        std::memcpy(&a.login_name, &info.login_name, sizeof a.login_name);
        helper_process h;
        passwd_change_ret r;
        // The chain stops at the first failure, so r is filled whenever ok is true and must not be
        // read otherwise.
        bool ok = filled && h.start(action::passwd_change, f.ident(), validated) == 0 && h.send(a) && h.recv(&r);
        explicit_bzero(&a, sizeof a);
        if (!ok) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
            return t.ret(fail(MSG_DCE_NOT_AVAILABLE, PAM_AUTHTOK_ERR));
        }
        h.finish();
        if (r.status != 0)
            return t.ret(fail(r.msgid, to_linux_result(r.result)));
        // Items are published only after the change has succeeded, so modules further down the
        // stack do not pick up a password that was not put in force.
        if (!had_old_item)
            pam_set_item(pamh, PAM_OLDAUTHTOK, old_pw.c_str());
        if (!had_new_item)
            pam_set_item(pamh, PAM_AUTHTOK, new_pw.c_str());
        if (!silent())
            pam_cell_printf(conv, 0, MSG_PASSWORD_CHANGED, global.c_str());
        return t.ret(PAM_SUCCESS);
    }

    int run()
    {
        // The steps run in a fixed order because each uses what the earlier ones stored. The
        // preliminary phase ends after parse_and_bind(), before any password is asked for.
        fn_trace t(__func__);
        const options &o = f.opts();
        pam_cell_syslog(LOG_DEBUG, MSG_PASSWD_OPTIONS, o.nowarn, o.retries);
        conv = get_conv(pamh);
        if (!conv)
            pam_cell_syslog(LOG_WARNING, MSG_NO_CONV);
        const char *u = nullptr;
        if (get_user(pamh, &u) != PAM_SUCCESS)
            return t.ret(fail(MSG_INTERNAL_PAM, PAM_USER_UNKNOWN));
        user = u;
        pam_cell_syslog(LOG_DEBUG, MSG_USERNAME, u);
        global = name_to_fullname(u);

        const bool prelim = flags & PAM_PRELIM_CHECK;
        int rc = parse_and_bind(prelim);
        if (prelim || rc != PAM_SUCCESS)
            return t.ret(rc);
        pam_cell_syslog(LOG_DEBUG, (flags & PAM_CHANGE_EXPIRED_AUTHTOK) ? MSG_UPDATING_EXPIRED : MSG_UPDATING);
        // The cell is known only once parse_and_bind() has run, and a foreign one is turned away
        // before the account is looked up.
        if (!cell_is_ok(cell.c_str())) {
            pam_cell_syslog(LOG_INFO, MSG_REJECTED_FOREIGN, u);
            return t.ret(fail(MSG_UNACCEPTABLE_CELL, PAM_USER_UNKNOWN));
        }
        if ((rc = account_info()) != PAM_SUCCESS)
            return t.ret(rc);
        // PAM asked for expired passwords only, and this one is still in force, so the module
        // steps aside without prompting.
        if ((flags & PAM_CHANGE_EXPIRED_AUTHTOK) && not_expired())
            return t.ret(PAM_IGNORE);
        if ((rc = check_old_password()) != PAM_SUCCESS)
            return t.ret(rc);
        return t.ret(new_password());
    }
};

} // namespace

PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    // Exactly one of the two phases must be requested; neither or both is refused before anything
    // is set up.
    const int which = flags & (PAM_PRELIM_CHECK | PAM_UPDATE_AUTHTOK);
    if (which != PAM_PRELIM_CHECK && which != PAM_UPDATE_AUTHTOK)
        return PAM_SYSTEM_ERR;
    frame f(svc_passwd, "pam_cell(passwd)", argc, argv);
    // Declared after the frame and so destroyed before it: the cleanup of contexts still runs with
    // the frame's log scope and options in place.
    change c(pamh, f, flags);
    fn_trace t(__func__);
    return t.ret(c.run());
}
