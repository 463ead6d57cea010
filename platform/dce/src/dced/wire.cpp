// The records the dced services exchange, and their interface identities.
#include "dced/wire.h"

namespace dced_wire {

namespace {

using dce::rpc::reader;
using dce::rpc::writer;

} // namespace

// Both client_if and the server's with_ops take the identity from here, which keeps the two sides
// matched; a changed uuid or version must reach both.
rpc_if_rep_t interface_rep(dced_service_type_t service)
{
    switch (service) {
    case dced_e_service_type_srvrconf:
        return dce::rpc::interface_record("26c5fc11-0c80-4737-8a56-7828e0a8e0df", 1, 3, "dced srvrconf");
    case dced_e_service_type_hostdata:
        return dce::rpc::interface_record("0d6eb376-0ae3-40dd-9ae4-56249ab67980", 1, 3, "dced hostdata");
    case dced_e_service_type_secval:
        return dce::rpc::interface_record("8c3959f8-b61f-429f-af62-e96fd3d9ce2e", 1, 1, "dced secval");
    }
    // An unknown service gives a zeroed record, not an error.
    return {};
}

// Hands out addresses of its own static records, separate from those of dced_server_if, so no
// server table is attached to what clients call through.
rpc_if_handle_t client_if(dced_service_type_t service)
{
    static rpc_if_rep_t srvrconf = interface_rep(dced_e_service_type_srvrconf);
    static rpc_if_rep_t hostdata = interface_rep(dced_e_service_type_hostdata);
    static rpc_if_rep_t secval = interface_rep(dced_e_service_type_secval);
    switch (service) {
    case dced_e_service_type_srvrconf:
        return &srvrconf;
    case dced_e_service_type_hostdata:
        return &hostdata;
    case dced_e_service_type_secval:
        return &secval;
    }
    return nullptr;
}

// Count first, then the fields of each entry in the order get_entries reads them; change both
// together.
void put_entries(writer &w, const std::vector<entry> &list)
{
    w.u32(static_cast<std::uint32_t>(list.size()));
    for (const auto &e : list) {
        w.uuid(e.id);
        w.string(e.name);
        w.string(e.description);
    }
}

bool get_entries(reader &r, std::vector<entry> &list)
{
    std::uint32_t n;
    // The bound is tested before resize, so a count from the wire can allocate at most 4096
    // entries.
    if (!r.u32(n) || n > max_count)
        return false;
    list.resize(n);
    // A failure part way leaves list resized and partly filled, so its content counts only when
    // true is returned.
    for (auto &e : list)
        if (!r.uuid(e.id) || !r.string(e.name, max_text) || !r.string(e.description, max_text))
            return false;
    return true;
}

void put_server(writer &w, const server &s)
{
    w.uuid(s.id);
    w.string(s.name);
    w.string(s.entryname);
    w.string(s.program);
    // Writes the argument count and then the strings, the layout get_server reads back by hand.
    put_lines(w, s.args);
    w.u32(s.uid);
    w.u32(s.gid);
}

bool get_server(reader &r, server &s)
{
    std::uint32_t n;
    // Evaluation stops at the first failed read, so n is compared only once it has been read.
    if (!r.uuid(s.id) || !r.string(s.name, max_text) || !r.string(s.entryname, max_text) ||
        !r.string(s.program, max_text) || !r.u32(n) || n > max_count)
        return false;
    s.args.resize(n);
    // Arguments are limited to max_text, 1024, which is why get_lines with its 4096 limit is not
    // used here.
    for (auto &a : s.args)
        if (!r.string(a, max_text))
            return false;
    // Bytes after gid are not looked at; checking for the end is left to whoever owns the reader.
    return r.u32(s.uid) && r.u32(s.gid);
}

void put_lines(writer &w, const std::vector<std::string> &lines)
{
    w.u32(static_cast<std::uint32_t>(lines.size()));
    for (const auto &l : lines)
        w.string(l);
}

// Uses the count rule of get_entries, but with the longer max_line limit per string.
bool get_lines(reader &r, std::vector<std::string> &lines)
{
    std::uint32_t n;
    if (!r.u32(n) || n > max_count)
        return false;
    lines.resize(n);
    for (auto &l : lines)
        if (!r.string(l, max_line))
            return false;
    return true;
}

} // namespace dced_wire
