// The registry's key section: each principal's current key version, kept as a salted
// hash of the key bytes (the password hashing of registry.cpp).
#include <cell/registry.h>
#include <cell/registry_keys.h>

#include "registry_fields.h"

#include <openssl/crypto.h>

#include <cstdlib>

namespace cell {

namespace {

// Keeps one row per principal in rgy_key, holding the version, change time and lifetime of its key
// and only a hash of the key itself. Rows arrive as words through add_key, which takes a raw key
// or a finished hash, or as raw bytes through registry_key_set, which replaces what is there. The
// stored hash can't be turned back into a key, so registry_key_matches checks a candidate against
// it with password_matches, and registry_key hands out the other columns without the secret.
constexpr long long max_version = 255;

// "=<16 hex digits>" -> the 8 key bytes
bool unhex_key(const std::string &t, unsigned char *key)
{
    // The digits are checked before strtoul sees them, because strtoul would quietly accept a sign
    // or blanks and stop at the first bad character. The leading "=" is skipped, not tested, so
    // the caller must have seen it.
    if (t.size() != 1 + 2 * registry_key_size || t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return false;
    // Byte i comes from the two characters at 1 + 2*i: byte 0 from positions 1 and 2, byte 7 from
    // 15 and 16.
    for (size_t i = 0; i < registry_key_size; ++i)
        key[i] = static_cast<unsigned char>(std::strtoul(t.substr(1 + 2 * i, 2).c_str(), nullptr, 16));
    return true;
}

// The length is passed explicitly because a key may contain zero bytes, which would otherwise end
// the string early. Callers take an empty result as failure.
std::string key_hash(const unsigned char *key)
{
    return password_hash(std::string(reinterpret_cast<const char *>(key), registry_key_size));
}

std::string add_key(Store &s, const Words &w)
{
    if (w.size() != 5)
        return "key wants <principal> <version> <secret> <changed> <lifetime>";
    PgoRow p;
    std::string err;
    if (!pgo_by_name(s, rgy_person, w[0], p, err))
        return err.empty() ? "no principal \"" + w[0] + "\"" : err;
    long long version = 0, changed = 0, lifetime = 0;
    // Version 0 can't be stored, since registry_key_matches reads 0 as "whichever version is
    // current".
    if (!parse_number(w[1], version, 0) || version < 1 || version > max_version)
        return "bad key version \"" + w[1] + "\" (1 to 255)";
    std::string stored;
    if (!w[2].empty() && w[2][0] == '=') {
        unsigned char key[registry_key_size];
        if (!unhex_key(w[2], key))
            return "bad key (=<16 hex digits>)";
        stored = key_hash(key);
        // Wiped before the result is tested, so the failing path clears the buffer too. A plain
        // memset here could be dropped by the optimiser because key is not read again.
        OPENSSL_cleanse(key, sizeof key);
        if (stored.empty())
            return "cannot hash the key";
    } else {
        if (!password_hash_well_formed(w[2]))
            return "bad key secret (a hash, or =<16 hex digits>)";
        stored = w[2];
    }
    if (!parse_number(w[3], changed, 0))
        return "bad key change time \"" + w[3] + "\"";
    if (!parse_number(w[4], lifetime, 0))
        return "bad key lifetime \"" + w[4] + "\"";
    // A plain INSERT: a second key for the same principal breaks the UNIQUE name and comes back as
    // an error, where registry_key_set would overwrite.
    Stmt st(s, "INSERT INTO rgy_key(name, version, secret, changed, lifetime) VALUES(?,?,?,?,?)");
    st.bind(1, w[0]).bind(2, version).bind(3, stored).bind(4, changed).bind(5, lifetime);
    st.step();
    return st.error();
}

std::string remove_key(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "key removal wants <principal>";
    Stmt st(s, "DELETE FROM rgy_key WHERE name=?");
    st.bind(1, w[0]);
    st.step();
    return st.error();
}

std::vector<Words> dump_keys(Store &s)
{
    std::vector<Words> out;
    // The columns follow the word order of add_key, which also accepts the hash as the secret, so
    // a dumped row can be added again without the key.
    Stmt st(s, "SELECT name, version, secret, changed, lifetime FROM rgy_key ORDER BY id");
    while (st.step())
        out.push_back({st.text(0), std::to_string(st.integer(1)), st.text(2), std::to_string(st.integer(3)),
                       std::to_string(st.integer(4))});
    return out;
}

// ON CONFLICT(name) in registry_key_set depends on the UNIQUE constraint on name declared here.
SectionRegistrar keys(Section{
    "key",
    350,
    {"CREATE TABLE IF NOT EXISTS rgy_key(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
     " version INTEGER NOT NULL, secret TEXT NOT NULL, changed INTEGER NOT NULL, lifetime INTEGER NOT NULL)"},
    add_key,
    remove_key,
    dump_keys});

} // namespace

bool registry_key(Store &s, const std::string &name, RegistryKey &out, std::string &err)
{
    Stmt st(s, "SELECT name, version, changed, lifetime FROM rgy_key WHERE name=?");
    st.bind(1, name);
    // No row and a failed query both give false with out untouched; err takes the statement's own
    // error.
    if (!st.step()) {
        err = st.error();
        return false;
    }
    out = {st.text(0), st.integer(1), st.integer(2), st.integer(3)};
    return true;
}

bool registry_key_matches(Store &s, const std::string &name, long long version, const unsigned char *key,
                          std::string &err)
{
    Stmt st(s, "SELECT version, secret FROM rgy_key WHERE name=?");
    st.bind(1, name);
    if (!st.step()) {
        err = st.error();
        return false;
    }
    // With version 3 stored, a caller asking for 0 or 3 goes on to the hash and one asking for 2
    // gets false. A mismatch leaves err as it was.
    if (version != 0 && version != st.integer(0))
        return false;
    return password_matches(st.text(1), std::string(reinterpret_cast<const char *>(key), registry_key_size));
}

std::string registry_key_set(Store &s, const std::string &name, long long version, const unsigned char *key,
                             long long changed)
{
    if (version < 1 || version > max_version)
        return "bad key version";
    std::string stored = key_hash(key);
    if (stored.empty())
        return "cannot hash the key";
    // The update list leaves out lifetime, so a new row starts with 0 while an existing principal
    // keeps the lifetime it had.
    Stmt st(s, "INSERT INTO rgy_key(name, version, secret, changed, lifetime) VALUES(?,?,?,?,0)"
               " ON CONFLICT(name) DO UPDATE SET version=excluded.version, secret=excluded.secret,"
               " changed=excluded.changed");
    st.bind(1, name).bind(2, version).bind(3, stored).bind(4, changed);
    st.step();
    return st.error();
}

} // namespace cell
