// certmapd: the identity mapping server. What its sources share: the process state,
// the log and the serviceability messages, the toolkit session, set-up and clean-up.
#ifndef PKC_SRC_CERTMAPD_CERTMAPD_H
#define PKC_SRC_CERTMAPD_CERTMAPD_H

#include <pkc/idms_if.h>
#include <pki/et_toolkit.h>

#include <dce/dce_svc.h>
#include <dce/rpc.h>
#include <dce/sec_login.h>

#include <pthread.h>

#include <cstdio>
#include <string>

namespace certmapd {

// status codes and message ids (component "idm")
enum : unsigned32 {
    idm_s_svc_main = 0x13284001,
    idm_s_detach = 0x13284006,
    idm_s_stop_listening = 0x13284007,
    idm_s_get_expiration = 0x1328400a,
    idm_s_refreshing = 0x1328400b,
    idm_s_refresh = 0x1328400c,
    idm_s_validate = 0x1328400e,
    idm_s_certify_again = 0x1328400f,
    idm_s_key_mgmt = 0x13284010,
    idm_s_unexporting = 0x13284011,
    idm_s_unexport = 0x13284012,
    idm_s_unregistering_eps = 0x13284013,
    idm_s_unregister_eps = 0x13284014,
    idm_s_free_vector = 0x13284015,
    idm_s_unregistering_if = 0x13284016,
    idm_s_unregister_if = 0x13284017,
    idm_s_purging = 0x13284018,
    idm_s_purge = 0x13284019,
    idm_s_closing_log = 0x1328401b,
    idm_s_unauthorized = 0x1328401d,
    idm_s_login_failed = 0x1328401e,
    idm_s_certify = 0x1328401f,
    idm_s_set_context = 0x13284020,
    idm_s_protseqs = 0x13284021,
    idm_s_bindings = 0x13284022,
    idm_s_register_if = 0x13284023,
    idm_s_export = 0x13284024,
    idm_s_ep_register = 0x13284025,
    idm_s_auth_info = 0x13284026,
    idm_s_usage = 0x13284027,
    idm_s_cert_subject = 0x13284029,
    idm_s_open = 0x1328402a,
    idm_s_key_thread = 0x1328402b,
    idm_s_refresh_thread = 0x1328402c,
    idm_s_signal_thread = 0x1328402d,
    idm_s_host_name = 0x1328402e,
    idm_s_group_add = 0x13284030,
    idm_s_chdir = 0x13284031,
    idm_s_revalidate = 0x13284033,
    idm_s_subject = 0x13284034,
    idm_s_search = 0x13284035,
    idm_s_load_cert = 0x13284036,
    idm_s_setup_identity = 0x13284037,
    idm_s_pkc_data = 0x13284039,
    idm_s_no_directory = 0x1328403a,
};

// The process state.
struct State {
    std::string progname = "certmapd";
    bool verbose = false;
    bool debug_mode = false;
    std::string principal;
    sec_login_handle_t login = nullptr;
    rpc_binding_vector_p_t bindings = nullptr;
    std::string cds_path;
    bool exported = false;
    bool registered = false;
    std::FILE *log = nullptr;
    ETLoginContext ctx = nullptr;
    ETThreadLoginContext thrCtx = nullptr;
    bool X500mode = false;
    pthread_mutex_t cond_mutex = PTHREAD_MUTEX_INITIALIZER;
    dce_svc_handle_t svc = nullptr;
};
extern State state;

// The fixed places, under the installation (DCELOCAL).
std::string work_directory(); // var/security/adm/certmapd
std::string key_table();      // krb5/certmapd
constexpr const char *principal_tag = "dcePrincipal";
constexpr const char *search_filter = "objectclass=*";
constexpr const char *export_prefix = "/.:/subsys/dce/idms/";
constexpr const char *export_group = "/.:/idms";
constexpr const char *annotation = "idms - rsec_idms interface";
constexpr unsigned sixty_minutes = 3600;
// the security service's principal, the one caller the mapping answers
constexpr const char *security_service = "dce-rgy";

// messages: registers the component and defines the table; false on a failure, which
// has been written to standard error
bool register_messages();
void unregister_messages();
// a serviceability message of severity svc_c_sev_error, _warning or _notice
void message(unsigned32 severity, unsigned32 id);
void message_text(unsigned32 severity, unsigned32 id, const char *text);
void message_number(unsigned32 severity, unsigned32 id, int number);
// the built-in text of a message
std::string text_of(unsigned32 id);
// "<program> <date time> - <text>" to the log (standard output with -d)
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// a log line only with -v
#define VLOG(...)                                                                                                      \
    do {                                                                                                               \
        if (certmapd::state.verbose)                                                                                   \
            certmapd::log_line(__VA_ARGS__);                                                                           \
    } while (0)

// The toolkit session (idmap.cpp).
unsigned32 idmap_open();
void idmap_lookup(const idms_cert_t *cert, idl_char *principal, error_status_t *status);
void idmap_close();
// the caller of an RPC is the security service (an authenticated login of its principal)
bool caller_is_security_service(handle_t caller);

// Set-up, threads and clean-up (server.cpp).
void idms_setup();
void idms_cleanup();
bool start_threads();
void block_stop_signals();
// seconds the refresh thread sleeps before refreshing an identity with `left` seconds to live
long refresh_sleep(long left);

} // namespace certmapd

#endif
