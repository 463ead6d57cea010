// Registry sites: opening and binding (which replica, read-only or for updates, and
// with whose login context), cursors, and the UUIDs of registry items.
#include "sec/rgy_site.h"

#include "sec/login_context.h"

#include <dce/dce_cf.h>
#include <dce/dce_clock.h>
#include <dce/rpc_fault.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>

namespace dce_sec {

// Turns a site name into a handle bound to one replica of the local cell, and supplies the guards
// and identifiers that calls on the handle use. The open and bind entry points all go through
// bind_site, which checks the login identity, parses the name, opens the store, picks a replica
// and only then allocates the site. Later calls build a site_call, which holds the site's lock for
// its whole lifetime because the store connection is shared. UUIDs are computed from names and
// numbers alone, so the same item has the same UUID in each process without being stored.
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

// Folds in one byte at a time, XOR then multiply, with unsigned wrap-around. The result must stay
// stable: changing a constant or the order would change the UUIDs derived from it.
unsigned long long fnv(const std::string &s)
{
    unsigned long long h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Spreads the hash over the fields both kinds of UUID share. The 0x80 and the 0x3f mask keep
// clock_seq_hi_and_reserved within 0x80 to 0xbf, the standard UUID variant. The callers fill in
// the other fields.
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
    // The number is reduced to 32 bits, so 100 is stored as 0x64 and -2 as 0xfffffffe. The domain
    // below has one byte, which keeps a person and a group with the same number apart.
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
    // The top four bits carry version 4, where item_uuid has 2, so a cell's UUID never equals an
    // item's.
    u.time_hi_and_version = static_cast<unsigned16>(0x4000 | (h & 0x0fff));
    u.clock_seq_low = static_cast<unsigned8>(h >> 24);
    return u;
}

// The newline marks where the cell's name ends, so that different splits of the same characters do
// not hash the same string.
uuid_t replica_uuid(const std::string &cell, const std::string &replica) { return cell_uuid(cell + "\n" + replica); }

bool replicas_of(cell::Store &s, std::vector<cell::ReplicaRow> &out)
{
    std::string err;
    out = cell::replica_list(s, err);
    if (!err.empty())
        return false;
    // An empty list without an error means no records, not a failure. The row made here keeps
    // callers from seeing an empty list.
    if (out.empty()) {
        char *host = nullptr;
        unsigned32 st = 0;
        dce_cf_get_host_name(&host, &st);
        std::string name = st == 0 && host ? host : "";
        std::free(host);
        cell::ReplicaRow master;
        // Only the part after the last slash is used: "hosts/alpha" gives "/subsys/dce/sec/alpha".
        // Without a slash, rfind gives npos, npos + 1 wraps to 0 and the whole name is kept.
        master.name = "/subsys/dce/sec/" + name.substr(name.rfind('/') + 1);
        master.master = true;
        master.state = rs_c_state_in_service;
        out.push_back(master);
    }
    return true;
}

site_call::site_call(const char *call, sec_rgy_handle_t context, error_status_t *status) : site_(context)
{
    if (dce_fault_check(call, status))
        return;
    if (!context) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    // Held until the site_call is destroyed, so a thread must not open a second one on the same
    // handle meanwhile: the mutex is not recursive. On success the status is left for the caller
    // to set.
    lock_ = std::unique_lock<std::mutex>(context->lock);
    if (!context->principal.empty() && context->expires != 0 && dce_clock_time() >= context->expires) {
        *status = rpc_s_auth_tkt_expired;
        return;
    }
    ok_ = true;
}

bool cursor_lost(sec_rgy_cursor_t *cursor, error_status_t *status)
{
    if (!cursor || !cursor->valid)
        return false;
    // The first loss answers with the fault table's status and is remembered in the cursor; later
    // uses skip the table and answer sec_rgy_object_not_found.
    if (!cursor->lost && !dce_fault_check("sec_rgy_cursor_lost", status))
        return false;
    if (!cursor->lost)
        cursor->lost = 1;
    else
        *status = sec_rgy_object_not_found;
    return true;
}

} // namespace dce_sec

