// Layouts of the helper records and the one check every received record passes.
#include "pamcell/record_codec.h"
#include "pamcell/pam_messages.h"

#include <cstddef>
#include <iterator>

namespace pamcell {

namespace {

using K = field_kind;

// Describes each helper record as a table of offset, size and kind, and checks raw bytes against
// it. check_bytes walks a table in order, demands that its fields cover the record without a gap,
// and gives each to check_field, which judges texts through check_text and numbers by their kind.
// layout_of leads from a record type to its table, so a member added to a struct without an entry
// here leaves a gap and its records are refused. put_text fills text fields in the form that
// check_text accepts.
#define F(T, member, kind)                                                                                             \
    field { offsetof(T, member), sizeof(T::member), kind }
// Describes a member of a nested struct by adding its offset there to the offset of that struct,
// so the table stays one flat run of fields from the start of the record.
#define FU(T, outer, member, kind)                                                                                     \
    field { offsetof(T, outer) + offsetof(decltype(T::outer), member), sizeof(decltype(T::outer)::member), kind }

// Entries must follow the order of the members in the struct, since check_bytes expects each field
// to start where the one before it ended.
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
// The nested structs are listed member by member, user.pad included: without an entry for the
// padding the next offset would not match and the record would be refused.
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
// Both passwords are K::secret, which may fill the field with no NUL at the end, so code that
// reads them must stop at the field's size.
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

// Finds the first NUL and demands zeros from there to the end, so nothing can travel hidden behind
// a text. In a field of 8 bytes, two letters and six zeros pass, but two letters, a NUL and
// another letter fail. A field without any NUL passes only with may_fill.
bool check_text(const unsigned char *p, size_t size, bool may_fill)
{
    fn_trace t(__func__);
    const void *nul = std::memchr(p, 0, size);
    if (!nul)
        return t.ret(may_fill);
    for (auto *q = static_cast<const unsigned char *>(nul); q < p + size; ++q)
        if (*q != 0)
            return t.ret(false);
    return t.ret(true);
}

bool check_field(const field &f, const unsigned char *p)
{
    fn_trace t(__func__);
    if (f.kind == K::text || f.kind == K::secret)
        return t.ret(check_text(p, f.size, f.kind == K::secret));
    if (f.kind == K::zero) {
        for (size_t i = 0; i < f.size; ++i)
            if (p[i] != 0)
                return t.ret(false);
        return t.ret(true);
    }
    // The kinds left from here on are 32-bit numbers; a table entry of another width makes its
    // record fail rather than be read wrongly.
    if (f.size != 4)
        return t.ret(false);
    uint32_t v;
    // Copied out because p points into raw bytes that need not be aligned for a uint32_t.
    std::memcpy(&v, p, sizeof v);
    switch (f.kind) {
    case K::u32_any:
    case K::i32_any:
        return t.ret(true);
    case K::u32_bool:
        return t.ret(v <= 1);
    case K::u32_nextact:
        return t.ret(v == ACT_PERFORM || v == ACT_TERMINATE);
    case K::u32_result:
        return t.ret(known_result(v));
    case K::u32_msgid:
        // 0 stands for no message, so a zeroed reply passes.
        return t.ret(v == 0 || known_msgid(v));
    case K::u32_tkt:
        // Any bit beyond these two refuses the record, so a new ticket option has to be added to
        // this mask as well.
        return t.ret((v & ~(kTktProxiable | kTktForwardable)) == 0);
    case K::u32_flags:
        return t.ret(v == 0 || v == kWireSilent);
    case K::u32_ctxlen:
        // 0 passes here, meaning that no context follows, though dce_pam_read_context itself
        // refuses a length of 0.
        return t.ret(v <= kMaxContext);
    case K::i32_days:
        // Read as signed: 0xffffffff is -1 and passes, 0xfffffffe is -2 and fails.
        return t.ret(static_cast<int32_t>(v) >= -1);
    default:
        // A kind added to the enum without a case above is refused, not let through.
        return t.ret(false);
    }
}

} // namespace

// Builds layout_of for T by pasting _layout onto the type's name, so the table must be defined
// above under just that name. The span refers to a static array and stays valid while the program
// runs.
#define LAYOUT(T)                                                                                                      \
    template <>                                                                                                        \
    std::span<const field> layout_of<T>()                                                                              \
    {                                                                                                                  \
        fn_trace t("layout_of<" #T ">");                                                                               \
        t.show(std::size(T##_layout));                                                                                 \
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
    fn_trace t(__func__);
    // Holds the end of the fields checked so far. Fields of 4 and 8 bytes must have offsets 0 and
    // 4 in a record of 12; a gap, an overlap or a wrong order fails.
    size_t at = 0;
    for (const field &f : layout) {
        // The bounds are tested before the field is looked at, so a short message fails here
        // without a read past its end.
        if (f.offset != at || f.offset + f.size > size)
            return t.ret(false);
        if (!check_field(f, bytes + f.offset))
            return t.ret(false);
        at = f.offset + f.size;
    }
    // Bytes left over after the last field refuse the record too.
    return t.ret(at == size);
}

// Clears the whole field first, which gives the zeros check_text wants after the text and keeps
// old memory out of the message. The NUL needs room, so a field of 8 takes at most 7 characters. A
// text that does not fit is not cut: the field stays empty and the result is false.
bool put_text(char *f, size_t size, std::string_view text)
{
    fn_trace t(__func__);
    std::memset(f, 0, size);
    // A NUL inside the text would leave bytes behind the first one, and the receiver would refuse
    // the record.
    if (text.size() >= size || text.find('\0') != std::string_view::npos)
        return t.ret(false);
    std::memcpy(f, text.data(), text.size());
    return t.ret(true);
}

// An id counts as known when builtin_message has a text for it, so a new message needs no change
// here.
bool known_msgid(uint32_t id)
{
    fn_trace t(__func__);
    return t.ret(builtin_message(id) != nullptr);
}

// Lists the results a record may carry. A new wire result must be added here, or check_field
// refuses the records that hold it.
bool known_result(uint32_t r)
{
    fn_trace t(__func__);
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
        return t.ret(true);
    default:
        return t.ret(false);
    }
}

// Only the size is logged. The bytes may hold a password and must stay out of the log.
void log_malformed_record(size_t size)
{
    fn_trace t(__func__);
    pam_cell_log(3 /* LOG_ERR */, "malformed record of %zu bytes", size);
    pam_cell_syslog(3, MSG_INTERNAL_DCE);
}

// The text becomes the helper's first argument after its path, so a changed word must also change
// where the helper reads it. A value outside the enum gives an empty text, not null.
const char *action_name(action a)
{
    fn_trace t(__func__);
    const char *name = "";
    switch (a) {
    case action::auth:
        name = "auth";
        break;
    case action::cf_get_cell:
        name = "cf_get_cell";
        break;
    case action::parse:
        name = "parse";
        break;
    case action::setcred_establish:
        name = "setcred_establish";
        break;
    case action::setcred_refresh:
        name = "setcred_refresh";
        break;
    case action::account:
        name = "account";
        break;
    case action::password_parse_bindu:
        name = "password_parse_bindu";
        break;
    case action::passwd_info:
        name = "passwd_info";
        break;
    case action::passwd_val_old:
        name = "passwd_val_old";
        break;
    case action::passwd_change:
        name = "passwd_change";
        break;
    }
    t.show(std::string_view(name)); // a fixed text: its words say more than its address
    return name;
}

} // namespace pamcell
