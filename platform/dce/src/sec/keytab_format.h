// The key-table file of the stand-in, all numbers big-endian:
//
//   file    := header entry{count} digest
//   header  := "DKTB" u16 version(=1) u16 reserved(=0) u32 count(<= 4096)
//   entry   := u16 name_len(1..1024) name u32 version(1..255) u16 type(=2, DES)
//              u16 key_len(=8) key
//   digest  := SHA-256 of every byte before it
//
// A file is at most 1 MiB and ends right after its digest. Names are the principals'
// names within the cell (no NUL or control characters).
#pragma once

#include <dce/nbase.h>

#include <array>
#include <string>
#include <vector>

namespace dce_sec {

constexpr size_t keytab_key_size = 8;
constexpr size_t keytab_max_entries = 4096;
constexpr size_t keytab_max_name = 1024;
constexpr size_t keytab_max_file = 1 << 20;
constexpr unsigned keytab_type_des = 2;

struct KeytabEntry {
    std::string principal;
    unsigned32 version = 0;
    std::array<unsigned char, keytab_key_size> key{};
};

// Entries whose keys are wiped when it goes.
class KeytabEntries : public std::vector<KeytabEntry> {
  public:
    KeytabEntries() = default;
    KeytabEntries(const KeytabEntries &) = delete;
    KeytabEntries &operator=(const KeytabEntries &) = delete;
    ~KeytabEntries() { wipe(); }
    // wipes every key and empties the list
    void wipe();
};

// A byte buffer wiped when it goes (file images hold keys).
class SecretBytes : public std::string {
  public:
    ~SecretBytes();
};

// Decodes a file image; false when it is damaged, truncated or too large.
[[nodiscard]] bool keytab_decode(const std::string &image, KeytabEntries &out);
// Encodes entries (which the caller keeps within the limits) into a file image.
void keytab_encode(const KeytabEntries &entries, SecretBytes &image);
// Whether name may stand in a key table.
bool keytab_name_ok(const std::string &name);

} // namespace dce_sec
