// Registry sites, cursors and the UUIDs of registry items.
#include "sec/rgy_site.h"

#include <dce/dce_cf.h>
#include <dce/rpc_fault.h>

#include <cstdlib>

namespace dce_sec {

std::string local_cell()
{
    char *name = nullptr;
    unsigned32 st = 0;
    dce_cf_get_cell_name(&name, &st);
    std::string cell = st == 0 && name ? name : "";
    std::free(name);
    return cell;
}

namespace {

unsigned long long fnv(const std::string &s)
{
    unsigned long long h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

void fill_from(uuid_t &u, unsigned long long h)
{
    u.time_mid = static_cast<unsigned16>(h >> 48);
    u.clock_seq_hi_and_reserved = static_cast<unsigned8>(0x80 | ((h >> 40) & 0x3f));
    for (int i = 0; i < 6; ++i)
        u.node[i] = static_cast<unsigned8>(h >> (8 * i));
}

} // namespace

uuid_t item_uuid(const std::string &cell, int domain, long long unix_num)
{
    uuid_t u{};
    fill_from(u, fnv(cell));
    u.time_low = static_cast<unsigned32>(unix_num);
    u.time_hi_and_version = static_cast<unsigned16>(0x2000 | ((fnv(cell) >> 32) & 0x0fff));
    u.clock_seq_low = static_cast<unsigned8>(domain);
    return u;
}

uuid_t cell_uuid(const std::string &cell)
{
    uuid_t u{};
    unsigned long long h = fnv(cell);
    fill_from(u, h);
    u.time_low = static_cast<unsigned32>(h >> 16);
    u.time_hi_and_version = static_cast<unsigned16>(0x4000 | (h & 0x0fff));
    u.clock_seq_low = static_cast<unsigned8>(h >> 24);
    return u;
}

} // namespace dce_sec

extern "C" {

void sec_rgy_site_open(unsigned_char_p_t site_name, sec_rgy_handle_t *context, error_status_t *status)
{
    *context = nullptr;
    if (dce_fault_check("sec_rgy_site_open", status))
        return;
    std::string cell = dce_sec::local_cell();
    std::string site = site_name ? reinterpret_cast<const char *>(site_name) : "";
    bool local = site.empty() || site == "/.:" || site.rfind("/.:/", 0) == 0 || site == cell ||
                 (!cell.empty() && site.rfind(cell + "/", 0) == 0);
    *status = sec_rgy_server_unavailable;
    if (cell.empty() || !local)
        return;
    std::string err;
    auto store = cell::Store::open_default(false, err);
    if (!store)
        return;
    *context = new sec_rgy_site{std::move(store), cell};
    *status = error_status_ok;
}

void sec_rgy_site_close(sec_rgy_handle_t context, error_status_t *status)
{
    delete context;
    *status = error_status_ok;
}

void sec_rgy_cursor_reset(sec_rgy_cursor_t *cursor)
{
    cursor->position = 0;
    cursor->valid = 0;
}

} // extern "C"
