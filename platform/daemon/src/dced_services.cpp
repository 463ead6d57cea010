// dced's own services: server configurations, host data and login validation, answered
// from the cell store.
#include "services.h"

#include <dce/dced_server.h>

namespace {

daemon_standin::service_registrar srvrconf{"dced", dced_server_if(dced_e_service_type_srvrconf), nullptr};
daemon_standin::service_registrar hostdata{"dced", dced_server_if(dced_e_service_type_hostdata), nullptr};
daemon_standin::service_registrar secval{"dced", dced_server_if(dced_e_service_type_secval), nullptr};

} // namespace
