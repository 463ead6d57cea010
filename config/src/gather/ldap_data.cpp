// The LDAP registry settings of var/security/ldap_data/.ldap_data: "key = value" lines.
// The file holds two passwords: no report ever shows a value.
#include "cellconf/current_config.h"
#include "cellconf/dcepath.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/strutil.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cwchar>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Selects the handling in apply: comm and keyloc turn words into numbers, auth stores its text and
// also checks it, none just stores.
enum class Check { none, comm, auth, keyloc };

// Ties a key of the file to its place in dce_host_data, so that a text setting needs a table row
// and no code of its own.
struct LdapKey {
    const char *key;
    size_t offset; // into dce_host_data
    size_t size;   // of that text field, 0 for the checked numeric ones
    Check check;
};

// Expands to two initialisers, offset and size, taken from the same member so that they cannot
// disagree.
#define TEXT_FIELD(f) offsetof(dce_host_data, f), sizeof(dce_host_data::f)

// in the order their absence is reported
const LdapKey kKeys[] = {
    {"ldaphost", TEXT_FIELD(ldap_server), Check::none},
    {"keyring", TEXT_FIELD(ldap_keyring), Check::none},
    {"keyring_pw", TEXT_FIELD(ldap_keyring_pw), Check::none},
    {"keyring_entry", TEXT_FIELD(keyring_entry), Check::none},
    {"binddn", TEXT_FIELD(ldap_dn), Check::none},
    {"dnpasswd", TEXT_FIELD(ldap_dn_pw), Check::none},
    {"comm", 0, 0, Check::comm},
    {"auth", TEXT_FIELD(ldap_auth), Check::auth},
    {"dcemasterkeyloc", 0, 0, Check::keyloc},
    {"dcemasterkeyfile", TEXT_FIELD(dcemasterkeyfile), Check::none},
};

#undef TEXT_FIELD

// Keys that are accepted without being stored; listing them here keeps them from being reported as
// unknown.
const char *const kIgnored[] = {
    "cache_dceacct_enabled",   "cache_dceacct_exp_time",  "cache_useracct_enabled", "cache_useracct_exp_time",
    "cache_useracct_min_size", "cache_useracct_max_size", "cache_org_enabled",      "cache_org_exp_time",
    "cache_org_min_size",      "cache_org_max_size",
};

// Stores the value into its field, cut to whole characters that fit the field.
void store_text(dce_host_data *host, const LdapKey &k, const std::string &value)
{
    char *field = reinterpret_cast<char *>(host) + k.offset;
    // One byte is kept for the terminator: with a field of 4, a value of 3 bytes is taken whole
    // and one of 4 bytes is limited to 3.
    size_t n = value.size() < k.size ? value.size() : k.size - 1;
    std::mbstate_t state{};
    size_t whole = 0;
    // Advances by whole characters. In a UTF-8 locale, "abé" is 4 bytes; for a field of 4, n is 3,
    // so after "ab" mbrlen sees half a character and returns a huge value. The loop ends and "ab"
    // is stored.
    while (whole < n) {
        size_t len = std::mbrlen(value.data() + whole, n - whole, &state);
        if (len == static_cast<size_t>(-1)) { // not text in this locale: keep the byte
            state = std::mbstate_t{};
            len = 1;
        } else if (len == 0 || len > n - whole) { // the field would end inside a character
            break;
        }
        whole += len;
    }
    std::memcpy(field, value.data(), whole);
    field[whole] = '\0';
}

// Runs once per matching line, so when a key is repeated the last line wins for text fields. An
// empty value empties a text field and sets dcemasterkeyloc to 0, but leaves ldap_ssl untouched.
void apply(dce_host_data *host, const LdapKey &k, const std::string &value)
{
    switch (k.check) {
    case Check::none:
        store_text(host, k, value);
        break;
    case Check::comm:
        if (value == "ssl") {
            host->ldap_ssl = 1;
        } else if (!value.empty()) {
            host->ldap_ssl = 0;
            PutMsg(266, value.c_str(), k.key, EndMsg);
        }
        break;
    case Check::auth:
        // Stored before the check, so an unexpected word is reported and kept all the same.
        store_text(host, k, value);
        if (!value.empty() && value != "simple" && value != "ssl" && value != "cram-md5" && value != "digest-md5")
            PutMsg(266, value.c_str(), k.key, EndMsg);
        break;
    case Check::keyloc:
        if (value == "ldap")
            host->dcemasterkeyloc = 1;
        else if (value == "file" || value.empty())
            host->dcemasterkeyloc = 0;
        else
            PutMsg(266, value.c_str(), k.key, EndMsg);
        break;
    }
}

} // namespace

unsigned GetLdapDataInfo(dce_host_data *host)
{
    std::string path = std::string(GetDCEPath()) + "/var/security/ldap_data/.ldap_data";
    PutMsg(9, path.c_str(), EndMsg);
    FILE *in = std::fopen(path.c_str(), "re");
    if (!in) {
        // Saved at once, because the PutMsg call that follows may change errno.
        int err = errno;
        PutMsg(3, path.c_str(), EndMsg);
        // A missing file just means that there are no LDAP settings; other open failures go back
        // to the caller as the errno value.
        return err == ENOENT ? 0 : static_cast<unsigned>(err);
    }
    // Runs parallel to kKeys, so entry i records whether key i appeared in the file.
    bool seen[sizeof kKeys / sizeof kKeys[0]] = {};
    while (char *raw = readLine(in)) {
        std::string line(raw, std::strcspn(raw, "\r\n"));
        // The raw line may hold a password. explicit_bzero is used because a plain memset just
        // before a delete may be optimised away.
        explicit_bzero(raw, std::strlen(raw));
        delete[] raw;
        if (isCommentOrBlank(line.c_str()))
            continue;
        // Without '=' eq is npos, so the whole line becomes the key and the value stays empty.
        // "ldaphost = srv1" gives the key "ldaphost" and the value "srv1".
        size_t eq = line.find('=');
        std::string key = line.substr(0, eq);
        key.erase(0, key.find_first_not_of(' '));
        // The key ends at its first blank. When there is none, find_first_of gives npos and min
        // keeps the full length, where resize(npos) would throw.
        key.resize(std::min(key.size(), key.find_first_of(" \t\r\n")));
        std::string value;
        if (eq != std::string::npos) {
            value = line.substr(eq + 1);
            // Only leading spaces go; trailing ones remain part of the value. A value of nothing
            // but spaces becomes empty.
            value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
            if (value.size() > 511)
                value.resize(511);
        }
        // Wiped once key and value have been taken out, since this copy holds the same secret as
        // the raw line.
        explicit_bzero(line.data(), line.size());
        // Goes to the log alone, and the line is still applied below.
        if (value.empty())
            PrintLogMsg(269, MSG_LOG, key.c_str(), EndMsg);
        bool known = false;
        for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i) {
            if (key == kKeys[i].key) {
                apply(host, kKeys[i], value);
                seen[i] = known = true;
            }
        }
        for (const char *ignored : kIgnored)
            known = known || key == ignored;
        if (!known)
            PutMsg(276, key.c_str(), EndMsg);
        explicit_bzero(value.data(), value.size());
    }
    std::fclose(in);
    // Absent keys are reported but are no failure. A key given with an empty value counts as seen.
    for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i)
        if (!seen[i])
            PutMsg(277, kKeys[i].key, EndMsg);
    return 0;
}
