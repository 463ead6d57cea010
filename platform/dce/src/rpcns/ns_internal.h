// Shared pieces of the name service: entry names, the store, attribute values and
// inquiry contexts.
#pragma once

#include <cell/namespace.h>
#include <dce/rpcns.h>

#include "handles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dce::ns {

// attribute names and class values
inline const char *const attr_class = "CDS_Class";
inline const char *const attr_class_version = "RPC_ClassVersion";
inline const char *const attr_towers = "CDS_Towers";
inline const char *const attr_objects = "RPC_ObjectUUIDs";
inline const char *const attr_group = "RPC_Group";
inline const char *const attr_profile = "RPC_Profile";
inline const char *const attr_link_target = "CDS_LinkTarget";
inline const char *const class_entry = "RPC_Entry";
inline const char *const class_group = "RPC_Group";
inline const char *const class_profile = "RPC_Profile";

// the local cell's full name ("/.../<cell>"), "" when unknown
std::string cell_name();
// A caller's entry name in the cell-relative form "/.:/..." (see <dce/rpcns.h>); the
// status is rpc_s_ok, rpc_s_incomplete_name, rpc_s_unsupported_name_syntax or, for a
// name in another cell, rpc_s_entry_not_found. known_cell: the cell's name as the caller
// has it already (else it is read from the configuration).
unsigned32 canonical(unsigned32 syntax, const unsigned char *name, std::string &out,
                     const std::string *known_cell = nullptr);
// "/.:/a" -> "/.../<cell>/a" (unchanged when the cell is unknown)
std::string full_name(const std::string &canon, const std::string *known_cell = nullptr);

// Opens the installation's store; null with rpc_s_name_service_unavailable. Writers
// create it when missing; readers get rpc_s_entry_not_found when there is none.
std::unique_ptr<cell::Store> open_store(bool write, unsigned32 &status);

// Replaces soft links among the name's leading components by their targets (at most
// 16 hops); rpc_s_entry_not_found for a cycle or a link without a usable target.
unsigned32 through_links(cell::Store &s, std::string &name);
// Finds the entry, following soft links inside the name and at its end (at most 16
// hops in each).
unsigned32 resolve(cell::Store &s, std::string &name, cell::NsEntry &e);

// RPC_Profile values
struct ProfileElt {
    rpc_if_id_t if_id{};
    unsigned priority = 0;
    std::string annotation;
    std::string member; // as stored (full name)
};
std::string encode_profile(const ProfileElt &e);
bool decode_profile(const std::string &v, ProfileElt &e);
// RPC_ObjectUUIDs values: 16 octets, network order
std::string encode_uuid(const uuid_t &u);
bool decode_uuid(const std::string &v, uuid_t &u);
// RPC_Group values: the member's name text
bool decode_member(const std::string &v, std::string &member);

// Marks an object entry as the given RPC class when it has no class yet.
unsigned32 mark_rpc(cell::Store &s, const std::string &name, const char *cls);
// Creates the object entry for an RPC class when missing; rpc_s_not_rpc_entry when
// the name is a directory, link or clearinghouse.
unsigned32 make_rpc_entry(cell::Store &s, const std::string &name, const char *cls);

char *dup_text(const std::string &t);
bool is_nil(const uuid_t &u);

} // namespace dce::ns

// One context for every inquiry kind: the values are read when it begins.
struct rpc_ns_inq_rep_s {
    dce::handles::counted<dce::handles::ns_context> counted;
    static constexpr std::uint32_t live = 0x4e53494e;
    std::uint32_t magic = live;
    int kind = 0;                   // 1 members, 2 objects, 3 profile elements, 4 lookup, 5 import
    std::vector<std::string> texts; // members, or string bindings
    std::vector<uuid_t> objects;
    std::vector<std::pair<bool, dce::ns::ProfileElt>> elts; // false: malformed value
    std::vector<bool> bad;                                  // per text: malformed value
    std::size_t pos = 0;
    unsigned32 max_count = rpc_c_binding_max_count_default;
};

namespace dce::ns {
rpc_ns_handle_t new_context(int kind);
bool valid_context(rpc_ns_handle_t h, int kind);
void free_context(rpc_ns_handle_t *h, unsigned32 *status);
} // namespace dce::ns
