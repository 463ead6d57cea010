// dced's own services: server configurations, host data and login validation, answered
// from the cell store, and the endpoint mapper that other hosts ask.
#include "services.h"

#include <dce/dced_server.h>

namespace {

daemon_standin::service_registrar srvrconf{"dced", dced_server_if(dced_e_service_type_srvrconf), nullptr};
daemon_standin::service_registrar hostdata{"dced", dced_server_if(dced_e_service_type_hostdata), nullptr};
daemon_standin::service_registrar secval{"dced", dced_server_if(dced_e_service_type_secval), nullptr};
daemon_standin::service_registrar endpoint_mapper{"dced", rpc_ep_server_if(), nullptr};

} // namespace
