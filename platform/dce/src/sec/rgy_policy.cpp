// The registry's effective policies and its properties.
#include "sec/rgy_policy.h"

#include <cell/registry.h>
#include <cell/registry_policy.h>

namespace dce_sec {

// Reads the registry-wide policy, stored under the empty name, and the organisation's own, then
// combines them. The status is set on every path, and out is written only on success.
bool effective_policy(cell::Store &s, const std::string &org, sec_rgy_plcy_t &out, error_status_t *status)
{
    std::string err;
    cell::PolicyRow base, own;
    cell::policy_of(s, "", base, err);
    if (!err.empty()) {
        *status = sec_rgy_server_unavailable;
        return false;
    }
    // With no organisation, own stays as constructed and is combined in that state.
    if (!org.empty()) {
        cell::PgoRow o;
        // The organisation is looked up first so that an unknown name is reported as missing
        // instead of passing for one without a policy.
        if (!cell::pgo_by_name(s, cell::rgy_org, org, o, err)) {
            *status = missing(err);
            return false;
        }
        cell::policy_of(s, org, own, err);
        if (!err.empty()) {
            *status = sec_rgy_server_unavailable;
            return false;
        }
    }
    cell::PolicyRow p = cell::policy_combine(base, own);
    out.passwd_min_len = static_cast<signed32>(p.min_length);
    out.passwd_lifetime = static_cast<sec_timeval_period_t>(p.lifetime);
    out.passwd_exp_date = static_cast<sec_timeval_sec_t>(p.exp_date);
    out.acct_lifespan = static_cast<sec_timeval_period_t>(p.lifespan);
    out.passwd_flags = static_cast<unsigned32>(p.flags);
    *status = error_status_ok;
    return true;
}

// Returns the first rule broken, with length tested first. The length counts bytes, not
// characters.
error_status_t password_fits(const sec_rgy_plcy_t &policy, const std::string &clear)
{
    // The size is made signed for the comparison; otherwise a negative minimum would turn into a
    // huge one and refuse every password.
    if (static_cast<long long>(clear.size()) < policy.passwd_min_len)
        return sec_rgy_passwd_too_short;
    // Despite the flag's name, only a password made up entirely of spaces is refused: "a b"
    // passes.
    if ((policy.passwd_flags & sec_rgy_plcy_pwd_no_spaces) && clear.find_first_not_of(' ') == std::string::npos)
        return sec_rgy_passwd_spaces;
    // At least one character must be neither an ASCII letter nor a digit: "abc123" is refused,
    // "abc-123" passes.
    if ((policy.passwd_flags & sec_rgy_plcy_pwd_non_alpha) &&
        clear.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos)
        return sec_rgy_passwd_non_alpha;
    return error_status_ok;
}

} // namespace dce_sec

extern "C" {

void sec_rgy_plcy_get_effective(sec_rgy_handle_t context, unsigned_char_p_t organization, sec_rgy_plcy_t *policy_data,
                                error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_plcy_get_effective", context, status);
    if (!call)
        return;
    // The result goes to a local first, so the caller's structure changes only on success. A null
    // policy_data still gets the status.
    sec_rgy_plcy_t p{};
    if (dce_sec::effective_policy(call.store(), dce_sec::text_of(organization), p, status) && policy_data)
        *policy_data = p;
}

void sec_rgy_properties_get_info(sec_rgy_handle_t context, sec_rgy_properties_t *properties, error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_properties_get_info", context, status);
    if (!call)
        return;
    std::string err;
    // The reads share one err, which is looked at after the last of them; nothing reaches the
    // caller before that check.
    auto value = [&](const char *name) { return cell::property_value(call.store(), name, err); };
    sec_rgy_properties_t p{};
    p.read_version = 1;
    p.write_version = 1;
    p.minimum_ticket_lifetime = static_cast<sec_timeval_period_t>(value("min-ticket-lifetime"));
    p.default_certificate_lifetime = static_cast<sec_timeval_period_t>(value("default-cert-lifetime"));
    p.low_unix_id_person = static_cast<unsigned32>(value("low-unix-id-person"));
    p.low_unix_id_group = static_cast<unsigned32>(value("low-unix-id-group"));
    p.low_unix_id_org = static_cast<unsigned32>(value("low-unix-id-org"));
    p.max_unix_id = static_cast<unsigned32>(value("max-unix-id"));
    p.flags = static_cast<unsigned32>(value("flags"));
    if (!err.empty()) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    dce_sec::copy_text(p.realm, call.site().cell);
    p.realm_uuid = dce_sec::cell_uuid(call.site().cell);
    if (properties)
        *properties = p;
    *status = error_status_ok;
}

} // extern "C"
