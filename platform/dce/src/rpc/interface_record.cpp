// The interface records the stubs describe their interfaces with.
#include <dce/rpc_stub.h>

namespace dce::rpc {

// Builds an interface record by value from a stub's constants, starting from a zeroed record.
rpc_if_rep_t interface_record(const char *uuid, unsigned16 major, unsigned16 opcount, const char *name,
                              const rpc_ss_server_op_t *server_ops, rpc_mgr_epv_t manager_epv)
{
    rpc_if_rep_t i{};
    i.ifspec_vers = 1;
    i.opcount = opcount;
    // The low 16 bits of vers hold the major version and the high 16 the minor, so major 1 stored
    // alone reads back as 1.0.
    i.vers = major;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(uuid), &i.id, &st);
    i.name = name;
    i.server_ops = server_ops;
    i.manager_epv = manager_epv;
    return i;
}

} // namespace dce::rpc
