// Bin-log records come from any program that reports through serviceability: every
// input must be refused or read, and what is read must encode to the same bytes.
#include "ems/event_record.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dce_ems::Record rec;
    size_t used = 0;
    if (dce_ems::decode(data, size, rec, used) != dce_ems::Decoded::ok)
        return 0;
    if (used > size)
        std::abort();
    std::string again = dce_ems::encode(rec);
    if (again.size() != used || std::memcmp(again.data(), data, used) != 0)
        std::abort();
    auto event = dce_ems::to_event(rec);
    if (event->event.count != rec.items.size())
        std::abort();
    return 0;
}
