/* The private protocol between pam_cell and cellpamhelp.
 *
 * Grammar (one SOCK_SEQPACKET socket pair per cellpamhelp process; every item below is
 * one message, so a record that is cut short or too long is seen as such):
 *
 *   start    := argv[0..6] (see helper_argv) [context]      context only when argv[6] is "pipe"
 *   context  := the exported login context, all len_used bytes of it (two NUL-ended texts)
 *   exchange := one of, by action:
 *     auth               ( auth_arg auth_ret [context] )* auth_arg{ACT_TERMINATE}
 *     cf_get_cell        cf_get_cell_ret
 *     parse              parse_arg parse_ret
 *     setcred_establish  setcred_establish_ret
 *     setcred_refresh    ( setcred_refresh_arg setcred_refresh_ret )* setcred_refresh_arg{ACT_TERMINATE}
 *     account            account_arg account_ret
 *     password_parse_bindu  passwd_pb_arg passwd_pb_ret
 *     passwd_info        passwd_info_arg passwd_info_ret
 *     passwd_val_old     ( passwd_val_arg passwd_val_ret [context] )* passwd_val_arg{ACT_TERMINATE}
 *     passwd_change      passwd_change_arg passwd_change_ret
 *
 * Records are fixed-size: 32-bit integers in host byte order, text fields NUL-terminated in
 * zero-filled arrays, reserved bytes zero; each side builds a record from an all-zero image.
 * A reply's context follows only when its status is 0 and its length is not 0; the length
 * is the exported context's len_used, at most kMaxContext bytes.
 *
 * PAM results and flags on this pipe keep the helper protocol's own numbers (wire_result,
 * kWireSilent); pam_cell translates them to Linux-PAM's at its boundary (pam_codes.h).
 * Message ids are those of the message table (pam_messages.h), 0 for none.
 *
 * Departures from the older form of this protocol: the handed-over login context travels
 * on the pipe, not on the command line.
 */
#ifndef PAMCELL_HELPER_PROTOCOL_H
#define PAMCELL_HELPER_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace pamcell {

inline constexpr unsigned kProtocolVersion = 2;

/* the program, under the installation directory */
inline constexpr const char kHelperRelativePath[] = "/bin/cellpamhelp";

/* argv[6] values */
inline constexpr const char kContextOnPipe[] = "pipe";
inline constexpr const char kNoContext[] = "NULL";

/* exported contexts longer than this are refused */
inline constexpr size_t kMaxContext = 16384;

/* nextact of the looping actions */
inline constexpr uint32_t ACT_PERFORM = 0;
inline constexpr uint32_t ACT_TERMINATE = 1;

/* ticket options of auth_arg */
inline constexpr uint32_t kTktProxiable = 0x8;
inline constexpr uint32_t kTktForwardable = 0x10;

/* the PAM flag that the account record carries */
inline constexpr uint32_t kWireSilent = 0x80000000u;

/* PAM results in records */
enum wire_result : uint32_t {
    WIRE_SUCCESS = 0,
    WIRE_SYSTEM_ERR = 4,
    WIRE_PERM_DENIED = 7,
    WIRE_AUTH_ERR = 9,
    WIRE_NEW_AUTHTOK_REQD = 10,
    WIRE_AUTHINFO_UNAVAIL = 12,
    WIRE_USER_UNKNOWN = 13,
    WIRE_CRED_UNAVAIL = 14,
    WIRE_CRED_ERR = 16,
    WIRE_AUTHTOK_ERR = 20,
    WIRE_IGNORE = 25,
    WIRE_TRY_AGAIN = 27,
};

inline constexpr size_t kName = 1025;    /* a global or cell-relative name */
inline constexpr size_t kPassword = 512; /* may fill all its bytes */

/* the actions, selected by exact name */
enum class action {
    auth,
    cf_get_cell,
    parse,
    setcred_establish,
    setcred_refresh,
    account,
    password_parse_bindu,
    passwd_info,
    passwd_val_old,
    passwd_change,
};
const char *action_name(action a);

struct auth_arg {
    uint32_t nextact; /* ACT_PERFORM or ACT_TERMINATE */
    char name[kName]; /* global principal name */
    char password[kPassword];
    char reserved[3];
    uint32_t tkt_options;  /* kTktProxiable | kTktForwardable */
    uint32_t require_cert; /* 0 or 1 */
};
static_assert(sizeof(auth_arg) == 1552 && offsetof(auth_arg, tkt_options) == 1544);

struct auth_ret {
    uint32_t reset_passwd; /* 0 or 1 */
    uint32_t status;       /* DCE status */
    uint32_t context_len;  /* len_used of the context that follows, 0: none */
};
static_assert(sizeof(auth_ret) == 12);

struct cf_get_cell_ret {
    uint32_t status;
    char cell[1028]; /* at most 1024 characters */
};
static_assert(sizeof(cf_get_cell_ret) == 1032);

struct parse_arg {
    char name[kName];
};
static_assert(sizeof(parse_arg) == 1025);

