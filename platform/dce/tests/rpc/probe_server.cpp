// A server of the probe interface for the runtime's two-process tests.
//   probe_server <udp|tcp|both> <max-calls> [register]
// Prints its string bindings, one a line, then "ready"; serves until SIGTERM.
#include "probe_if.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked before this program starts its own thread, because a new thread inherits the mask. A
    // signal then stays pending until sigwait takes it, instead of ending the process by default
    // action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    unsigned32 st;
    std::string which = argv[1];
    if (which == "udp" || which == "both")
        rpc_server_use_protseq((unsigned_char_p_t) "ncadg_ip_udp", 0, &st);
    if (which == "tcp" || which == "both")
        rpc_server_use_protseq((unsigned_char_p_t) "ncacn_ip_tcp", 0, &st);
    if (st != rpc_s_ok)
        return 1;
    rpc_server_register_if(&probe::ifspec_v1_2, nullptr, nullptr, &st);
    rpc_server_register_auth_info((unsigned_char_p_t) "probe/server", rpc_c_authn_dce_secret, nullptr, nullptr, &st);
    rpc_binding_vector_p_t vec;
    rpc_server_inq_bindings(&vec, &st);
    if (st != rpc_s_ok)
        return 1;
    for (unsigned i = 0; i < vec->count; ++i) {
        unsigned_char_p_t s;
        rpc_binding_to_string_binding(vec->binding_h[i], &s, &st);
        std::printf("%s\n", s);
        rpc_string_free(&s, &st);
    }
    if (argc > 3 && std::strcmp(argv[3], "register") == 0) {
        rpc_ep_register(&probe::ifspec_v1_2, vec, nullptr, (unsigned_char_p_t) "probe", &st);
        if (st != rpc_s_ok)
            return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is fully buffered, so without the flush a parent waiting for "ready" would
    // wait on while the server sits in listen.
    std::fflush(stdout);
    // Turns the signal into an orderly stop: sigwait returns, the stop request ends
    // rpc_server_listen on the main thread, and the cleanup after it runs. The set is captured by
    // value because the thread is detached.
    std::thread([set] {
        int sig;
        sigwait(&set, &sig);
        unsigned32 s;
        rpc_mgmt_stop_server_listening(nullptr, &s);
    }).detach();
    rpc_server_listen(static_cast<unsigned32>(std::atoi(argv[2])), &st);
    // Withdraws the same bindings that were registered, so it has to come before the vector is
    // freed.
    if (argc > 3 && std::strcmp(argv[3], "register") == 0)
        rpc_ep_unregister(&probe::ifspec_v1_2, vec, nullptr, &st);
    rpc_binding_vector_free(&vec, &st);
    return 0;
}
