// What the stand-in dced and its callers say to each other: one RPC interface per
// service (version 1.0), reached at dced's well-known endpoint.
//
//   srvrconf and hostdata:
//     0 list     ()                        -> u32 n, n x (uuid id, string name, string description)
//     1 inq_id   (string name)             -> uuid id
//   srvrconf:
//     2 read     (uuid id)                 -> server: uuid id, string name, string entryname,
//                                             string program, u32 argc, argc x string,
//                                             u32 uid, u32 gid
//   hostdata:
//     2 read     (uuid entry, uuid attr, bytes login)
//                                          -> u32 n, n x string (the entry's lines)
//       login: the caller's exported login context, empty when unauthenticated
//   secval:
//     0 status   ()                        -> u32 active (0 or 1)
//
// Failures travel as the call's status. Every count and length is bounded below;
// anything past the last field is refused.
#pragma once

#include <dce/dced.h>
#include <dce/rpc_stub.h>

#include <string>
#include <vector>

namespace dced_wire {

constexpr unsigned32 op_list = 0, op_inq_id = 1, op_read = 2;
constexpr unsigned32 op_secval_status = 0;

constexpr std::size_t max_text = 1024;    // a name, entry name, program or argument
constexpr std::size_t max_line = 4096;    // a host data line
constexpr std::uint32_t max_count = 4096; // entries of a list, arguments, lines
constexpr std::size_t max_login = 4096;   // an exported login context

// The identity of a service's interface (no server stubs)
rpc_if_rep_t interface_rep(dced_service_type_t service);
// ... and the one clients call through
rpc_if_handle_t client_if(dced_service_type_t service);

struct entry {
    uuid_t id;
    std::string name, description;
};

struct server {
    uuid_t id;
    std::string name, entryname, program;
    std::vector<std::string> args;
    std::uint32_t uid = 0, gid = 0;
};

void put_entries(dce::rpc::writer &w, const std::vector<entry> &list);
[[nodiscard]] bool get_entries(dce::rpc::reader &r, std::vector<entry> &list);
void put_server(dce::rpc::writer &w, const server &s);
[[nodiscard]] bool get_server(dce::rpc::reader &r, server &s);
void put_lines(dce::rpc::writer &w, const std::vector<std::string> &lines);
[[nodiscard]] bool get_lines(dce::rpc::reader &r, std::vector<std::string> &lines);

} // namespace dced_wire
