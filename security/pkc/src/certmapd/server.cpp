// certmapd as a DCE server: its identity from the key table, its bindings in the
// endpoint map and the namespace, the background threads, and the clean-up.
#include "certmapd.h"

#include <dce/dce_cf.h>
#include <dce/dce_clock.h>
#include <dce/dce_error.h>
#include <dce/dce_paths.h>
#include <dce/sec_key_mgmt.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace certmapd {

namespace {

// The DCE calls take non-const unsigned strings. The pointer belongs to s and is valid only as
// long as s is; a temporary built in an argument list lasts until that call returns.
unsigned_char_p_t uc(const std::string &s)
{
    return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s.c_str()));
}

std::string status_text(error_status_t st)
{
    unsigned char text[dce_c_error_string_len];
    int ignored;
    dce_error_inq_text(st, text, &ignored);
    return reinterpret_cast<char *>(text);
}

// Reports first and cleans up second, because idms_cleanup unregisters the messages and closes the
// log. It never returns, so idms_setup can go on after each check without an else.
[[noreturn]] void setup_failed(unsigned32 id, error_status_t st)
{
    message(svc_c_sev_error, id);
    VLOG("%s", status_text(st).c_str());
    idms_cleanup();
    std::exit(1);
}

// stops listening; the main thread then cleans up
void terminate_server()
{
    unsigned32 st;
    // The null binding means this server itself. rpc_server_listen then returns in the main
    // thread, which does the clean-up.
    rpc_mgmt_stop_server_listening(nullptr, &st);
    if (st != rpc_s_ok)
        message(svc_c_sev_error, idm_s_stop_listening);
    // Ends the calling thread, so the loops that call this function never continue past it.
    pthread_exit(nullptr);
}

// Keeps the server's login context alive: it waits until shortly before expiry, then refreshes,
// validates and certifies it. A failure at any step stops the whole server.
void *idms_refresh_context(void *)
{
    for (;;) {
        signed32 expiration = 0;
        error_status_t st;
        sec_login_get_expiration(state.login, &expiration, &st);
        if (st != 0) {
            message_text(svc_c_sev_error, idm_s_get_expiration, status_text(st).c_str());
            terminate_server();
        }
        // Both times become signed before the subtraction, so a context that has already expired
        // gives a negative number, which refresh_sleep turns into no wait.
        long left = static_cast<long>(expiration) - static_cast<long>(dce_clock_time());
        long sleep = refresh_sleep(left);
        // Sleeps in pieces of at most 2073600 seconds, which is 24 days. A wait of 3000000 seconds
        // becomes 2073600 and then 926400.
        while (sleep > 0) {
            long step = sleep < 2073600 ? sleep : 2073600;
            dce_clock_sleep_seconds(static_cast<double>(step));
            sleep -= step;
        }
        if (state.verbose)
            message(svc_c_sev_notice, idm_s_refreshing);
        // A refreshed context has to be validated again before its credentials can be used, hence
        // the two calls that follow.
        sec_login_refresh_identity(state.login, &st);
        if (st != 0) {
            message_text(svc_c_sev_error, idm_s_refresh, status_text(st).c_str());
            terminate_server();
        }
        unsigned32 kvno = 0;
        boolean32 reset = 0;
        sec_login_auth_src_t src;
        // The key comes from the key table, so no one has to enter a password.
        sec_login_valid_from_keytable(state.login, rpc_c_authn_dce_secret, const_cast<char *>(key_table().c_str()), 0,
                                      &kvno, &reset, &src, &st);
        if (st != 0) {
            message_text(svc_c_sev_error, idm_s_revalidate, status_text(st).c_str());
            terminate_server();
        }
        sec_login_certify_identity(state.login, &st);
        if (st != 0) {
            message_text(svc_c_sev_error, idm_s_certify_again, status_text(st).c_str());
            terminate_server();
        }
    }
}

// sec_key_mgmt_manage_key changes the server's key before it expires and normally keeps running,
// so coming back here means trouble. The pause stops a lasting error from spinning the loop, and
// unlike a failed refresh it does not stop the server.
void *idms_manage_key(void *)
{
    for (;;) {
        error_status_t st;
        sec_key_mgmt_manage_key(rpc_c_authn_dce_secret, const_cast<char *>(key_table().c_str()), uc(state.principal),
                                &st);
        if (st != 0)
            message(svc_c_sev_error, idm_s_key_mgmt);
        dce_clock_sleep_seconds(sixty_minutes);
    }
}

