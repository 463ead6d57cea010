/* The CDS control interfaces DNScpServer (the CDS server, cdsd) and DNScpClerk (the
 * clerk, served by the advertiser): one operation each, operation 0, which carries a
 * show command. Client and server stubs share the records and their encoding below.
 *
 * Commands:  130 show server   131 show clerk   132 show cached clearinghouses (clerk)
 *            144 show clearinghouse (server)
 * The request record names one attribute (in) and carries its value back (out). The
 * list carries, in, the entity to show (144: the clearinghouse's full name) and, out,
 * the answer: the server's clearinghouses (130 with attribute 21), the cached
 * clearinghouses with their attributes (132), or the clearinghouse's attributes (144,
 * in the first entry). A server status of CDS_SUCCESS means the command was carried out. */
#ifndef DCE_DNSCP_H
#define DCE_DNSCP_H

#include <dce/rpc_stub.h>
#include <dce/utc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dnscp {

enum command : unsigned32 {
    show_server = 130,
    show_clerk = 131,
    show_cached_clearinghouses = 132,
    show_clearinghouse = 144,
};

/* Attribute codes with a meaning of their own; the others are counters. */
constexpr std::uint32_t attr_creation_time = 0;   /* server, clerk */
constexpr std::uint32_t attr_max_skew = 6;        /* server: 100 ns units in number[0] */
constexpr std::uint32_t attr_clearinghouses = 21; /* server: the list of its clearinghouses */
constexpr std::uint32_t attr_cached_up_time = 2;  /* a cached clearinghouse's creation time */

enum value_type : std::uint8_t {
    vt_none = 0,      /* the attribute has no value (not known to the server) */
    vt_number = 1,    /* number[0] */
    vt_time = 2,      /* time */
    vt_counter64 = 24 /* number[0] most significant word, number[1] least significant */
};

struct attr {
    std::uint32_t code;
    std::uint8_t type;
    std::uint8_t reserved[3];
    std::uint32_t number[2];
    utc_t time;
};
static_assert(sizeof(utc_t) == 16, "a DCE time is 16 octets");
static_assert(sizeof(attr) == 32, "attribute record layout");

/* A clearinghouse (or any entity) with the attributes shown for it. */
struct entity {
    std::string name; /* full name, at most name_max octets */
    std::vector<attr> attrs;
};

constexpr std::size_t name_max = 1024;
constexpr std::size_t list_max = 256; /* entities in one list */
constexpr std::size_t attrs_max = 64; /* attributes of one entity */

const char *const server_if_text = "4885772c-c6d3-11ca-84c6-08002b1c8f1f,1.0";
const char *const clerk_if_text = "6c8620b9-c6d3-11ca-bb96-08002b1c8f1f,1.0";

/* The interface records: client stubs pass null ops and epv. */
rpc_if_rep_t server_interface(const rpc_ss_server_op_t *ops, rpc_mgr_epv_t epv);
rpc_if_rep_t clerk_interface(const rpc_ss_server_op_t *ops, rpc_mgr_epv_t epv);

/* Operation 0 on the wire.
 * request: command u32, user id u32, optional attr, optional list, optional second list
 * reply:   optional attr, optional list, optional second list, server status u32
 * An optional part is a presence octet (0 or 1) and, when present, the part. */
struct call_body {
    unsigned32 command = 0;
    unsigned32 user = 0;
    bool has_attr = false;
    attr request{};
    bool has_list = false;
    std::vector<entity> list;
    bool has_list2 = false;
    std::vector<entity> list2;
    unsigned32 status = 0; /* reply only */
};

void put_request(dce::rpc::writer &w, const call_body &b);
bool get_request(dce::rpc::reader &r, call_body &b);
void put_reply(dce::rpc::writer &w, const call_body &b);
bool get_reply(dce::rpc::reader &r, call_body &b);

} // namespace dnscp

#endif
