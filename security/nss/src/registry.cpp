// The registry binding of nsscelld, in the default cell of the sso_cell file.
//
// Departure: a binding that failed (the registry was down) is tried again on the next
// request that needs it, so service comes back with the registry, without a restart.
#include "nsscelld.h"

#include "pamcell/sso_cell.h"

#include <dce/dce_cf.h>
#include <dce/dce_paths.h>
#include <dce/sec_login.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nsscell {

namespace {

// Keeps one registry handle for the whole process and gives it to every caller. The first call
// settles the cell name and the login, then binds, tests the handle and stores it; later calls
// return the stored one at once. The variables below are shared between threads and used only
// while nss_dcesrv_get_rgy_handle holds binding_mutex, so dce_sso_init and find_login take no lock
// themselves and must not be called without it.
std::mutex binding_mutex;
sec_rgy_handle_t nss_dcesrv_rgy_handle = nullptr;
sec_login_handle_t nss_dcesrv_login_handle = nullptr;
// Kept apart from the handle, so that a new try after a failed binding does not repeat the cell
// and login set-up.
bool login_checked = false;
// 1 binds with the identity of the process's login, 0 without authentication; find_login clears it
// for a slim client that has no login.
int auth_access = 1;
std::string g_default_cell;

std::string installation() { return dcelocal_path; }

void dce_sso_init()
{
    char *cell = nullptr;
    unsigned32 st = 0;
    dce_cf_get_cell_name(&cell, &st);
    // The machine's own cell is the starting value; it stands when the file is missing, has bad
    // permissions or names no default cell.
    g_default_cell = (st == 0 && cell) ? cell : "";
    std::free(cell);
    const std::string path = pamcell::sso_cell_path(installation());
    pamcell::sso_config c;
    switch (pamcell::read_sso_file(path, &c)) {
    case pamcell::sso_read::missing:
        NSS_DEBUG(SC_GENERAL, 5, "No Single Sign On config file %s", path.c_str());
        return;
    case pamcell::sso_read::bad_permissions:
        NSS_SAY(SC_GENERAL, 0x30, "Bad permissions on %s", path.c_str());
        return;
    case pamcell::sso_read::ok:
        break;
    }
    // The events are only logged here; the cell used is the one in c.default_cell.
    for (const auto &e : c.events)
        if (e.what == pamcell::sso_event::default_cell)
            NSS_DEBUG(SC_GENERAL, 5, "Default cell is %s", e.value.c_str());
    if (!c.default_cell.empty())
        g_default_cell = c.default_cell;
}

// the process's login, once; exits without one unless slim_client
void find_login()
{
    error_status_t st;
    sec_login_unset_context(&st);
    // The context got in the first round is released again and the one from the second is kept for
    // the binding. Either round can find that there is no login.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sec_login_get_current_context(&nss_dcesrv_login_handle, &st);
        if (st == sec_login_s_no_current_context) {
            if (!g_settings.slim_client) {
                NSS_SAY(SC_GENERAL, 0x1010, "sec_login_get_current_context failed: 0x%08x", st);
                // This ends the whole daemon, not just the request that first needed the registry.
                std::exit(1);
            }
            auth_access = 0;
            nss_dcesrv_login_handle = nullptr;
            return;
        }
        if (st != error_status_ok) {
            NSS_SAY(SC_GENERAL, 0x1010, "sec_login_get_current_context failed: 0x%08x", st);
            std::exit(1);
        }
        if (attempt == 0) {
            error_status_t ignored;
            sec_login_release_context(&nss_dcesrv_login_handle, &ignored);
        }
    }
}

} // namespace

sec_rgy_handle_t nss_dcesrv_get_rgy_handle(error_status_t *status)
{
    // Held through the binding as well, so requests that arrive together at the start wait for one
    // binding and share it.
    std::lock_guard<std::mutex> lock(binding_mutex);
    if (nss_dcesrv_rgy_handle) {
        *status = error_status_ok;
        return nss_dcesrv_rgy_handle;
    }
    if (!login_checked) {
        dce_sso_init();
        find_login();
        login_checked = true;
    }
    NSS_DEBUG(SC_GENERAL, 5, "Setting up registry handle");
    sec_rgy_bind_auth_info_t auth{};
    if (auth_access) {
        auth.info_type = sec_rgy_bind_auth_dce;
        auth.tagged_union.dce_info.authn_level = 5;
        auth.tagged_union.dce_info.authn_svc = rpc_c_authn_default;
        auth.tagged_union.dce_info.authz_svc = rpc_c_authz_dce;
        auth.tagged_union.dce_info.identity = nss_dcesrv_login_handle;
    } else {
        auth.info_type = sec_rgy_bind_auth_none;
    }
    sec_rgy_handle_t h = nullptr;
    error_status_t st;
    sec_rgy_site_bind_query(reinterpret_cast<unsigned_char_p_t>(g_default_cell.data()), &auth, &h, &st);
    NSS_DEBUG(SC_GENERAL, 5, "sec_rgy_site_bind_query: 0x%08x", st);
    if (st == error_status_ok) {
        // A successful bind call is not taken as proof that the registry answers; reading its
        // properties tests that. The result replaces st, so the check after this block covers both
        // steps.
        sec_rgy_properties_t props;
        sec_rgy_properties_get_info(h, &props, &st);
        NSS_DEBUG(SC_GENERAL, 5, "Testing registry handle: 0x%08x", st);
        if (st != error_status_ok) {
            error_status_t ignored;
            // The handle is dropped here because nothing else refers to it; otherwise each failed
            // try would leave one behind.
            sec_rgy_site_close(h, &ignored);
        }
    }
    // Whatever went wrong, callers see one status. Nothing has been stored, so the next call binds
    // again.
    if (st != error_status_ok) {
        *status = sec_rgy_server_unavailable;
        return nullptr;
    }
    NSS_DEBUG(SC_GENERAL, 5, "Returning registry handle");
    // Stored only after the test, so a handle that other threads find here has worked at least
    // once.
    nss_dcesrv_rgy_handle = h;
    *status = error_status_ok;
    return h;
}

} // namespace nsscell