namespace {

std::atomic<boolean32> nsi_enabled{1};

enum class site_kind { any, query, update };

// Whether addr is an address of one of this host's interfaces.
bool local_address(const std::string &addr)
{
    in_addr want{};
    if (inet_pton(AF_INET, addr.c_str(), &want) != 1)
        return false;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next)
        found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == want.s_addr;
    freeifaddrs(list);
    return found;
}

// The site a name selects: how the name points into the local cell.
struct site_name {
    bool local = false;
    std::string replica; // a replica's name within the cell, or ""
    std::string address; // a string binding's network address, or ""
};

site_name parse_site(const std::string &site, const std::string &cell)
{
    site_name n;
    // An empty cell name would match too much in these tests; bind_site refuses that case after
    // parsing.
    if (site.empty() || site == "/.:" || site == cell) {
        n.local = true;
    } else if (site.rfind("/.:/", 0) == 0) {
        n.local = true;
        // Dropping three characters keeps the slash: "/.:/subsys/dce/sec/alpha" becomes
        // "/subsys/dce/sec/alpha", the form in which replicas are named.
        n.replica = site.substr(3);
    } else if (site.rfind(cell + "/", 0) == 0) {
        n.local = true;
        n.replica = site.substr(cell.size());
    } else if (site[0] != '/') {
        // a string binding of a replica's host: <protseq>:<address>[<endpoint>]
        size_t colon = site.find(':');
        std::string protseq = site.substr(0, colon);
        if (colon != std::string::npos && (protseq == "ncacn_ip_tcp" || protseq == "ncadg_ip_udp")) {
            std::string rest = site.substr(colon + 1);
            n.address = rest.substr(0, rest.find('['));
            n.local = !n.address.empty();
        }
    }
    return n;
}

// Picks the replica for a name and kind; false when there is none to serve.
bool pick_replica(const site_name &n, site_kind kind, const std::vector<cell::ReplicaRow> &reps, cell::ReplicaRow &out)
{
    const cell::ReplicaRow *named = nullptr;
    for (const auto &r : reps)
        if ((!n.replica.empty() && r.name == n.replica) ||
            (!n.address.empty() && (r.seq == 0 ? local_address(n.address) : r.address == n.address)))
            named = &r;
    // A name or address that matches no replica fails here, even for updates, instead of falling
    // back to another one.
    if ((!n.replica.empty() || !n.address.empty()) && !named)
        return false;
    if (kind == site_kind::update) {
        // updates go to the master, whichever replica of the cell was named
        for (const auto &r : reps)
            if (r.master && r.state == rs_c_state_in_service) {
                out = r;
                return true;
            }
        return false;
    }
    if (named) {
        out = *named;
        // A named replica that is not serving is refused; no other is tried in its place. The
        // kinds any and query are treated alike here.
        return cell::replica_serving(named->state);
    }
    for (int pass = 0; pass < 2; ++pass) // the master first, else any replica that serves
        for (const auto &r : reps)
            if ((pass == 1 || r.master) && cell::replica_serving(r.state)) {
                out = r;
                return true;
            }
    return false;
}

