// Bodies of dced calls come from the network: each reader of the wire format must
// refuse or read any body without reading past it.
#include "dced/wire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        dce::rpc::reader r(data, size);
        std::vector<dced_wire::entry> entries;
        (void)dced_wire::get_entries(r, entries);
    }
    {
        dce::rpc::reader r(data, size);
        dced_wire::server s;
        (void)dced_wire::get_server(r, s);
    }
    {
        dce::rpc::reader r(data, size);
        std::vector<std::string> lines;
        (void)dced_wire::get_lines(r, lines);
    }
    return 0;
}
