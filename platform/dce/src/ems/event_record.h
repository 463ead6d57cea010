// The bin log's event records: one record per serviceability message, appended by the
// writer in one write, read back by the push supplier.
//
//   record := "EVT1" | u32 body length | body          (little-endian numbers)
//   body   := u8 kind (0 serviceability, 1 generic) | text origin | text program
//             | u32 pid | u16 severity | u32 item count | items
//   item   := u8 format | value (int16/uint16: 2 bytes, int32/uint32: 4, uint64 and
//             float64: 8, utc: 16, text and bytes: u32 length | bytes)
// A body is at most kMaxBody bytes and holds at most kMaxItems items; a text or byte
// value never runs past its body.
#pragma once

#include <dce/ems.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace dce_ems {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::uint32_t kMaxItems = 256;

struct Item {
    std::uint16_t format = ems_c_attr_uint32;
    std::uint64_t bits = 0; // integers (sign-extended for the signed kinds) and float64's bits
    std::string bytes;      // text and byte values
    utc_t utc{};
};

struct Record {
    bool svc = true;
    std::string origin;
    std::string program;
    std::uint32_t pid = 0;
    std::uint16_t severity = 0;
    std::vector<Item> items;
};

Item int_item(std::uint16_t format, std::int64_t value);
Item text_item(const std::string &text);
Item float_item(double value);
Item utc_item(const utc_t &value);

std::string encode(const Record &record);

enum class Decoded { ok, incomplete, bad };
// Reads one record from the start of data; `used` is its length when ok.
Decoded decode(const unsigned char *data, std::size_t size, Record &out, std::size_t &used);

// An event as handlers see it, owning every text it points at.
struct OwnedEvent {
    ems_event_t event{};
    std::vector<ems_attribute_t> items;
    std::deque<std::string> texts;
};
std::unique_ptr<OwnedEvent> to_event(const Record &record);

} // namespace dce_ems
