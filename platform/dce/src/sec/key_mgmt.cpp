// The key-management calls: keys read from and written to key tables, key versions
// and key changes recorded in the registry.
#include "sec/key_registry.h"
#include "sec/keytab_file.h"
#include "sec/rgy_site.h"

#include <cell/registry.h>
#include <cell/registry_keys.h>
#include <dce/dce_clock.h>
#include <dce/rpc.h>
#include <dce/rpc_fault.h>
#include <dce/sec_key_mgmt.h>

#include <openssl/evp.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Keys are copied between these three forms by raw bytes, and cell::registry_key_set gets a
// pointer without a length, so the sizes have to agree.
static_assert(sizeof(sec_passwd_rec_t{}.key.tagged_union.des_key) == dce_sec::keytab_key_size);
static_assert(dce_sec::keytab_key_size == cell::registry_key_size);

namespace {

using Key = std::array<unsigned char, dce_sec::keytab_key_size>;

// Versions run from 1 to 255; 0 is left free to mean "newest" or "next" in the calls below.
constexpr unsigned32 max_version = 255;
// Part of the derivation: another count would turn the same password into a different key, and
// keys already stored would no longer match.
constexpr int string_to_key_rounds = 4096;

// wipes a key when it goes
struct WipedKey {
    Key k{};
    // explicit_bzero is used because a plain memset on an object about to die may be optimised
    // away.
    ~WipedKey() { explicit_bzero(k.data(), k.size()); }
};

bool service_ok(sec_key_mgmt_authn_service s) { return s == rpc_c_authn_dce_secret || s == rpc_c_authn_default; }

bool des_type(const void *keytype)
{
    // A null key type stands for DES.
    return !keytype || *static_cast<const sec_passwd_type_t *>(keytype) == sec_passwd_des;
}

// DES keys carry odd parity in the low bit of each byte.
void set_parity(Key &k)
{
    // The low bit is cleared, then set if the other seven bits have an even number of ones. 0x03
    // becomes 0x02, which has a single one, and 0x06 becomes 0x07, which has three.
    for (auto &b : k) {
        b &= 0xfe;
        b |= (__builtin_popcount(b) & 1) ? 0 : 1;
    }
}

// The key a record stands for: a DES key as it is, a plain password turned into a key
// salted with the pepper, or else with the principal's name in its cell.
error_status_t key_of(const void *keydata, const std::string &principal, Key &out)
{
    auto *rec = static_cast<const sec_passwd_rec_t *>(keydata);
    if (!rec)
        return sec_key_mgmt_e_key_unsupported;
    if (rec->key.key_type == sec_passwd_des) {
        std::memcpy(out.data(), rec->key.tagged_union.des_key, out.size());
        return error_status_ok;
    }
    if (rec->key.key_type != sec_passwd_plain || !rec->key.tagged_union.plain)
        return sec_key_mgmt_e_key_unsupported;
    // The same password and salt give the same key on whatever host derives it. Without a pepper
    // the salt includes cell and principal, so two principals with one password get different
    // keys.
    std::string salt =
        rec->pepper ? reinterpret_cast<const char *>(rec->pepper) : dce_sec::local_cell() + "/" + principal;
    const char *pw = reinterpret_cast<const char *>(rec->key.tagged_union.plain);
    if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(std::strlen(pw)), reinterpret_cast<const unsigned char *>(salt.data()),
                          static_cast<int>(salt.size()), string_to_key_rounds, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        return sec_key_mgmt_e_key_unsupported;
    set_parity(out);
    return error_status_ok;
}

// The record is one zeroed allocation holding a DES key, to be released with
// sec_key_mgmt_free_key. It is null when memory runs out, which the callers turn into a status.
sec_passwd_rec_t *new_key_record(const Key &k, unsigned32 version)
{
    auto *rec = static_cast<sec_passwd_rec_t *>(std::calloc(1, sizeof(sec_passwd_rec_t)));
    if (!rec)
        return nullptr;
    rec->version_number = version;
    rec->key.key_type = sec_passwd_des;
    std::memcpy(rec->key.tagged_union.des_key, k.data(), k.size());
    return rec;
}

struct RegistryState {
    bool has_key = false;
    cell::RegistryKey key;
};

// The principal's registry key record; sec_rgy_object_not_found for an unknown one.
error_status_t registry_state(cell::Store &s, const std::string &principal, RegistryState &out)
{
    cell::PgoRow p;
    std::string err;
    if (!cell::pgo_by_name(s, cell::rgy_person, principal, p, err))
        return err.empty() ? sec_rgy_object_not_found : sec_rgy_server_unavailable;
    // A known principal without a key is a normal result, has_key false with a good status; a
    // non-empty err is what marks a failed read.
    out.has_key = cell::registry_key(s, principal, out.key, err);
    return err.empty() ? error_status_ok : sec_rgy_server_unavailable;
}

// Version 254 is followed by 255, and 255 by 255 % 255 + 1 = 1, so the result is not 0. A
// principal without a key starts at 1.
unsigned32 next_version(const RegistryState &r)
{
    return r.has_key ? static_cast<unsigned32>(r.key.version) % max_version + 1 : 1;
}

// Puts the key in as the principal's newest entry of that version.
void add_entry(dce_sec::KeytabEntries &entries, const std::string &principal, unsigned32 version, const Key &k)
{
    // An older entry of this version is removed and the new one goes to the end, because
    // sec_key_mgmt_get_key takes the last match as the newest.
    for (auto it = entries.begin(); it != entries.end();)
        if (it->principal == principal && it->version == version) {
            // The bytes are wiped before the erase, which would otherwise leave them in memory
            // given up or overwritten by chance.
            explicit_bzero(it->key.data(), it->key.size());
            it = entries.erase(it);
        } else
            ++it;
    dce_sec::KeytabEntry e;
    e.principal = principal;
    e.version = version;
    e.key = k;
    entries.push_back(std::move(e));
    // Moving an array copies its bytes, so the local entry still holds the key after the push.
    explicit_bzero(e.key.data(), e.key.size());
}

} // namespace

