// Authenticated calls: the client's block in front of a request body, and the server's
// check of the login it names.
#include "rpc/auth.h"
#include "sec/login_context.h"

#include <dce/rpc_stub.h>

#include <string.h>

namespace dce::rpc {

// The login library frees a PAC as part of a whole net info, so the PAC is wrapped in an otherwise
// zeroed one. Copying is deleted in the class, which keeps two objects from freeing the same PAC.
caller_auth::~caller_auth()
{
    if (has_pac) {
        sec_login_net_info_t info{};
        info.pac = pac;
        sec_login_free_net_info(&info);
    }
}

// Replaces defaults in the caller's variables before checking, so they may be changed even when an
// error is returned.
unsigned32 resolve_auth(unsigned32 &protect_level, unsigned32 &authn_svc, unsigned32 authz_svc)
{
    if (authn_svc == rpc_c_authn_default)
        authn_svc = rpc_c_authn_dce_secret;
    if (authn_svc != rpc_c_authn_none && authn_svc != rpc_c_authn_dce_secret)
        return rpc_s_unknown_authn_service;
    if (protect_level == rpc_c_protect_level_default)
        protect_level = rpc_c_protect_level_pkt_integ;
    if (protect_level > rpc_c_protect_level_pkt_privacy)
        return rpc_s_unsupported_authn_level;
    if (authz_svc > rpc_c_authz_dce)
        return rpc_s_invalid_arg;
    return rpc_s_ok;
}

unsigned32 append_auth_block(sec_login_handle_t identity, unsigned32 authn_svc, unsigned32 authz_svc,
                             unsigned32 protect_level, std::vector<std::uint8_t> &out)
{
    // Stays null when the caller gave an identity, so the release below touches just the context
    // obtained here.
    sec_login_handle_t current = nullptr;
    error_status_t st = error_status_ok;
    if (!identity) {
        sec_login_get_current_context(&current, &st);
        if (st != error_status_ok)
            return st;
        identity = current;
    }
    std::string login;
    bool ok = dce_login::export_text(identity, login, &st);
    if (current) {
        error_status_t ignored;
        sec_login_release_context(&current, &ignored);
    }
    // Nothing has been appended yet, so out is unchanged on failure.
    if (!ok)
        return st;
    writer w(out);
    w.u32(authn_svc);
    w.u32(authz_svc);
    w.u32(protect_level);
    w.u32(static_cast<std::uint32_t>(login.size()));
    out.insert(out.end(), login.begin(), login.end());
    // Wipes the local copy; unlike memset, this call is not optimized away for a string about to
    // be destroyed.
    explicit_bzero(login.data(), login.size());
    return rpc_s_ok;
}

unsigned32 read_auth_block(const std::uint8_t *body, std::size_t len, std::size_t *used,
                           std::shared_ptr<caller_auth> &who)
{
    who.reset();
    // Four u32 fields of 4 bytes each.
    constexpr std::size_t fixed = 16;
    reader r(body, len);
    std::uint32_t authn = 0, authz = 0, level = 0, login_len = 0;
    // The reads must come before len - fixed, which would wrap around for a body under 16 bytes.
    // With len 20, login_len may be 1 to 4.
    if (!r.u32(authn) || !r.u32(authz) || !r.u32(level) || !r.u32(login_len) || login_len == 0 ||
        login_len > max_login || login_len > len - fixed)
        return rpc_s_bad_pkt;
    unsigned32 resolved_level = level, resolved_authn = authn;
    // The client sends resolved values, so a block still holding a default, which resolve_auth
    // would change, is rejected.
    if (authn == rpc_c_authn_none || resolve_auth(resolved_level, resolved_authn, authz) != rpc_s_ok ||
        resolved_level != level || resolved_authn != authn)
        return rpc_s_bad_pkt;

    sec_login_context *ctx = dce_login::import_buffer(login_len, body + fixed);
    // The status returned when the import gives no context and usable is not called.
    error_status_t st = sec_login_s_context_invalid;
    if (!ctx || !dce_login::usable(ctx, &st)) {
        delete ctx;
        return st;
    }
    auto a = std::make_shared<caller_auth>();
    a->authn_svc = authn;
    a->authz_svc = authz;
    a->protect_level = level;
    a->principal = ctx->cell + "/" + ctx->principal;
    if (authz == rpc_c_authz_dce) {
        sec_login_net_info_t info;
        dce_login::net_info_of(ctx, &info, &st);
        // An uncertified login is accepted here and its PAC is kept.
        if (st != error_status_ok && st != sec_login_s_not_certified) {
            delete ctx;
            return st;
        }
        a->pac = info.pac;
        // From here the destructor of caller_auth frees the PAC.
        a->has_pac = true;
    }
    delete ctx;
    *used = fixed + login_len;
    // Set last; after the reset at the top, a failure leaves who empty.
    who = std::move(a);
    return rpc_s_ok;
}

} // namespace dce::rpc
