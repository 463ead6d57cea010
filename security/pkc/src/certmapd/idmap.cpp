// The toolkit session of certmapd and the mapping itself: certificate -> subject ->
// directory entry -> its "dcePrincipal".
#include "certmapd.h"

#include "../common/pkc_data.h"
#include "common/rpc_caller.h"

#include <dce/dce_cf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace certmapd {

namespace {

// certmapd's reader of .pkc_data: 0, or 91, 96, 97, 98, 99 (cannot open)
int read_pkc_data(char **ini, char **profile, char **password)
{
    *ini = *profile = *password = nullptr;
    // A failed open leaves its reason in errno, so the message is sent before any other call can
    // change it.
    std::FILE *f = pkc::open_pkc_data(pkc::pkc_data_path());
    if (f == nullptr) {
        message_number(svc_c_sev_error, idm_s_pkc_data, errno);
        return 99;
    }
    // The array order is the order of the lines in the file: settings, profile, password.
    char **lines[3] = {ini, profile, password};
    int r = pkc::line_ok;
    // Reading stops at the first line that fails, so the pointers after it stay null. A missing
    // line or lack of memory gives no message here, only the code returned.
    for (auto *line : lines)
        if ((r = pkc::read_line(f, line)) != pkc::line_ok) {
            if (r == pkc::line_read_error)
                message_number(svc_c_sev_error, idm_s_pkc_data, errno);
            break;
        }
    std::fclose(f);
    // The result is all or nothing. If the file has two lines, the third read gives 97, the two
    // strings already read are freed, and the caller gets 97 with three null pointers.
    if (r != pkc::line_ok) {
        std::free(*ini);
        std::free(*profile);
        pkc::free_secret(*password);
        *ini = *profile = *password = nullptr;
    }
    return r;
}

} // namespace

// Sets up the long-lived toolkit session: reads the three settings, notes the client type, logs
// in, then takes the thread login context from which idmap_lookup makes a login for each request.
// It has to finish before the server listens. Returns 0 or a message id that text_of can turn into
// words.
unsigned32 idmap_open()
{
    char *ini = nullptr, *profile = nullptr, *password = nullptr;
    if (read_pkc_data(&ini, &profile, &password) != 0) {
        message_number(svc_c_sev_error, idm_s_pkc_data, errno);
        return idm_s_pkc_data;
    }
    int type = 0;
    // Without X500mode, idmap_lookup answers idm_s_no_directory for a certificate it could load
    // and read. A failed query leaves the mode as it was.
    if (ETQueryClientType(ini, &type) == ET_OK && type == 3)
        state.X500mode = true;
    VLOG("Logging into entrust");
    unsigned32 status = 0;
    ETResult r = ETLogin(&state.ctx, profile, password, ini);
    // A result other than ET_OK can be a mere warning. It is logged and the session is kept;
    // otherwise the context is dropped and the login counts as failed.
    if (r != ET_OK) {
        log_line("%s", ETEntLogToString(r));
        if (!ETQueryEntLogWarning(r)) {
            ETLogout(state.ctx);
            state.ctx = nullptr;
            status = idm_s_login_failed;
        }
    }
    // The status test comes first so that these calls are not made on a context that was just
    // logged out and cleared.
    if (status == 0 &&
        (ETDisableTimeout(state.ctx, 1) != ET_OK || ETGetThreadLoginContext(state.ctx, &state.thrCtx) != ET_OK)) {
        ETLogout(state.ctx);
        state.ctx = nullptr;
        status = idm_s_login_failed;
    }
    if (status != 0)
        message(svc_c_sev_error, idm_s_login_failed);
    // Success and login failure both pass here, so the strings are released either way and the
    // password is wiped.
    std::free(ini);
    std::free(profile);
    pkc::free_secret(password);
    return status;
}

// Does nothing when no session is held, so idms_cleanup can call it after a setup that failed
// before idmap_open. The directory is disconnected while the login still exists.
void idmap_close()
{
    if (state.ctx != nullptr) {
        ETDisconnectDirectory(state.ctx);
        ETLogout(state.ctx);
        state.ctx = nullptr;
        state.thrCtx = nullptr;
    }
}