// Used for both the blocked mask and the sigwait set, so the two cannot differ. A signal that was
// blocked but not waited for would stay pending without effect.
void stop_signals(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(set, sig);
}

void *idms_sigcatch(void *)
{
    // Signal dispositions belong to the process, so this covers all threads: writing to a closed
    // connection gives an error and does not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    stop_signals(&set);
    int sig = 0;
    // A nonzero result is an error and not a signal, so the wait is repeated.
    while (sigwait(&set, &sig) != 0) {
    }
    VLOG("Signal %d caught. Exiting", sig);
    terminate_server();
    return nullptr;
}

// The threads are detached because nobody joins them; those still running end with the process.
bool start(void *(*body)(void *))
{
    pthread_t t;
    if (pthread_create(&t, nullptr, body, nullptr) != 0)
        return false;
    pthread_detach(t);
    return true;
}

} // namespace

std::string work_directory() { return std::string(dcelocal_path) + "/var/security/adm/certmapd"; }

// Validation, refresh, key management and the RPC authentication info all take their key from this
// one file, so they must agree on its name.
std::string key_table() { return std::string(dcelocal_path) + "/krb5/certmapd"; }

// Wakes ten minutes before expiry, or halfway if less than twenty minutes are left. 36000 seconds
// left gives 35400, 1000 gives 500, and -10 gives a margin of -5 and so 0, never a negative sleep.
long refresh_sleep(long left)
{
    long margin = left / 2 < 600 ? left / 2 : 600;
    return left - margin > 0 ? left - margin : 0;
}