void bind_site(const char *call, unsigned_char_p_t site_name_text, site_kind kind, sec_rgy_bind_auth_info_t *auth,
               sec_rgy_handle_t *context, error_status_t *status)
{
    *context = nullptr;
    if (dce_fault_check(call, status))
        return;
    std::string principal;
    long long expires = 0;
    // Without auth information the principal stays empty and expires stays 0, so site_call does no
    // expiry check on the handle.
    if (auth && auth->info_type != sec_rgy_bind_auth_none) {
        std::string login_cell;
        if (auth->info_type != sec_rgy_bind_auth_dce ||
            !dce_sec::login_identity(auth->tagged_union.dce_info.identity, principal, login_cell, expires)) {
            *status = sec_login_s_context_invalid;
            return;
        }
        if (expires != 0 && dce_clock_time() >= expires) {
            *status = rpc_s_auth_tkt_expired;
            return;
        }
    }
    std::string cell = dce_sec::local_cell();
    // The status is set to unavailable in advance, so the plain returns below all report it;
    // success overwrites it at the very end.
    site_name n = parse_site(dce_sec::text_of(site_name_text), cell);
    *status = sec_rgy_server_unavailable;
    if (cell.empty() || !n.local)
        return;
    std::string err;
    auto store = cell::Store::open_default(false, err);
    if (!store)
        return;
    std::vector<cell::ReplicaRow> reps;
    cell::ReplicaRow r;
    if (!dce_sec::replicas_of(*store, reps) || !pick_replica(n, kind, reps, r))
        return;
    auto site = std::make_unique<sec_rgy_site>();
    site->replica = r.name;
    // Judged by the replica chosen, not the kind asked for: a query that lands on the master in
    // service gives a writable handle.
    site->readonly = !r.master || r.state != rs_c_state_in_service;
    site->store = std::move(store);
    const std::string &cell_wide = cell::cell_store_path();
    // Watches the cell-wide store when a path for it is set, else the default one.
    site->accounts.watch(cell_wide.empty() ? cell::default_path() : cell_wide);
    site->cell = cell;
    site->principal = principal;
    site->expires = expires;
    *context = site.release();
    *status = error_status_ok;
}

} // namespace

extern "C" {

void sec_rgy_site_open(unsigned_char_p_t site_name, sec_rgy_handle_t *context, error_status_t *status)
{
    bind_site("sec_rgy_site_open", site_name, site_kind::any, nullptr, context, status);
}

void sec_rgy_site_open_update(unsigned_char_p_t site_name, sec_rgy_handle_t *context, error_status_t *status)
{
    bind_site("sec_rgy_site_open_update", site_name, site_kind::update, nullptr, context, status);
}

void sec_rgy_site_bind(unsigned_char_p_t site_name, sec_rgy_bind_auth_info_t *auth_info, sec_rgy_handle_t *context,
                       error_status_t *status)
{
    bind_site("sec_rgy_site_bind", site_name, site_kind::any, auth_info, context, status);
}

void sec_rgy_site_bind_query(unsigned_char_p_t site_name, sec_rgy_bind_auth_info_t *auth_info,
                             sec_rgy_handle_t *context, error_status_t *status)
{
    bind_site("sec_rgy_site_bind_query", site_name, site_kind::query, auth_info, context, status);
}

void sec_rgy_site_bind_update(unsigned_char_p_t site_name, sec_rgy_bind_auth_info_t *auth_info,
                              sec_rgy_handle_t *context, error_status_t *status)
{
    bind_site("sec_rgy_site_bind_update", site_name, site_kind::update, auth_info, context, status);
}

boolean32 sec_rgy_site_is_readonly(sec_rgy_handle_t context)
{
    // A null handle counts as read-only, so a caller that tests first will not attempt updates.
    if (!context)
        return 1;
    std::lock_guard<std::mutex> lock(context->lock);
    return context->readonly ? 1 : 0;
}

void sec_rgy_site_close(sec_rgy_handle_t context, error_status_t *status)
{
    // No call may still be running on the handle, since its lock goes with it. Null is accepted
    // and does nothing.
    delete context;
    *status = error_status_ok;
}

void sec_rgy_cursor_reset(sec_rgy_cursor_t *cursor)
{
    cursor->position = 0;
    cursor->valid = 0;
    cursor->lost = 0;
}

// Returns the previous setting, so a caller can restore it; any nonzero flag is stored as 1.
boolean32 sec_rgy_enable_nsi(boolean32 flag) { return nsi_enabled.exchange(flag ? 1 : 0); }

} // extern "C"
