// The state behind a sec_rgy_handle_t, shared by the registry and login calls.
#pragma once

#include <cell/store.h>
#include <dce/sec_rgy.h>

#include <cstring>
#include <memory>
#include <string>

struct sec_rgy_site {
    std::unique_ptr<cell::Store> store;
    std::string cell;   // "/.../<cell>"
};

namespace dce_sec {

// The local cell's name, or "" when the host has none.
std::string local_cell();
// The version-2 UUID of a registry item: its UNIX number in the first word, the
// domain and the cell in the rest.
uuid_t item_uuid(const std::string &cell, int domain, long long unix_num);
uuid_t cell_uuid(const std::string &cell);

template <size_t N>
void copy_text(unsigned char (&to)[N], const std::string &from)
{
    size_t n = from.size() < N - 1 ? from.size() : N - 1;
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

} // namespace dce_sec
