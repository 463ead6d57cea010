// The registry tables of the cell store: principals, groups and organisations (with
// their UNIX numbers), group members and accounts.
// Fixture records:
//   principal <name> <unix-id> [fullname]
//   group <name> <unix-id> [fullname]
//   org <name> <unix-id> [fullname]
//   member <group> <principal>
//   account <principal> <group> <org> <password> <gecos> <home> <shell>
//           <password-changed> <expires> <flags> [<password-version>]
// <password> is the stored salted hash ("pbkdf2-sha256$<iterations>$<salt>$<hash>");
// a fixture may give "=<clear text>" instead, which is hashed as it is loaded, so the
// store and every dump hold the hash alone. Times are seconds since the epoch, 0 for
// never; <flags> is "-" or "must-change". The password version counts the changes of
// the password (1 when left out, and then left out of the dump too).
#pragma once

#include <cell/store.h>

namespace cell {

enum rgy_domain { rgy_person = 0, rgy_group = 1, rgy_org = 2 };

struct PgoRow {
    long long seq = 0; // order of creation; what cursors remember
    int domain = 0;
    std::string name;
    long long unix_num = 0;
    std::string fullname;
};

struct AccountRow {
    std::string name, group, org, password, gecos, home, shell;
    long long uid = 0, gid = 0, oid = 0;
    long long pw_changed = 0, expires = 0;
    bool must_change = false;
    long long pw_version = 1;
    long long seq = 0; // order of creation; what account cursors remember
};

// Each look-up returns true when found; err is set only on a store failure.
bool pgo_by_name(Store &s, int domain, const std::string &name, PgoRow &out, std::string &err);
bool pgo_by_unix_num(Store &s, int domain, long long num, PgoRow &out, std::string &err);
// The first entry of the domain created after seq (0: the first of all).
bool pgo_after(Store &s, int domain, long long seq, PgoRow &out, std::string &err);
std::vector<std::string> group_members(Store &s, const std::string &group, std::string &err);
bool account_by_name(Store &s, const std::string &name, AccountRow &out, std::string &err);
bool account_by_uid(Store &s, long long uid, AccountRow &out, std::string &err);
// The first account created after seq (0: the first of all).
bool account_after(Store &s, long long seq, AccountRow &out, std::string &err);
// A group member, or a group of one principal, with the order of its member record.
struct MemberRow {
    long long seq = 0;
    std::string group, person;
    long long gid = 0;
};
// Members of group after seq, in order.
bool member_after(Store &s, const std::string &group, long long seq, MemberRow &out, std::string &err);
// Groups of person after seq (its project list), in order.
bool membership_after(Store &s, const std::string &person, long long seq, MemberRow &out, std::string &err);
bool is_member(Store &s, const std::string &group, const std::string &person, std::string &err);

// The group whose members may change the passwords of others.
constexpr const char *password_admin_group = "acct-admin";

enum class PasswdChange { ok, caller_unknown, caller_key_wrong, not_permitted, no_account, failed };
// Changes target's password in one transaction: the caller's password is checked, the
// caller must be target or a member of password_admin_group; then the new salted hash,
// the change time, the password version + 1 and the must-change flag cleared are stored.
PasswdChange account_change_password(Store &s, const std::string &caller, const std::string &caller_clear,
                                     const std::string &target, const std::string &new_clear, long long now,
                                     long long &new_version, std::string &err);

// A new salted hash of clear; and whether clear matches a stored hash.
std::string password_hash(const std::string &clear);
bool password_matches(const std::string &stored, const std::string &clear);

} // namespace cell
