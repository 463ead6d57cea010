// Namespace values are stored by anybody who may write the namespace and read by every
// clerk: each decoder must refuse or read any octets without reading past them.
#include <cell/namespace_values.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string v(reinterpret_cast<const char *>(data), size);
    std::string text;
    (void)cell::ns_full_text(v, text);
    long long stamp;
    (void)cell::ns_stamp_of(v, stamp);
    std::vector<std::string> members;
    std::size_t used = 0;
    if (cell::ns_set_members(v, members, used) && used > v.size())
        std::abort();
    cell::NsReplica replica;
    (void)cell::ns_replica_of(v, replica);
    std::string agent;
    std::vector<std::string> towers;
    (void)cell::ns_agent_of(v, agent, towers);
    return 0;
}
