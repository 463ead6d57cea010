// The registry section of the cell store: principals, groups, organisations, members
// and accounts. Passwords are kept as salted, iterated hashes only.
#include <cell/registry.h>

#include "registry_fields.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace cell {

namespace {

// Used for new hashes only. The count is written into each hash and password_matches reads it from
// there, so changing it leaves stored passwords usable.
constexpr int hash_iterations = 10000;
// The first field of each stored hash; split_hash refuses any other, so changing it would make the
// existing hashes unreadable.
constexpr const char *hash_scheme = "pbkdf2-sha256";

std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// The salt goes in as the text found in the stored hash, not decoded from hex, so hashing and
// checking must both pass that same text. The result is 64 hex digits, or empty if the derivation
// failed.
std::string derive(const std::string &clear, const std::string &salt, int iterations)
{
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(clear.data(), static_cast<int>(clear.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof key, key) != 1)
        return {};
    return hex(key, sizeof key);
}

bool split_hash(const std::string &stored, int &iterations, std::string &salt, std::string &hash)
{
    Words parts;
    size_t start = 0;
    // The loop runs one step past the end so that the last field, which has no '$' behind it, is
    // also cut off. Empty fields are kept and count toward the four.
    for (size_t i = 0; i <= stored.size(); ++i)
        if (i == stored.size() || stored[i] == '$') {
            parts.push_back(stored.substr(start, i - start));
            start = i + 1;
        }
    // At most seven digits keeps the count at 9999999 or less, which fits an int for atoi. The 64
    // lowercase hex digits match the 32 octets that derive writes out.
    if (parts.size() != 4 || parts[0] != hash_scheme || parts[1].empty() || parts[1].size() > 7 ||
        parts[1].find_first_not_of("0123456789") != std::string::npos || parts[2].size() < 16 ||
        parts[3].size() != 64 || parts[3].find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    iterations = std::atoi(parts[1].c_str());
    salt = parts[2];
    hash = parts[3];
    // A count of zero passes the digit check but is no usable iteration count.
    return iterations > 0;
}

bool good_name(const std::string &n)
{
    return !n.empty() && n.size() <= 1024 && n.find_first_of(" \t\r\n:,") == std::string::npos;
}

const char *domain_keyword(int d) { return d == rgy_person ? "principal" : d == rgy_group ? "group" : "org"; }

// Shared by the principal, group and org sections. A name or unix id already taken in the same
// domain is refused by the table's UNIQUE constraints, and that message comes back through
// st.error(); the same id in another domain is allowed.
std::string add_pgo(Store &s, int domain, const Words &w)
{
    if (w.size() < 2 || w.size() > 3)
        return std::string(domain_keyword(domain)) + " wants <name> <unix-id> [fullname]";
    if (!good_name(w[0]))
        return "bad name \"" + w[0] + "\"";
    long long num = 0;
    if (!parse_number(w[1], num, 0) || num > 0x7fffffff)
        return "bad unix id \"" + w[1] + "\"";
    Stmt st(s, "INSERT INTO rgy_pgo(domain, name, unix_num, fullname) VALUES(?,?,?,?)");
    // A missing full name is stored as an empty string, since the column is NOT NULL; dump_pgo
    // leaves the word out again.
    st.bind(1, (long long)domain).bind(2, w[0]).bind(3, num).bind(4, w.size() > 2 ? w[2] : std::string());
    st.step();
    return st.error();
}

// Removing a name that is not there is no error: the DELETE matches no row. Rows of rgy_member and
// rgy_account that mention the name are not touched.
std::string remove_pgo(Store &s, int domain, const Words &w)
{
    if (w.size() != 1)
        return std::string(domain_keyword(domain)) + " removal wants <name>";
    Stmt st(s, "DELETE FROM rgy_pgo WHERE domain=? AND name=?");
    st.bind(1, (long long)domain).bind(2, w[0]);
    st.step();
    return st.error();
}

std::vector<Words> dump_pgo(Store &s, int domain)
{
    std::vector<Words> out;
    // Creation order, so that loading a dump gives the rows the same sequence for the cursors.
    Stmt st(s, "SELECT name, unix_num, fullname FROM rgy_pgo WHERE domain=? ORDER BY seq");
    st.bind(1, (long long)domain);
    while (st.step()) {
        Words w{st.text(0), std::to_string(st.integer(1))};
        if (!st.text(2).empty())
            w.push_back(st.text(2));
        out.push_back(std::move(w));
    }
    return out;
}

// Gives a plain yes or no for the checks on member and account records; the text of a query error
// is not passed on.
bool exists(Store &s, int domain, const std::string &name)
{
    PgoRow r;
    std::string err;
    return pgo_by_name(s, domain, name, r, err);
}

std::string add_member(Store &s, const Words &w)
{
    if (w.size() != 2)
        return "member wants <group> <principal>";
    // The tables declare no foreign keys, so these two lookups are what ties a membership to an
    // existing group and principal. A repeated pair is left to UNIQUE(grp, person).
    if (!exists(s, rgy_group, w[0]))
        return "no group \"" + w[0] + "\"";
    if (!exists(s, rgy_person, w[1]))
        return "no principal \"" + w[1] + "\"";
    Stmt st(s, "INSERT INTO rgy_member(grp, person) VALUES(?,?)");
    st.bind(1, w[0]).bind(2, w[1]);
    st.step();
    return st.error();
}

std::string remove_member(Store &s, const Words &w)
{
    if (w.size() != 2)
        return "member removal wants <group> <principal>";
    Stmt st(s, "DELETE FROM rgy_member WHERE grp=? AND person=?");
    st.bind(1, w[0]).bind(2, w[1]);
    st.step();
    return st.error();
}

std::vector<Words> dump_members(Store &s)
{
    std::vector<Words> out;
    Stmt st(s, "SELECT grp, person FROM rgy_member ORDER BY id");
    while (st.step())
        out.push_back({st.text(0), st.text(1)});
    return out;
}

// All words are checked before the INSERT, so a refused record writes nothing. The principal,
// group and org must already exist, and a second account for the same principal fails on the
// UNIQUE name.
std::string add_account(Store &s, const Words &w)
{
    if (w.size() != 10 && w.size() != 11)
        return "account wants <principal> <group> <org> <password> <gecos> <home> <shell>"
               " <password-changed> <expires> <flags> [<password-version>]";
    if (!exists(s, rgy_person, w[0]))
        return "no principal \"" + w[0] + "\"";
    if (!exists(s, rgy_group, w[1]))
        return "no group \"" + w[1] + "\"";
    if (!exists(s, rgy_org, w[2]))
        return "no org \"" + w[2] + "\"";
    std::string stored;
    // A leading '=' marks clear text, hashed here so that only the hash reaches the table. Other
    // words must already be well-formed hashes and are stored unchanged, which is how a dumped
    // account loads again.
    if (!w[3].empty() && w[3][0] == '=') {
        stored = password_hash(w[3].substr(1));
        if (stored.empty())
            return "cannot hash the password";
    } else {
        int it;
        std::string salt, hash;
        if (!split_hash(w[3], it, salt, hash))
            return "bad password hash (a hash, or =<clear text> to hash it)";
        stored = w[3];
    }
    // Words 4 to 6 are gecos, home and shell; a colon or a newline in them is refused.
    for (int i = 4; i < 7; ++i)
        if (w[i].find_first_of(":\n") != std::string::npos)
            return "bad account field \"" + w[i] + "\"";
    long long changed = 0, expires = 0;
    if (!parse_number(w[7], changed, 0))
        return "bad password-changed time \"" + w[7] + "\"";
    if (!parse_number(w[8], expires, 0))
        return "bad expiry time \"" + w[8] + "\"";
    if (w[9] != "-" && w[9] != "must-change")
        return "bad account flags \"" + w[9] + "\" (- or must-change)";
    // A record of ten words means version 1; dump_accounts relies on this when it leaves the word
    // out. A given version must lie between 1 and 4294967295.
    long long version = 1;
    if (w.size() == 11 && (!parse_number(w[10], version, 1) || version > 0xffffffffLL))
        return "bad password version \"" + w[10] + "\"";
    Stmt st(s, "INSERT INTO rgy_account(name, grp, org, password, gecos, home, shell, pw_changed,"
               " expires, must_change, pw_version) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    st.bind(1, w[0]).bind(2, w[1]).bind(3, w[2]).bind(4, stored).bind(5, w[4]).bind(6, w[5]).bind(7, w[6]);
    st.bind(8, changed).bind(9, expires).bind(10, (long long)(w[9] == "must-change")).bind(11, version);
    st.step();
    return st.error();
}

std::string remove_account(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "account removal wants <principal>";
    Stmt st(s, "DELETE FROM rgy_account WHERE name=?");
    st.bind(1, w[0]);
    st.step();
    return st.error();
}

// account_row reads these columns by position, so a change of order or number here must be made
// there too.
#define ACCOUNT_COLUMNS                                                                                                \
    "SELECT a.name, a.grp, a.org, a.password, a.gecos, a.home, a.shell, a.pw_changed, a.expires,"                      \
    " a.must_change, p.unix_num, g.unix_num, o.unix_num, a.pw_version, a.id FROM rgy_account a"
// JOIN is a string literal joined into the SQL text. The domain numbers 0, 1 and 2 must match
// rgy_person, rgy_group and rgy_org. These are inner joins, so an account is found only while its
// principal, group and org all have a row in rgy_pgo.
#define ACCOUNT_NUMBERS(JOIN)                                                                                          \
    " " JOIN " rgy_pgo p ON p.domain=0 AND p.name=a.name"                                                              \
    " " JOIN " rgy_pgo g ON g.domain=1 AND g.name=a.grp"                                                               \
    " " JOIN " rgy_pgo o ON o.domain=2 AND o.name=a.org "
// accounts found through any table (by name, by uid)
#define ACCOUNTS ACCOUNT_COLUMNS ACCOUNT_NUMBERS("JOIN")
// accounts walked in their order: the accounts table leads (CROSS JOIN keeps the order of
// the tables), so the next account after a cursor is one search of its key, not a scan
#define ACCOUNTS_IN_ORDER ACCOUNT_COLUMNS ACCOUNT_NUMBERS("CROSS JOIN")

// The statement must stand on a row selected with ACCOUNT_COLUMNS. The unix ids come from the
// joined rgy_pgo rows, not from the account's own row.
AccountRow account_row(const Stmt &st)
{
    AccountRow r;
    r.name = st.text(0);
    r.group = st.text(1);
    r.org = st.text(2);
    r.password = st.text(3);
    r.gecos = st.text(4);
    r.home = st.text(5);
    r.shell = st.text(6);
    r.pw_changed = st.integer(7);
    r.expires = st.integer(8);
    r.must_change = st.integer(9) != 0;
    r.uid = st.integer(10);
    r.gid = st.integer(11);
    r.oid = st.integer(12);
    r.pw_version = st.integer(13);
    // The account's row id, which account_after takes as its cursor.
    r.seq = st.integer(14);
    return r;
}

std::vector<Words> dump_accounts(Store &s)
{
    std::vector<Words> out;
    Stmt st(s, ACCOUNTS_IN_ORDER "ORDER BY a.id");
    while (st.step()) {
        AccountRow r = account_row(st);
        Words w{r.name,
                r.group,
                r.org,
                r.password,
                r.gecos,
                r.home,
                r.shell,
                std::to_string(r.pw_changed),
                std::to_string(r.expires),
                r.must_change ? "must-change" : "-"};
        // Written only when it differs from the default that add_account assumes, so an account at
        // version 1 dumps as ten words.
        if (r.pw_version != 1)
            w.push_back(std::to_string(r.pw_version));
        out.push_back(std::move(w));
    }
    return out;
}

// Given to all three sections that share the table; IF NOT EXISTS lets the statements run more
// than once.
const std::vector<std::string> pgo_schema{
    "CREATE TABLE IF NOT EXISTS rgy_pgo(seq INTEGER PRIMARY KEY, domain INTEGER NOT NULL,"
    " name TEXT NOT NULL, unix_num INTEGER NOT NULL, fullname TEXT NOT NULL,"
    " UNIQUE(domain, name), UNIQUE(domain, unix_num))",
    // cursors walk each domain in the order of creation
    "CREATE INDEX IF NOT EXISTS rgy_pgo_order ON rgy_pgo(domain, seq)"};

SectionRegistrar principals(Section{"principal", 300, pgo_schema,
                                    [](Store &s, const Words &w) { return add_pgo(s, rgy_person, w); },
                                    [](Store &s, const Words &w) { return remove_pgo(s, rgy_person, w); },
                                    [](Store &s) { return dump_pgo(s, rgy_person); }});

SectionRegistrar groups(Section{"group", 310, pgo_schema,
                                [](Store &s, const Words &w) { return add_pgo(s, rgy_group, w); },
                                [](Store &s, const Words &w) { return remove_pgo(s, rgy_group, w); },
                                [](Store &s) { return dump_pgo(s, rgy_group); }});

SectionRegistrar orgs(Section{"org", 320, pgo_schema, [](Store &s, const Words &w) { return add_pgo(s, rgy_org, w); },
                              [](Store &s, const Words &w) { return remove_pgo(s, rgy_org, w); },
                              [](Store &s) { return dump_pgo(s, rgy_org); }});

// The number lies above those of principal, group and org, whose rows add_member looks up. The two
// indexes serve member_after and membership_after, each with the id behind the key it searches.
SectionRegistrar members(Section{"member",
                                 330,
                                 {"CREATE TABLE IF NOT EXISTS rgy_member(id INTEGER PRIMARY KEY, grp TEXT NOT NULL,"
                                  " person TEXT NOT NULL, UNIQUE(grp, person))",
                                  // cursors over a group's members and over a person's groups
                                  "CREATE INDEX IF NOT EXISTS rgy_member_group_order ON rgy_member(grp, id)",
                                  "CREATE INDEX IF NOT EXISTS rgy_member_person_order ON rgy_member(person, id)"},
                                 add_member,
                                 remove_member,
                                 dump_members});

// Numbered after the principal, group and org sections, which an account record refers to.
SectionRegistrar accounts(Section{
    "account",
    340,
    {"CREATE TABLE IF NOT EXISTS rgy_account(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
     " grp TEXT NOT NULL, org TEXT NOT NULL, password TEXT NOT NULL, gecos TEXT NOT NULL,"
     " home TEXT NOT NULL, shell TEXT NOT NULL, pw_changed INTEGER NOT NULL,"
     " expires INTEGER NOT NULL, must_change INTEGER NOT NULL, pw_version INTEGER NOT NULL DEFAULT 1)"},
    add_account,
    remove_account,
    dump_accounts});

// Expects the columns seq, domain, name, unix_num and fullname in that order. False has two
// meanings: an empty err says there is no such row, any other err says the query failed.
bool pgo_query(Stmt &st, PgoRow &out, std::string &err)
{
    if (!st.step()) {
        err = st.error();
        return false;
    }
    out = {st.integer(0), static_cast<int>(st.integer(1)), st.text(2), st.integer(3), st.text(4)};
    return true;
}

} // namespace

bool parse_number(const std::string &t, long long &v, long long min)
{
    // Twelve digits at most, so atoll cannot overflow. Signs, spaces and the empty string are
    // refused.
    if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v = std::atoll(t.c_str());
    // v is set even when it is below min, so callers must go by the result.
    return v >= min;
}

bool password_hash_well_formed(const std::string &stored)
{
    int iterations;
    std::string salt, hash;
    return split_hash(stored, iterations, salt, hash);
}

bool pgo_by_name(Store &s, int domain, const std::string &name, PgoRow &out, std::string &err)
{
    Stmt st(s, "SELECT seq, domain, name, unix_num, fullname FROM rgy_pgo WHERE domain=? AND name=?");
    st.bind(1, (long long)domain).bind(2, name);
    return pgo_query(st, out, err);
}

bool pgo_by_unix_num(Store &s, int domain, long long num, PgoRow &out, std::string &err)
{
    Stmt st(s, "SELECT seq, domain, name, unix_num, fullname FROM rgy_pgo WHERE domain=? AND unix_num=?");
    st.bind(1, (long long)domain).bind(2, num);
    return pgo_query(st, out, err);
}

// One step of a walk through a domain: pass the seq of the last row seen, or 0 to begin. With rows
// 1, 2 and 5, a call with 2 gives row 5, and a call with 5 returns false with an empty err.
bool pgo_after(Store &s, int domain, long long seq, PgoRow &out, std::string &err)
{
    Stmt st(s, "SELECT seq, domain, name, unix_num, fullname FROM rgy_pgo WHERE domain=? AND seq>?"
               " ORDER BY seq LIMIT 1");
    st.bind(1, (long long)domain).bind(2, seq);
    return pgo_query(st, out, err);
}

std::vector<std::string> group_members(Store &s, const std::string &group, std::string &err)
{
    std::vector<std::string> out;
    Stmt st(s, "SELECT person FROM rgy_member WHERE grp=? ORDER BY id");
    st.bind(1, group);
    while (st.step())
        out.push_back(st.text(0));
    // step() returns false both at the end and on an error, so the error is fetched after the
    // loop. An unknown group gives an empty list, the same as a group without members.
    err = st.error();
    return out;
}

namespace {

// Uses the same convention as pgo_query: false with an empty err means no row, so
// account_change_password can tell an unknown caller from a failed query.
bool account_query(Stmt &st, AccountRow &out, std::string &err)
{
    if (!st.step()) {
        err = st.error();
        return false;
    }
    out = account_row(st);
    return true;
}

bool member_query(Stmt &st, MemberRow &out, std::string &err)
{
    if (!st.step()) {
        err = st.error();
        return false;
    }
    // By position: the membership's id, which serves as the cursor, then group, person and the
    // group's unix id.
    out = {st.integer(0), st.text(1), st.text(2), st.integer(3)};
    return true;
}

// member records in their order: the members table leads, searched through its indexes
// by group or by person and record number
#define MEMBERS_IN_ORDER                                                                                               \
    "SELECT m.id, m.grp, m.person, g.unix_num FROM rgy_member m"                                                       \
    " CROSS JOIN rgy_pgo g ON g.domain=1 AND g.name=m.grp "

} // namespace

bool account_by_name(Store &s, const std::string &name, AccountRow &out, std::string &err)
{
    Stmt st(s, ACCOUNTS "WHERE a.name=?");
    st.bind(1, name);
    return account_query(st, out, err);
}

// Searches through the principal's unix id in the joined row; an account row holds no uid of its
// own.
bool account_by_uid(Store &s, long long uid, AccountRow &out, std::string &err)
{
    Stmt st(s, ACCOUNTS "WHERE p.unix_num=?");
    st.bind(1, uid);
    return account_query(st, out, err);
}

// The cursor is a row id and not a position, so the walk goes on correctly even if the account
// last returned has since been removed.
bool account_after(Store &s, long long seq, AccountRow &out, std::string &err)
{
    Stmt st(s, ACCOUNTS_IN_ORDER "WHERE a.id>? ORDER BY a.id LIMIT 1");
    st.bind(1, seq);
    return account_query(st, out, err);
}

// Walks the members of one group, while membership_after walks the groups of one person. Both use
// the membership id as cursor, but a cursor belongs to the walk it came from.
bool member_after(Store &s, const std::string &group, long long seq, MemberRow &out, std::string &err)
{
    Stmt st(s, MEMBERS_IN_ORDER "WHERE m.grp=? AND m.id>? ORDER BY m.id LIMIT 1");
    st.bind(1, group).bind(2, seq);
    return member_query(st, out, err);
}

bool membership_after(Store &s, const std::string &person, long long seq, MemberRow &out, std::string &err)
{
    Stmt st(s, MEMBERS_IN_ORDER "WHERE m.person=? AND m.id>? ORDER BY m.id LIMIT 1");
    st.bind(1, person).bind(2, seq);
    return member_query(st, out, err);
}

bool is_member(Store &s, const std::string &group, const std::string &person, std::string &err)
{
    Stmt st(s, "SELECT 1 FROM rgy_member WHERE grp=? AND person=?");
    st.bind(1, group).bind(2, person);
    // The error is read after the step, so a false result with a non-empty err means the question
    // could not be answered. Callers must look at err before treating it as "not a member".
    bool found = st.step();
    err = st.error();
    return found;
}

PasswdChange account_change_password(Store &s, const std::string &caller, const std::string &caller_clear,
                                     const std::string &target, const std::string &new_clear, long long now,
                                     long long &new_version, std::string &err)
{
    // hashed before the write lock is taken: the lock is held only for the checks and the write
    std::string stored = password_hash(new_clear);
    if (stored.empty()) {
        err = "cannot hash the password";
        return PasswdChange::failed;
    }
    // The caller's password is checked before the write lock is taken too (a key derivation
    // that other writers would otherwise wait on); under the lock only the stored hash is
    // compared with the one checked, and checked again if it changed meanwhile.
    std::string checked;
    bool verified = false;
    {
        // A failed lookup or a wrong password is not reported yet: the transaction looks again and
        // gives the final answer, which is why err is cleared after this block.
        AccountRow who;
        if (account_by_name(s, caller, who, err) && password_matches(who.password, caller_clear)) {
            checked = who.password;
            verified = true;
        }
        err.clear();
    }
    // Stays in force if the transaction ends before the function below reaches a verdict.
    PasswdChange result = PasswdChange::failed;
    s.transaction(
        [&](std::string &e) {
            AccountRow who, acct;
            // Read again because the account may have been changed or removed since the first
            // check.
            if (!account_by_name(s, caller, who, e)) {
                result = e.empty() ? PasswdChange::caller_unknown : PasswdChange::failed;
                return false;
            }
            // If the hash is still the one that was verified, no derivation is needed. If it
            // changed, or the first check failed, the password is tested against the hash stored
            // now, so a change made in between is respected.
            if (!(verified && who.password == checked) && !password_matches(who.password, caller_clear)) {
                result = PasswdChange::caller_key_wrong;
                return false;
            }
            // Callers may change their own password without further rights; for another account
            // they must be in password_admin_group. A query error here counts as failed, not as a
            // refusal.
            if (caller != target && !is_member(s, password_admin_group, caller, e)) {
                result = e.empty() ? PasswdChange::not_permitted : PasswdChange::failed;
                return false;
            }
            if (!account_by_name(s, target, acct, e)) {
                result = e.empty() ? PasswdChange::no_account : PasswdChange::failed;
                return false;
            }
            // Replacing the password also clears must_change and raises the version by one, all in
            // the same statement.
            Stmt st(s, "UPDATE rgy_account SET password=?, pw_changed=?, must_change=0,"
                       " pw_version=pw_version+1 WHERE id=?");
            st.bind(1, stored).bind(2, now).bind(3, acct.seq);
            st.step();
            e = st.error();
            if (!e.empty())
                return false;
            // acct was read in this same transaction, so adding one gives the number the UPDATE
            // stored. The value means something only when the result is ok.
            new_version = acct.pw_version + 1;
            result = PasswdChange::ok;
            return true;
        },
        err);
    // The function above sets ok before the commit takes place, so an error that appears
    // afterwards has to override it.
    if (result == PasswdChange::ok && !err.empty())
        result = PasswdChange::failed; // the commit failed
    return result;
}

std::string password_hash(const std::string &clear)
{
    unsigned char raw[16];
    // Without random octets no hash is made; the empty string tells callers of the failure. A
    // fresh salt each time means that equal passwords get different hashes.
    if (RAND_bytes(raw, sizeof raw) != 1)
        return {};
    std::string salt = hex(raw, sizeof raw);
    std::string key = derive(clear, salt, hash_iterations);
    if (key.empty())
        return {};
    // The four fields that split_hash expects: scheme, count, a salt of 32 hex digits and a key of
    // 64, joined by '$'.
    return std::string(hash_scheme) + "$" + std::to_string(hash_iterations) + "$" + salt + "$" + key;
}

bool password_matches(const std::string &stored, const std::string &clear)
{
    int iterations;
    std::string salt, hash;
    if (!split_hash(stored, iterations, salt, hash))
        return false;
    // Uses the count and salt from the stored hash, so hashes made with another iteration count
    // still verify.
    std::string key = derive(clear, salt, iterations);
    // A failed derivation gives an empty key, which the size test turns into no match.
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of the hash agreed.
    return key.size() == hash.size() && CRYPTO_memcmp(key.data(), hash.data(), key.size()) == 0;
}

} // namespace cell