struct parse_ret {
    char principal[kName]; /* relative to its cell */
    char cell[kName];
    char reserved[2];
    uint32_t status;
};
static_assert(sizeof(parse_ret) == 2056 && offsetof(parse_ret, status) == 2052);

struct setcred_establish_ret {
    int32_t days; /* until the password expires; -1: unknown or none */
};
static_assert(sizeof(setcred_establish_ret) == 4);

struct setcred_refresh_arg {
    uint32_t nextact;
    char password[kPassword];
};
static_assert(sizeof(setcred_refresh_arg) == 516);

struct setcred_refresh_ret {
    uint32_t refresh_status;
    uint32_t validate_status;
};
static_assert(sizeof(setcred_refresh_ret) == 8);

struct account_arg {
    uint32_t ignore_root; /* each of these four: 0 or 1 */
    uint32_t require_match;
    uint32_t require_cert;
    uint32_t check_acl;
    uint32_t flags;         /* kWireSilent or 0 */
    uint32_t alt_acl_given; /* 0 or 1 */
    char alt_acl[1024];     /* UUID text */
    char local_user[1024];
};
static_assert(sizeof(account_arg) == 2072 && offsetof(account_arg, local_user) == 1048);

struct account_ret {
    uint32_t msgid; /* 0, 0x15dcc019 (with cell) or 0x15dcc00f */
    char cell[1024];
    uint32_t result; /* wire_result */
};
static_assert(sizeof(account_ret) == 1032);

struct passwd_pb_arg {
    char name[kName]; /* global name */
    char reserved[3];
    uint32_t bind_update; /* 0 or 1 */
};
static_assert(sizeof(passwd_pb_arg) == 1032);

struct passwd_pb_ret {
    char cell[kName];
    char principal[kName];
    char reserved[2];
    uint32_t parse_status;
    uint32_t update_status;
};
static_assert(sizeof(passwd_pb_ret) == 2060 && offsetof(passwd_pb_ret, update_status) == 2056);

struct passwd_info_arg {
    uint32_t do_not_use_borrowed; /* 0 or 1 */
    char principal[kName];
    char global_name[kName];
    char cell[kName]; /* registry to ask */
    char reserved[1];
};
static_assert(sizeof(passwd_info_arg) == 3080 && offsetof(passwd_info_arg, cell) == 2054);

/* the account's user part as the registry's account lookup gives it */
struct wire_acct_user {
    char gecos[257];
    char homedir[257];
    char shell[257];
    char pad[1];
    uint32_t passwd_version;
    int32_t passwd_dtm; /* last change, seconds since 1970 */
    uint32_t flags;     /* 0x1: the password is valid */
    char passwd[16];
};
static_assert(sizeof(wire_acct_user) == 800 && offsetof(wire_acct_user, passwd) == 784);

/* the effective policy */
struct wire_policy {
    int32_t passwd_min_len;
    int32_t passwd_lifetime; /* seconds, 0: none */
    int32_t passwd_exp_date; /* seconds since 1970, 0: none */
    int32_t acct_lifespan;
    uint32_t passwd_flags; /* 0x1 no all-space, 0x2 a non-alphanumeric required */
};
static_assert(sizeof(wire_policy) == 20);

struct wire_login_name {
    char pname[kName];
    char gname[kName];
    char oname[kName];
};
static_assert(sizeof(wire_login_name) == 3075);

struct passwd_info_ret {
    uint32_t keep_auth_info; /* 0 or 1 */
    uint32_t second_party;   /* 0 or 1 */
    uint32_t result;         /* wire_result */
    uint32_t msgid;
    wire_acct_user user;
    wire_policy policy;
    wire_login_name login_name;
    char reserved1[1];
    uint32_t reserved2;
    char caller[kName]; /* the borrowed context's global name */
    char reserved3[3];
    uint32_t status;
};
static_assert(sizeof(passwd_info_ret) == 4948 && offsetof(passwd_info_ret, policy) == 816 &&
              offsetof(passwd_info_ret, login_name) == 836 && offsetof(passwd_info_ret, caller) == 3916 &&
              offsetof(passwd_info_ret, status) == 4944);

struct passwd_val_arg {
    uint32_t nextact;
    char name[kName]; /* whose old password is checked */
    char password[kPassword];
    char reserved[3];
};
static_assert(sizeof(passwd_val_arg) == 1544);

struct passwd_val_ret {
    uint32_t status;
    uint32_t result; /* wire_result */
    uint32_t msgid;
    uint32_t context_len;
};
static_assert(sizeof(passwd_val_ret) == 16);

struct passwd_change_arg {
    char site[kName]; /* the user's cell */
    char old_password[kPassword];
    char new_password[kPassword];
    wire_login_name login_name;
};
static_assert(sizeof(passwd_change_arg) == 5124 && offsetof(passwd_change_arg, login_name) == 2049);

struct passwd_change_ret {
    uint32_t result; /* wire_result */
    uint32_t msgid;
    uint32_t status;
};
static_assert(sizeof(passwd_change_ret) == 12);

} // namespace pamcell

#endif
