// Layouts of the helper records and the one check every received record passes.
#include "pamcell/record_codec.h"
#include "pamcell/pam_messages.h"

#include <cstddef>

namespace pamcell {

namespace {

using K = field_kind;

#define F(T, member, kind)                                                                                             \
    field { offsetof(T, member), sizeof(T::member), kind }
#define FU(T, outer, member, kind)                                                                                     \
    field { offsetof(T, outer) + offsetof(decltype(T::outer), member), sizeof(decltype(T::outer)::member), kind }

const field auth_arg_layout[] = {
    F(auth_arg, nextact, K::u32_nextact), F(auth_arg, name, K::text),           F(auth_arg, password, K::secret),
    F(auth_arg, reserved, K::zero),       F(auth_arg, tkt_options, K::u32_tkt), F(auth_arg, require_cert, K::u32_bool),
};
const field auth_ret_layout[] = {
    F(auth_ret, reset_passwd, K::u32_bool),
    F(auth_ret, status, K::u32_any),
    F(auth_ret, context_len, K::u32_ctxlen),
};
const field cf_get_cell_ret_layout[] = {
    F(cf_get_cell_ret, status, K::u32_any),
    F(cf_get_cell_ret, cell, K::text),
};
const field parse_arg_layout[] = {F(parse_arg, name, K::text)};
const field parse_ret_layout[] = {
    F(parse_ret, principal, K::text),
    F(parse_ret, cell, K::text),
    F(parse_ret, reserved, K::zero),
    F(parse_ret, status, K::u32_any),
};
const field setcred_establish_ret_layout[] = {F(setcred_establish_ret, days, K::i32_days)};
const field setcred_refresh_arg_layout[] = {
    F(setcred_refresh_arg, nextact, K::u32_nextact),
    F(setcred_refresh_arg, password, K::secret),
};
const field setcred_refresh_ret_layout[] = {
    F(setcred_refresh_ret, refresh_status, K::u32_any),
    F(setcred_refresh_ret, validate_status, K::u32_any),
};
const field account_arg_layout[] = {
    F(account_arg, ignore_root, K::u32_bool),  F(account_arg, require_match, K::u32_bool),
    F(account_arg, require_cert, K::u32_bool), F(account_arg, check_acl, K::u32_bool),
    F(account_arg, flags, K::u32_flags),       F(account_arg, alt_acl_given, K::u32_bool),
    F(account_arg, alt_acl, K::text),          F(account_arg, local_user, K::text),
};
const field account_ret_layout[] = {
    F(account_ret, msgid, K::u32_msgid),
    F(account_ret, cell, K::text),
    F(account_ret, result, K::u32_result),
};
const field passwd_pb_arg_layout[] = {
    F(passwd_pb_arg, name, K::text),
    F(passwd_pb_arg, reserved, K::zero),
    F(passwd_pb_arg, bind_update, K::u32_bool),
};
const field passwd_pb_ret_layout[] = {
    F(passwd_pb_ret, cell, K::text),
    F(passwd_pb_ret, principal, K::text),
    F(passwd_pb_ret, reserved, K::zero),
    F(passwd_pb_ret, parse_status, K::u32_any),
    F(passwd_pb_ret, update_status, K::u32_any),
};
const field passwd_info_arg_layout[] = {
    F(passwd_info_arg, do_not_use_borrowed, K::u32_bool),
    F(passwd_info_arg, principal, K::text),
    F(passwd_info_arg, global_name, K::text),
    F(passwd_info_arg, cell, K::text),
    F(passwd_info_arg, reserved, K::zero),
};
const field passwd_info_ret_layout[] = {
    F(passwd_info_ret, keep_auth_info, K::u32_bool),
    F(passwd_info_ret, second_party, K::u32_bool),
    F(passwd_info_ret, result, K::u32_result),
    F(passwd_info_ret, msgid, K::u32_msgid),
    FU(passwd_info_ret, user, gecos, K::text),
    FU(passwd_info_ret, user, homedir, K::text),
    FU(passwd_info_ret, user, shell, K::text),
    FU(passwd_info_ret, user, pad, K::zero),
    FU(passwd_info_ret, user, passwd_version, K::u32_any),
    FU(passwd_info_ret, user, passwd_dtm, K::i32_any),
    FU(passwd_info_ret, user, flags, K::u32_any),
    FU(passwd_info_ret, user, passwd, K::text),
    FU(passwd_info_ret, policy, passwd_min_len, K::i32_any),
    FU(passwd_info_ret, policy, passwd_lifetime, K::i32_any),
    FU(passwd_info_ret, policy, passwd_exp_date, K::i32_any),
    FU(passwd_info_ret, policy, acct_lifespan, K::i32_any),
    FU(passwd_info_ret, policy, passwd_flags, K::u32_any),
    FU(passwd_info_ret, login_name, pname, K::text),
    FU(passwd_info_ret, login_name, gname, K::text),
    FU(passwd_info_ret, login_name, oname, K::text),
    F(passwd_info_ret, reserved1, K::zero),
    F(passwd_info_ret, reserved2, K::zero),
    F(passwd_info_ret, caller, K::text),
    F(passwd_info_ret, reserved3, K::zero),
    F(passwd_info_ret, status, K::u32_any),
};
const field passwd_val_arg_layout[] = {
    F(passwd_val_arg, nextact, K::u32_nextact),
    F(passwd_val_arg, name, K::text),
    F(passwd_val_arg, password, K::secret),
    F(passwd_val_arg, reserved, K::zero),
};
const field passwd_val_ret_layout[] = {
    F(passwd_val_ret, status, K::u32_any),
    F(passwd_val_ret, result, K::u32_result),
    F(passwd_val_ret, msgid, K::u32_msgid),
    F(passwd_val_ret, context_len, K::u32_ctxlen),
};
const field passwd_change_arg_layout[] = {
    F(passwd_change_arg, site, K::text),
    F(passwd_change_arg, old_password, K::secret),
    F(passwd_change_arg, new_password, K::secret),
    FU(passwd_change_arg, login_name, pname, K::text),
    FU(passwd_change_arg, login_name, gname, K::text),
    FU(passwd_change_arg, login_name, oname, K::text),
};
const field passwd_change_ret_layout[] = {
    F(passwd_change_ret, result, K::u32_result),
    F(passwd_change_ret, msgid, K::u32_msgid),
    F(passwd_change_ret, status, K::u32_any),
};

#undef F
#undef FU

uint32_t u32_at(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool check_text(const unsigned char *p, size_t size, bool may_fill)
{
    const void *nul = std::memchr(p, 0, size);
    if (!nul)
        return may_fill;
    for (auto *q = static_cast<const unsigned char *>(nul); q < p + size; ++q)
        if (*q != 0)
            return false;
    return true;
}

bool check_field(const field &f, const unsigned char *p)
{
    if (f.kind == K::text || f.kind == K::secret)
        return check_text(p, f.size, f.kind == K::secret);
    if (f.kind == K::zero) {
        for (size_t i = 0; i < f.size; ++i)
            if (p[i] != 0)
                return false;
        return true;
    }
    if (f.size != 4)
        return false;
    uint32_t v = u32_at(p);
    switch (f.kind) {
    case K::u32_any:
    case K::i32_any:
        return true;
    case K::u32_bool:
        return v <= 1;
    case K::u32_nextact:
        return v == ACT_PERFORM || v == ACT_TERMINATE;
    case K::u32_result:
        return known_result(v);
    case K::u32_msgid:
        return v == 0 || known_msgid(v);
    case K::u32_tkt:
        return (v & ~(kTktProxiable | kTktForwardable)) == 0;
    case K::u32_flags:
        return v == 0 || v == kWireSilent;
    case K::u32_ctxlen:
        return v <= kMaxContext;
    case K::i32_days:
        return static_cast<int32_t>(v) >= -1;
    default:
        return false;
    }
}

} // namespace

#define LAYOUT(T)                                                                                                      \
    template <>                                                                                                        \
    std::span<const field> layout_of<T>()                                                                              \
    {                                                                                                                  \
        return T##_layout;                                                                                             \
    }
LAYOUT(auth_arg)
LAYOUT(auth_ret)
LAYOUT(cf_get_cell_ret)
LAYOUT(parse_arg)
LAYOUT(parse_ret)
LAYOUT(setcred_establish_ret)
LAYOUT(setcred_refresh_arg)
LAYOUT(setcred_refresh_ret)
LAYOUT(account_arg)
LAYOUT(account_ret)
LAYOUT(passwd_pb_arg)
LAYOUT(passwd_pb_ret)
LAYOUT(passwd_info_arg)
LAYOUT(passwd_info_ret)
LAYOUT(passwd_val_arg)
LAYOUT(passwd_val_ret)
LAYOUT(passwd_change_arg)
LAYOUT(passwd_change_ret)
#undef LAYOUT

bool check_bytes(std::span<const field> layout, const unsigned char *bytes, size_t size)
{
    size_t at = 0;
    for (const field &f : layout) {
        if (f.offset != at || f.offset + f.size > size)
            return false;
        if (!check_field(f, bytes + f.offset))
            return false;
        at = f.offset + f.size;
    }
    return at == size;
}

bool put_text(char *f, size_t size, std::string_view text)
{
    std::memset(f, 0, size);
    if (text.size() >= size || text.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(f, text.data(), text.size());
    return true;
}

bool known_msgid(uint32_t id) { return builtin_message(id) != nullptr; }

bool known_result(uint32_t r)
{
    switch (r) {
    case WIRE_SUCCESS:
    case WIRE_SYSTEM_ERR:
    case WIRE_PERM_DENIED:
    case WIRE_AUTH_ERR:
    case WIRE_NEW_AUTHTOK_REQD:
    case WIRE_AUTHINFO_UNAVAIL:
    case WIRE_USER_UNKNOWN:
    case WIRE_CRED_UNAVAIL:
    case WIRE_CRED_ERR:
    case WIRE_AUTHTOK_ERR:
    case WIRE_IGNORE:
    case WIRE_TRY_AGAIN:
        return true;
    default:
        return false;
    }
}

void log_malformed_record(size_t size)
{
    pam_cell_log(3 /* LOG_ERR */, "malformed record of %zu bytes", size);
    pam_cell_syslog(3, MSG_INTERNAL_DCE);
}

const char *action_name(action a)
{
    switch (a) {
    case action::auth:
        return "auth";
    case action::cf_get_cell:
        return "cf_get_cell";
    case action::parse:
        return "parse";
    case action::setcred_establish:
        return "setcred_establish";
    case action::setcred_refresh:
        return "setcred_refresh";
    case action::account:
        return "account";
    case action::password_parse_bindu:
        return "password_parse_bindu";
    case action::passwd_info:
        return "passwd_info";
    case action::passwd_val_old:
        return "passwd_val_old";
    case action::passwd_change:
        return "passwd_change";
    }
    return "";
}

} // namespace pamcell
