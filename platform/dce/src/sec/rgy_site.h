// The state behind a sec_rgy_handle_t, shared by the registry and login calls.
#pragma once

#include <cell/registry_replica.h>
#include <cell/store.h>
#include <dce/sec_rgy.h>

#include "handles.h"
#include "sec/rgy_kept.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

struct sec_rgy_site {
    dce::handles::counted<dce::handles::registry_site> counted;
    std::unique_ptr<cell::Store> store;
    std::string cell;    // "/.../<cell>"
    std::string replica; // the name of the replica bound
    bool readonly = false;
    std::string principal;           // the caller of an authenticated binding, else ""
    long long expires = 0;           // when the caller's identity runs out (suite time), 0: never
    std::mutex lock;                 // one call at a time on the handle's store connection
    dce_sec::kept_accounts accounts; // looked up through the handle, under its lock
};

namespace dce_sec {

// The local cell's name, or "" when the host has none.
std::string local_cell();
// The version-2 UUID of a registry item: its UNIX number in the first word, the
// domain and the cell in the rest.
uuid_t item_uuid(const std::string &cell, int domain, long long unix_num);
uuid_t cell_uuid(const std::string &cell);
// The UUID of a replica of the cell.
uuid_t replica_uuid(const std::string &cell, const std::string &replica);

// The cell's replicas. A cell without replica records has one master in service, named
// after this host, reached at this host's addresses (a row of no record: seq 0).
bool replicas_of(cell::Store &s, std::vector<cell::ReplicaRow> &out);

// One call on a site: the fault check, the handle check and the handle's lock; on an
// authenticated binding whose identity has run out since, rpc_s_auth_tkt_expired.
class site_call {
  public:
    site_call(const char *call, sec_rgy_handle_t context, error_status_t *status);
    explicit operator bool() const { return ok_; }
    cell::Store &store() { return *site_->store; }
    sec_rgy_site &site() { return *site_; }

  private:
    sec_rgy_site *site_;
    std::unique_lock<std::mutex> lock_;
    bool ok_ = false;
};

// The status of a look-up that found nothing: not found, or the store failed.
inline error_status_t missing(const std::string &err)
{
    return err.empty() ? sec_rgy_object_not_found : sec_rgy_server_unavailable;
}

// Whether a positioned cursor loses its place on this use (the fault table's
// "sec_rgy_cursor_lost" entry: its status is the answer). A lost cursor stays lost
// until it is reset. A fresh cursor has no place to lose.
bool cursor_lost(sec_rgy_cursor_t *cursor, error_status_t *status);

template <size_t N>
void copy_text(unsigned char (&to)[N], const std::string &from)
{
    size_t n = from.size() < N - 1 ? from.size() : N - 1;
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

inline std::string text_of(const unsigned char *s) { return s ? reinterpret_cast<const char *>(s) : ""; }

// A fixed text field, read no further than its size.
template <size_t N>
std::string text_of(const unsigned char (&s)[N])
{
    const char *p = reinterpret_cast<const char *>(s);
    return std::string(p, strnlen(p, N));
}

} // namespace dce_sec