// Runs one request on its own login. A status of 0 with an empty principal means that the search
// succeeded but no attribute value could be read from its result.
void idmap_lookup(const idms_cert_t *cert, idl_char *principal, error_status_t *status)
{
    *status = 0;
    principal[0] = 0;
    // The toolkit works on a private copy, which leaves the caller's const bytes untouched. A
    // failed allocation becomes a status, so the exception does not escape through the C entry
    // point.
    std::vector<idl_byte> copy;
    try {
        copy.assign(cert->data, cert->data + cert->length);
    } catch (const std::bad_alloc &) {
        *status = 0x173ca001;
        return;
    }
    // Requests run on several threads, so each derives a login of its own from the shared thrCtx.
    // If that fails there is nothing to release, hence the early return.
    ETLoginContext call = nullptr;
    ETResult r = ETThreadLogin(state.thrCtx, &call);
    if (r != ET_OK) {
        log_line("%s", ETEntLogToString(r));
        *status = idm_s_login_failed;
        return;
    }
    // The buffer only points into copy, which must therefore outlive the load.
    ETBuffer der{static_cast<uint32_t>(copy.size()), copy.data()};
    char subject[1024];
    ETCertificate loaded = nullptr;
    // Each step of the chain runs only if the one before it succeeded, and the branch that fails
    // sets the status. All of them meet at the release of the certificate and login at the end.
    if ((r = ETLoadCertificate(call, &der, 0)) != ET_OK) {
        log_line("%s", ETEntLogToString(r));
        *status = idm_s_load_cert;
    } else if (ETGetCertificate(call, &loaded) != ET_OK || ETGetCertSubject(loaded, subject, sizeof subject) != ET_OK) {
        message(svc_c_sev_error, idm_s_cert_subject);
        *status = idm_s_subject;
    } else if (!state.X500mode) {
        *status = idm_s_no_directory;
    } else {
        ETResetNameList(call, 0);
        const char *attributes[] = {principal_tag, nullptr};
        // Up to ten calls may run at once, and this mutex lets one directory search through at a
        // time. The value is read after the unlock, through this request's own login.
        if (pthread_mutex_lock(&state.cond_mutex) != 0) {
            VLOG("pthread_mutex_lock failed\n");
            *status = idm_s_login_failed;
        } else {
            if (ETDirectorySearch(call, search_filter, subject, attributes, 0, 0) != ET_OK)
                *status = idm_s_search;
            // A failed unlock replaces the status of the search, even a successful one.
            if (pthread_mutex_unlock(&state.cond_mutex) != 0) {
                VLOG("pthread_mutex_unlock failed");
                *status = idm_s_login_failed;
            }
        }
        if (*status == 0) {
            char value[1024];
            if (ETGetAttributeValue(call, 0, 0, 0, 0, value, sizeof value) == ET_OK) {
                std::memcpy(principal, value, std::strlen(value) + 1);
                VLOG("DN = %s => %s", subject, value);
            }
        }
    }
    ETFreeCertificate(loaded);
    ETLogout(call);
}

// Any doubt counts as a refusal: a caller without an authenticated name or an unknown cell name
// gives false.
bool caller_is_security_service(handle_t caller)
{
    std::string name = dcehost::authenticated_caller_name(caller);
    if (name.empty())
        return false;
    char *cell = nullptr;
    unsigned32 st;
    dce_cf_get_cell_name(&cell, &st);
    if (st != 0)
        return false;
    // The match is on the whole name. For a cell "/.../c" the wanted name is "/.../c/" followed by
    // security_service, so the same principal in another cell is refused.
    std::string wanted = std::string(cell) + "/" + security_service;
    std::free(cell);
    return wanted == name;
}

} // namespace certmapd

// The server stub reaches this function through its default entry point vector. It checks the
// caller before the certificate is looked at, then leaves the work to idmap_lookup.
extern "C" void rsec_idms_x509_to_user(handle_t caller, idms_cert_t *cert, idl_char *principal, error_status_t *status)
{
    using namespace certmapd;
    *status = 0;
    // Both outputs are set first, so a refused caller gets an empty name.
    principal[0] = 0;
    VLOG("rsec_idms called");
    // only the security service may learn whose certificate is whose
    if (!caller_is_security_service(caller)) {
        message(svc_c_sev_warning, idm_s_unauthorized);
        *status = idm_s_unauthorized;
        return;
    }
    idmap_lookup(cert, principal, status);
}
