// What each stand-in daemon offers: the interfaces (with their objects) it registers in
// the endpoint map, and the servers of control interfaces that answer calls.
//
// A later part adds a daemon's control interface from its own source file here:
//   static daemon_standin::service_registrar r{"dtsd", &time_control_v2_0_s_ifspec, nullptr};
// The daemon registers it with the runtime and the endpoint map at start-up.
#pragma once

#include <dce/rpc.h>

#include <string>
#include <vector>

namespace daemon_standin {

struct advertised {
    const char *if_text; // "<uuid>,<major>.<minor>"
    const char *object;  // object UUID text or nullptr
    const char *annotation;
};

struct daemon_kind {
    const char *name;
    std::vector<advertised> interfaces;
    const char *well_known_endpoint; // nullptr: ephemeral ports
};

// The daemons the stand-in can be; nullptr for an unknown name.
const daemon_kind *find_daemon(const std::string &name);

struct service {
    std::string daemon;
    rpc_if_handle_t ifspec;
    rpc_mgr_epv_t epv;
};

std::vector<service> &services();

struct service_registrar {
    service_registrar(const char *daemon, rpc_if_handle_t ifspec, rpc_mgr_epv_t epv)
    {
        services().push_back({daemon, ifspec, epv});
    }
};

} // namespace daemon_standin