extern "C" {

void sec_key_mgmt_get_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                          unsigned32 key_vno, void **keydata, error_status_t *status)
{
    *keydata = nullptr;
    if (dce_fault_check("sec_key_mgmt_get_key", status))
        return;
    if (!service_ok(authn_service)) {
        *status = sec_key_mgmt_e_authn_invalid;
        return;
    }
    std::string path;
    if ((*status = dce_sec::keytab_path(get_key_fn_arg, path)) != error_status_ok)
        return;
    dce_sec::KeytabEntries entries;
    if ((*status = dce_sec::keytab_read(path, entries)) != error_status_ok)
        return;
    std::string principal = dce_sec::key_principal(reinterpret_cast<const char *>(principal_name));
    // the entry written last is the newest (versions wrap after 255)
    const dce_sec::KeytabEntry *found = nullptr;
    // There is no break, so the last match wins. With entries 254, 255 and 1 in that order, a
    // key_vno of 0 yields 1, which comparing numbers would miss.
    for (const auto &e : entries)
        if (e.principal == principal && (key_vno == 0 || e.version == key_vno))
            found = &e;
    if (!found) {
        *status = sec_key_mgmt_e_key_unavailable;
        return;
    }
    *keydata = new_key_record(found->key, found->version);
    *status = *keydata ? error_status_ok : sec_key_mgmt_e_key_unavailable;
}

void sec_key_mgmt_free_key(void *keydata, error_status_t *status)
{
    // A null record is accepted. The whole record is cleared before its memory is returned, and
    // pointers inside it are not followed.
    if (auto *rec = static_cast<sec_passwd_rec_t *>(keydata)) {
        explicit_bzero(rec, sizeof *rec);
        std::free(rec);
    }
    *status = error_status_ok;
}

void sec_key_mgmt_get_next_kvno(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg,
                                idl_char *principal_name, void *keytype, unsigned32 *key_vno, unsigned32 *next_key_vno,
                                error_status_t *status)
{
    if (key_vno)
        *key_vno = 0;
    if (next_key_vno)
        *next_key_vno = 0;
    if (dce_fault_check("sec_key_mgmt_get_next_kvno", status))
        return;
    if (!service_ok(authn_service)) {
        *status = sec_key_mgmt_e_authn_invalid;
        return;
    }
    if (!des_type(keytype)) {
        *status = sec_key_mgmt_e_key_unsupported;
        return;
    }
    dce_sec::KeySite site;
    sec_rgy_site_open(nullptr, &site.h, status);
    if (*status != error_status_ok)
        return;
    RegistryState r;
    std::string principal = dce_sec::key_principal(reinterpret_cast<const char *>(principal_name));
    // The versions come from the registry, not from the key table, so an unknown principal is an
    // error here.
    if ((*status = registry_state(*site.h->store, principal, r)) != error_status_ok)
        return;
    // A current version of 0 tells the caller that the principal has no key yet; the next one is
    // then 1.
    if (key_vno)
        *key_vno = r.has_key ? static_cast<unsigned32>(r.key.version) : 0;
    if (next_key_vno)
        *next_key_vno = next_version(r);
}

void sec_key_mgmt_gen_rand_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                               void *keytype, unsigned32 key_vno, void **keydata, error_status_t *status)
{
    *keydata = nullptr;
    if (dce_fault_check("sec_key_mgmt_gen_rand_key", status))
        return;
    if (!service_ok(authn_service)) {
        *status = sec_key_mgmt_e_authn_invalid;
        return;
    }
    if (!des_type(keytype)) {
        *status = sec_key_mgmt_e_key_unsupported;
        return;
    }
    // The wrapper clears the local copy on each way out, including the failures; the caller's
    // record is a separate copy.
    WipedKey k;
    // Fewer bytes than asked for count as a failure, since the rest of the key would still be
    // zeros.
    if (getrandom(k.k.data(), k.k.size(), 0) != static_cast<ssize_t>(k.k.size())) {
        *status = sec_key_mgmt_e_key_unavailable;
        return;
    }
    set_parity(k.k);
    *keydata = new_key_record(k.k, key_vno);
    *status = *keydata ? error_status_ok : sec_key_mgmt_e_key_unavailable;
}