// Has to run before the first thread is created. The default action is restored first because a
// signal inherited as ignored, such as SIGHUP under nohup, could be discarded before sigwait sees
// it.
void block_stop_signals()
{
    // every thread inherits the mask, so only the signal thread's sigwait sees them
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        std::signal(sig, SIG_DFL);
    sigset_t set;
    stop_signals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Builds the server in order of need: its identity, the RPC runtime, the namespace entry, the
// endpoint map and the authentication info. Each handle or flag is stored in state as soon as its
// step succeeds, so setup_failed can undo a half-finished setup.
void idms_setup()
{
    error_status_t st;
    VLOG("dce_cf_get_host_name");
    char *host = nullptr;
    dce_cf_get_host_name(&host, &st);
    if (st != 0)
        setup_failed(idm_s_host_name, st);
    std::string host_name = host;
    std::free(host);
    state.principal = host_name + "/idms-server";

    VLOG("sec_login_setup_identity");
    if (!sec_login_setup_identity(uc(state.principal), sec_login_no_flags, &state.login, &st))
        setup_failed(idm_s_setup_identity, st);
    VLOG("sec_login_valid_from_keytable");
    unsigned32 kvno = 0;
    boolean32 reset = 0;
    sec_login_auth_src_t src;
    if (!sec_login_valid_from_keytable(state.login, rpc_c_authn_dce_secret, const_cast<char *>(key_table().c_str()), 0,
                                       &kvno, &reset, &src, &st))
        setup_failed(idm_s_validate, st);
    VLOG("sec_login_certify_identity");
    // Validation proves the key; certification checks that the credentials come from the genuine
    // security service.
    if (!sec_login_certify_identity(state.login, &st))
        setup_failed(idm_s_certify, st);
    VLOG("sec_login_set_context");
    // Makes this the process's current login context, so the namespace calls below run under the
    // server's own identity.
    sec_login_set_context(state.login, &st);
    if (st != 0)
        setup_failed(idm_s_set_context, st);

    VLOG("rpc_server_use_all_protseqs");
    rpc_server_use_all_protseqs(rpc_c_protseq_max_reqs_default, &st);
    if (st != rpc_s_ok)
        setup_failed(idm_s_protseqs, st);
    VLOG("rpc_server_inq_bindings");
    // The vector describes the protocol sequences enabled just above. The export, the endpoint
    // registration and the clean-up all use it.
    rpc_server_inq_bindings(&state.bindings, &st);
    if (st != rpc_s_ok)
        setup_failed(idm_s_bindings, st);
    VLOG("rpc_server_register_if");
    // With a null type and a null entry point vector, the runtime uses the default vector in the
    // interface record, which leads to rsec_idms_x509_to_user.
    rpc_server_register_if(idms_v1_0_s_ifspec, nullptr, nullptr, &st);
    if (st != rpc_s_ok)
        setup_failed(idm_s_register_if, st);
    state.registered = true;

    // Only the last part of the host name goes into the entry: "hosts/alpha" gives export_prefix
    // plus "alpha", while the principal above is "hosts/alpha/idms-server". A name without a slash
    // is used whole.
    std::size_t slash = host_name.rfind('/');
    state.cds_path = export_prefix + (slash == std::string::npos ? host_name : host_name.substr(slash + 1));
    VLOG("rpc_ns_binding_export");
    rpc_ns_binding_export(rpc_c_ns_syntax_default, uc(state.cds_path), idms_v1_0_s_ifspec, state.bindings, nullptr,
                          &st);
    if (st != rpc_s_ok)
        setup_failed(idm_s_export, st);
    // Set before the group call, so that a failure there still withdraws the exported entry.
    state.exported = true;
    VLOG("rpc_ns_group_mbr_add");
    rpc_ns_group_mbr_add(rpc_c_ns_syntax_default, uc(export_group), rpc_c_ns_syntax_default, uc(state.cds_path), &st);
    if (st != rpc_s_ok)
        setup_failed(idm_s_group_add, st);
    VLOG("rpc_ep_register");
    // Endpoints are chosen when the server starts, so clients depend on the endpoint map to find
    // the current ones.
    rpc_ep_register(idms_v1_0_s_ifspec, state.bindings, nullptr, uc(annotation), &st);
    if (st != rpc_s_ok)
        setup_failed(idm_s_ep_register, st);
    VLOG("rpc_server_register_auth_info");
    rpc_server_register_auth_info(uc(state.principal), rpc_c_authn_dce_secret, nullptr,
                                  const_cast<char *>(key_table().c_str()), &st);
    if (st != rpc_s_ok)
        setup_failed(idm_s_auth_info, st);
}

// Needs the login context and principal from idms_setup. On false, threads already started keep
// running, and the caller is expected to clean up and exit.
bool start_threads()
{
    VLOG("Starting manage key thread");
    if (!start(idms_manage_key)) {
        message(svc_c_sev_error, idm_s_key_thread);
        return false;
    }
    VLOG("Starting refresh context thread");
    if (!start(idms_refresh_context)) {
        message(svc_c_sev_error, idm_s_refresh_thread);
        return false;
    }
    VLOG("Starting signals thread");
    if (!start(idms_sigcatch)) {
        message(svc_c_sev_error, idm_s_signal_thread);
        return false;
    }
    return true;
}

// Undoes what state says was done, so it works after a complete setup as well as after one that
// stopped partway. Failures are reported and the rest goes on. Handles and flags are cleared, so a
// second call skips those steps.
void idms_cleanup()
{
    unsigned32 st;
    auto announce = [](unsigned32 id) {
        if (state.verbose)
            message(svc_c_sev_notice, id);
    };
    announce(idm_s_unexporting);
    // The namespace entry goes first, so that new clients stop finding the server, and while the
    // login context the call runs under still exists.
    if (state.exported) {
        rpc_ns_binding_unexport(rpc_c_ns_syntax_default, uc(state.cds_path), idms_v1_0_s_ifspec, nullptr, &st);
        if (st != rpc_s_ok)
            message(svc_c_sev_warning, idm_s_unexport);
        state.exported = false;
    }
    if (state.bindings != nullptr) {
        announce(idm_s_unregistering_eps);
        // Removing the endpoints needs the binding vector, so the vector is freed afterwards.
        rpc_ep_unregister(idms_v1_0_s_ifspec, state.bindings, nullptr, &st);
        if (st != rpc_s_ok)
            message(svc_c_sev_warning, idm_s_unregister_eps);
        rpc_binding_vector_free(&state.bindings, &st);
        if (st != rpc_s_ok)
            message(svc_c_sev_warning, idm_s_free_vector);
    }
    announce(idm_s_unregistering_if);
    if (state.registered) {
        rpc_server_unregister_if(idms_v1_0_s_ifspec, nullptr, &st);
        if (st != rpc_s_ok)
            message(svc_c_sev_warning, idm_s_unregister_if);
        state.registered = false;
    }
    if (state.login != nullptr) {
        announce(idm_s_purging);
        error_status_t est;
        sec_login_purge_context(&state.login, &est);
        if (est != 0)
            message(svc_c_sev_error, idm_s_purge);
        state.login = nullptr;
    }
    idmap_close();
    announce(idm_s_closing_log);
    // No serviceability message can be sent after this, so the closing notice comes before it. The
    // log file is closed last.
    unregister_messages();
    if (state.log != nullptr) {
        std::fclose(state.log);
        state.log = nullptr;
    }
}

} // namespace certmapd
