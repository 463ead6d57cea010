// sec_key_mgmt_manage_key: a server's key replaced by a random one before it runs out.
#include "sec/key_registry.h"
#include "sec/rgy_site.h"

#include <cell/registry_keys.h>
#include <dce/dce_clock.h>
#include <dce/rpc_fault.h>
#include <dce/sec_key_mgmt.h>

namespace {

// a key without a lifetime, or one changed elsewhere, is looked at again this often
constexpr double recheck_seconds = 24 * 60 * 60;

// The principal's registry key, and whether the table holds it.
error_status_t current_key(sec_key_mgmt_authn_service authn, void *table, idl_char *name, cell::RegistryKey &key)
{
    error_status_t st;
    std::string err;
    bool found;
    {
        // The site lives in a block of its own, which ends before the key table is read.
        dce_sec::KeySite site;
        sec_rgy_site_open(nullptr, &site.h, &st);
        if (st != error_status_ok)
            return st;
        found =
            cell::registry_key(*site.h->store, dce_sec::key_principal(reinterpret_cast<const char *>(name)), key, err);
    }
    // An empty err means the registry answered and has no key; otherwise the lookup itself failed.
    if (!found)
        return err.empty() ? sec_key_mgmt_e_no_registry_key : sec_rgy_server_unavailable;
    void *held = nullptr;
    // The registry's version is asked for, not the table's newest, because the two may differ.
    sec_key_mgmt_get_key(authn, table, name, static_cast<unsigned32>(key.version), &held, &st);
    if (st != error_status_ok)
        return st;
    // Equal version numbers do not prove equal keys, as numbers are used again after 255, so the
    // key itself is checked against the registry.
    st = dce_sec::registry_key_check(dce_sec::key_principal(reinterpret_cast<const char *>(name)),
                                     *static_cast<sec_passwd_rec_t *>(held));
    error_status_t ignored;
    sec_key_mgmt_free_key(held, &ignored);
    return st == sec_rgy_passwd_invalid ? sec_key_mgmt_e_key_unavailable : st;
}

} // namespace

// Runs until something fails: there is no return with a good status, so a server gives this call a
// thread of its own.
extern "C" void sec_key_mgmt_manage_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg,
                                        idl_char *principal_name, error_status_t *status)
{
    if (dce_fault_check("sec_key_mgmt_manage_key", status))
        return;
    for (;;) {
        cell::RegistryKey key;
        if ((*status = current_key(authn_service, get_key_fn_arg, principal_name, key)) != error_status_ok)
            return;
        double wait = recheck_seconds;
        if (key.lifetime > 0) {
            // the change falls due in the last tenth of the key's life
            long long due = key.changed + key.lifetime - key.lifetime / 10;
            // With changed at 1000000 and a lifetime of 864000 seconds, due is 1777600, a day
            // before the end. A lifetime under ten seconds has a tenth of 0 and falls due at its
            // end.
            long long now = dce_clock_time();
            if (now >= due) {
                unsigned32 current, next;
                sec_key_mgmt_get_next_kvno(authn_service, get_key_fn_arg, principal_name, nullptr, &current, &next,
                                           status);
                if (*status != error_status_ok)
                    return;
                void *fresh = nullptr;
                sec_key_mgmt_gen_rand_key(authn_service, get_key_fn_arg, principal_name, nullptr, next, &fresh, status);
                if (*status != error_status_ok)
                    return;
                sec_timeval_period_t gc;
                sec_key_mgmt_change_key(authn_service, get_key_fn_arg, principal_name, next, fresh, &gc, status);
                error_status_t ignored;
                // The generated key is freed whether or not the change worked, and *status keeps
                // the result of the change.
                sec_key_mgmt_free_key(fresh, &ignored);
                if (*status != error_status_ok)
                    return;
                // The new key is read back at once, so the next wait follows its own change time
                // and lifetime.
                continue;
            }
            // The wait is shortened but not lengthened, so a key with a long life is still looked
            // at daily.
            if (static_cast<double>(due - now) < wait)
                wait = static_cast<double>(due - now);
        }
        dce_clock_sleep_seconds(wait);
    }
}