// Writes the key table alone. The registry is at most read, to choose a version, so a key set here
// has to be recorded there separately; sec_key_mgmt_change_key does both.
void sec_key_mgmt_set_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                          unsigned32 key_vno, void *keydata, error_status_t *status)
{
    if (dce_fault_check("sec_key_mgmt_set_key", status))
        return;
    if (!service_ok(authn_service)) {
        *status = sec_key_mgmt_e_authn_invalid;
        return;
    }
    std::string path;
    if ((*status = dce_sec::keytab_path(get_key_fn_arg, path)) != error_status_ok)
        return;
    std::string principal = dce_sec::key_principal(reinterpret_cast<const char *>(principal_name));
    if (!dce_sec::keytab_name_ok(principal)) {
        *status = sec_rgy_object_not_found;
        return;
    }
    if (key_vno == 0) {
        // the principal's next version
        dce_sec::KeySite site;
        sec_rgy_site_open(nullptr, &site.h, status);
        RegistryState r;
        // The open must have succeeded before the store behind the handle is used; the || keeps
        // that order.
        if (*status != error_status_ok || (*status = registry_state(*site.h->store, principal, r)) != error_status_ok)
            return;
        key_vno = next_version(r);
    }
    if (key_vno > max_version) {
        *status = sec_key_mgmt_e_key_version_ex;
        return;
    }
    WipedKey k;
    if ((*status = key_of(keydata, principal, k.k)) != error_status_ok)
        return;
    *status = dce_sec::keytab_update(path, [&](dce_sec::KeytabEntries &entries) {
        // An existing entry of the same version is replaced, so setting a version twice leaves the
        // later key.
        add_entry(entries, principal, key_vno, k.k);
        return static_cast<error_status_t>(error_status_ok);
    });
}

void sec_key_mgmt_change_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                             unsigned32 key_vno, void *keydata, sec_timeval_period_t *garbage_collect_time,
                             error_status_t *status)
{
    if (garbage_collect_time)
        *garbage_collect_time = 0;
    if (dce_fault_check("sec_key_mgmt_change_key", status))
        return;
    if (!service_ok(authn_service)) {
        *status = sec_key_mgmt_e_authn_invalid;
        return;
    }
    std::string path;
    if ((*status = dce_sec::keytab_path(get_key_fn_arg, path)) != error_status_ok)
        return;
    std::string principal = dce_sec::key_principal(reinterpret_cast<const char *>(principal_name));
    dce_sec::KeySite site;
    sec_rgy_site_open(nullptr, &site.h, status);
    if (*status != error_status_ok)
        return;
    // A password is turned into a key before the table is locked, so the slow derivation does not
    // hold up other users of the table.
    WipedKey k;
    if ((*status = key_of(keydata, principal, k.k)) != error_status_ok)
        return;
    cell::Store &store = *site.h->store;
    // the registry is read and changed while the table is locked, so that two changes
    // of one principal through one table cannot both take the same version
    *status = dce_sec::keytab_update(
        path,
        [&](dce_sec::KeytabEntries &entries) {
            RegistryState r;
            error_status_t st = registry_state(store, principal, r);
            if (st != error_status_ok)
                return st;
            unsigned32 current = r.has_key ? static_cast<unsigned32>(r.key.version) : 0;
            // key_vno is captured by reference: the version chosen here under the lock is also the
            // one the second lambda records.
            if (key_vno == 0)
                key_vno = next_version(r);
            // Reusing the current version would put two different keys under one number. With
            // current 7, a request for 7 or 256 is refused.
            if (key_vno > max_version || key_vno == current)
                return static_cast<error_status_t>(sec_key_mgmt_e_key_version_ex);
            // the version being replaced stays for tickets already issued; older ones go
            for (auto it = entries.begin(); it != entries.end();)
                if (it->principal == principal && it->version != current) {
                    // With current 7 and new version 8, entries such as 5 and 6 are wiped and
                    // removed, leaving 7 and 8. With no registry key current is 0, so the
                    // principal's earlier entries go.
                    explicit_bzero(it->key.data(), it->key.size());
                    it = entries.erase(it);
                } else
                    ++it;
            add_entry(entries, principal, key_vno, k.k);
            return static_cast<error_status_t>(error_status_ok);
        },
        [&]() {
            // The registry gets the same key and version as the table, with the time of the
            // change, from which sec_key_mgmt_manage_key works out when the next one is due.
            std::string err = cell::registry_key_set(store, principal, key_vno, k.k.data(), dce_clock_time());
            return static_cast<error_status_t>(err.empty() ? error_status_ok : sec_rgy_server_unavailable);
        });
}

} // extern "C"
