// Sessions: a profile login kept open for the security runtime, and the vector through
// which the runtime calls the library.
#include "certlogin.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

extern "C" {

// pkinit_cms_open logs in to a profile and wraps the login and a copy of the path in a session,
// which pkinit_cms_close ends and frees. The runtime reaches these and the other operations by
// position, through an array that pkinit_cms_initialize fills; its first slots give the address of
// the mutex state defined here.
int pkinit_cms_mutex_inited = 0;
pthread_mutex_t pkinit_cms_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t pkinit_cms_mutex_once = PTHREAD_ONCE_INIT;

error_status_t pkinit_cms_open(const char *profile_path, const char *password, const char *ini_path,
                               const char *alternative_ini_path, pkinit_cms_session_t **session)
{
    if (profile_path == nullptr || password == nullptr || ini_path == nullptr || session == nullptr)
        return pkc_s_open_args;
    *session = nullptr;
    struct stat st;
    // A missing profile is reported before a login is tried with either ini file.
    if (::stat(profile_path, &st) != 0)
        return pkc_s_unknown;

    ETLoginContext login = nullptr;
    ETResult r = ETLogin(&login, profile_path, password, ini_path);
    // Any failure of the first login leads here, not just a bad ini file. The failed context is
    // released before login is reused, and r then reports the second attempt.
    if (r != ET_OK && alternative_ini_path != nullptr) {
        ETLogout(login);
        login = nullptr;
        r = ETLogin(&login, profile_path, password, alternative_ini_path);
    }
    if (r != ET_OK) {
        ETLogout(login);
        return PKC_ET(r);
    }
    // The session is meant to stay open between calls, so a login whose timeout cannot be switched
    // off is given up.
    if ((r = ETDisableTimeout(login, 1)) != ET_OK) {
        ETLogout(login);
        return PKC_ET(r);
    }
    auto *s = static_cast<pkinit_cms_session_t *>(std::malloc(sizeof(pkinit_cms_session_t)));
    char *path = ::strdup(profile_path);
    // Both allocations are tested together; free accepts the one that is null.
    if (s == nullptr || path == nullptr) {
        std::free(s);
        std::free(path);
        ETLogout(login);
        return pkc_s_no_memory;
    }
    s->profile_path = path;
    s->login = login;
    *session = s;
    return 0;
}

error_status_t pkinit_cms_close(pkinit_cms_session_t *session)
{
    if (session != nullptr) {
        ETLogout(session->login);
        std::free(session->profile_path);
        std::free(session);
    }
    return 0;
}

error_status_t pkinit_cms_logout_ent_thread_ctx(ETLoginContext thread_login)
{
    ETLogout(thread_login);
    return 0;
}

void pkinit_cms_initialize(pkinit_cms_epv_t vector)
{
    // The slot numbers are the contract with the caller: 0 to 2 are data, 3 to 12 functions. The
    // array needs at least 13 slots, and moving an entry breaks callers that index it.
    vector[0] = &pkinit_cms_mutex_inited;
    vector[1] = &pkinit_cms_mutex;
    vector[2] = &pkinit_cms_mutex_once;
    vector[3] = reinterpret_cast<void *>(pkinit_cms_open);
    vector[4] = reinterpret_cast<void *>(pkinit_cms_close);
    vector[5] = reinterpret_cast<void *>(pkinit_cms_sign_as_req);
    vector[6] = reinterpret_cast<void *>(pkinit_cms_verify_as_req);
    vector[7] = reinterpret_cast<void *>(pkinit_cms_sign_enc_as_rep);
    vector[8] = reinterpret_cast<void *>(pkinit_cms_ver_dec_as_rep);
    vector[9] = reinterpret_cast<void *>(pkinit_cms_extract_cert);
    vector[10] = reinterpret_cast<void *>(pkinit_cms_get_secd_data);
    vector[11] = reinterpret_cast<void *>(pkinit_cms_get_user_data);
    vector[12] = reinterpret_cast<void *>(pkinit_cms_logout_ent_thread_ctx);
}

} // extern "C"
