// Groups 6, 7, 8, 15, 20 and 21: each server's process state, its user and group ids from
// dced's server configurations, and the RPC statistics the server itself reports; for
// secd also its registry replica's role, mode and last update. Every remote call is
// bounded by the binding's communications time-out, kept below the master's AgentX
// time-out, so a hung server cannot stall the request thread for long.
#include "collector_support.h"
#include "interface_id.h"
#include "server_status.h"

#include <cellmib/agent_core.h>
#include <cellmib/collectors.h>
#include <dce/dce_error.h>
#include <dce/dced.h>
#include <dce/rpcns.h>
#include <dce/sec_rgy.h>
#include <dce/utc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace {

// 2 seconds: the shortest bound of the runtime, below snmpd's AgentX time-out
constexpr unsigned32 kStatusCallTimeout = rpc_c_binding_min_timeout;

// Starts null and is filled once by get_dced_rpc_binding_handle, which then hands the same handle
// to each caller. Nobody who receives it may free it, since the next refresh of group 6 uses it
// again.
rpc_binding_handle_t dced_rpc_bh;

// The family of emsd, gdad and auditd.
void refresh_server_record(SvrStatusRec *r, const char *process, const char *if_text, const char *object,
                           const char *stats_label, const char *binding_label, bool stamp_again)
{
    // Only state 2 goes on to the id lookup and the statistics. With any other state the record
    // keeps what refresh_state left in it, and no remote call is made for the server.
    if (refresh_state(r, process) != 2)
        return;
    uint32_t uid = 0, gid = 0;
    // Get_Gid_Uid leaves both ids 0 when dced has no configuration of this name, so a 0 in the
    // record can mean either root or not found.
    Get_Gid_Uid(&uid, &gid, process);
    r->uid = static_cast<int32_t>(uid);
    r->gid = static_cast<int32_t>(gid);
    ServerStats stats;
    endpoint_stats(if_text, object, stats_label, binding_label, stats);
    store_stats(r, stats);
    if (stamp_again)
        r->refreshed = dce_clock_time();
}

} // namespace

// Asks the local endpoint map for a server that registered both this interface, at exactly this
// version, and this object. The first match becomes *binding, which then belongs to the caller. On
// failure *binding is null and *status tells why: a DCE status, or 1 where no such status exists.
void get_rpc_binding_handle(const char *if_text, const char *object_text, rpc_binding_handle_t *binding,
                            unsigned32 *status)
{
    *binding = nullptr;
    uuid_t object;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(object_text)), &object, &st);
    if (st != uuid_s_ok) {
        *status = st;
        return;
    }
    rpc_if_id_t id{};
    // convert_if_id reports failure by its return value and gives no DCE status, hence the plain
    // 1.
    if (convert_if_id(&id, if_text) != 0) {
        *status = 1;
        return;
    }
    rpc_protseq_vector_p_t ps = nullptr;
    rpc_network_inq_protseqs(&ps, &st);
    if (st != rpc_s_ok || ps == nullptr) {
        *status = st != rpc_s_ok ? st : 1;
        return;
    }
    *status = 1;
    // Stops at the first binding found. After a failed try *status holds that try's error, so when
    // all fail the caller sees the last one.
    for (unsigned32 i = 0; i < ps->count && *binding == nullptr; ++i) {
        rpc_ep_inq_handle_t ctx = nullptr;
        rpc_mgmt_ep_elt_inq_begin(nullptr, rpc_c_ep_match_by_both, &id, rpc_c_vers_exact, &object, &ctx, &st);
        *status = st;
        if (st != rpc_s_ok)
            continue;
        rpc_binding_handle_t found = nullptr;
        rpc_mgmt_ep_elt_inq_next(ctx, nullptr, &found, nullptr, nullptr, &st);
        *status = st;
        if (st == rpc_s_ok)
            *binding = found;
        // The inquiry context is released whether or not an element was found. Its result goes to
        // a separate variable so that it cannot replace the status of the lookup.
        unsigned32 ignored;
        rpc_mgmt_ep_elt_inq_done(&ctx, &ignored);
    }
    rpc_protseq_vector_free(&ps, &st);
}

// Returns the cached handle to the local dced, building it on first use. Unlike the bindings from
// get_rpc_binding_handle and fetch_rpc_binding_handle, this one stays owned by this file. A failed
// attempt caches nothing, so the next call tries again.
void get_dced_rpc_binding_handle(rpc_binding_handle_t *binding, unsigned32 *status)
{
    if (dced_rpc_bh != nullptr) {
        *binding = dced_rpc_bh;
        *status = 0;
        return;
    }
    rpc_protseq_vector_p_t ps = nullptr;
    unsigned32 st;
    rpc_network_inq_protseqs(&ps, &st);
    if (st != rpc_s_ok || ps == nullptr) {
        *binding = nullptr;
        *status = st != rpc_s_ok ? st : 1;
        return;
    }
    unsigned32 first_failure = 0;
    // Tries each protocol sequence the host supports until one gives a handle. The string binding
    // names no host, which means the local one, and gives the endpoint mapper's well-known port
    // 135 outright, so no endpoint lookup is needed.
    for (unsigned32 i = 0; i < ps->count && dced_rpc_bh == nullptr; ++i) {
        unsigned_char_p_t text = nullptr;
        rpc_string_binding_compose(nullptr, ps->protseq[i], nullptr,
                                   reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("135")), nullptr, &text, &st);
        if (st == rpc_s_ok) {
            rpc_binding_from_string_binding(text, &dced_rpc_bh, &st);
            rpc_string_free(&text, nullptr);
        }
        // The first error is the one reported; failures of later protocol sequences do not
        // overwrite it.
        if (st != rpc_s_ok && first_failure == 0)
            first_failure = st;
    }
    rpc_protseq_vector_free(&ps, &st);
    *binding = dced_rpc_bh;
    *status = dced_rpc_bh != nullptr ? 0 : first_failure;
}

// Imports one binding to this host's security server from the name service. The caller must free a
// binding it gets; on failure *binding is null and *status holds the error.
void fetch_rpc_binding_handle(rpc_binding_handle_t *binding, unsigned32 *status)
{
    *binding = nullptr;
    char entry[256];
    {
        // The host name is copied out under the lock, and the lock ends with this block, before
        // the name service is asked. For a host named alpha the entry is /.:/subsys/dce/sec/alpha.
        MibSharedFieldsLock lock;
        std::snprintf(entry, sizeof entry, "/.:/subsys/dce/sec/%s", Group4->host_name);
    }
    rpc_ns_handle_t ctx = nullptr;
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_dce, reinterpret_cast<unsigned_char_p_t>(entry), nullptr, nullptr, &ctx,
                                status);
    if (*status != rpc_s_ok)
        return;
    rpc_ns_binding_import_next(ctx, binding, status);
    if (*status != rpc_s_ok)
        *binding = nullptr;
    // A separate status keeps the result of the import in *status for the caller.
    unsigned32 ignored;
    rpc_ns_binding_import_done(&ctx, &ignored);
}

namespace {

// Each of dced's server configurations in turn; failed calls are reported when `report`.
// True when dced listed them and every one was read.
template <typename Visit>
bool for_each_server_config(bool report, Visit visit)
{
    // The server_t passed to visit is valid only during that call, because its data is released
    // right after. A visitor must copy what it wants to keep.
    dced_binding_handle_t h = nullptr;
    error_status_t st;
    dced_binding_create(reinterpret_cast<dced_string_t>(const_cast<char *>("srvrconf")), dced_c_binding_syntax_default,
                        &h, &st);
    if (st != error_status_ok) {
        if (report)
            report_api("dced_binding_create", st);
        return false;
    }
    bool whole = true;
    dced_entry_list_t list{0, nullptr};
    dced_list_get(h, &list, &st);
    if (st != error_status_ok) {
        if (report)
            report_api("dced_list_get", st);
        dced_binding_free(h, &st);
        return false;
    }
    for (unsigned32 i = 0; i < list.count; ++i) {
        void *data = nullptr;
        dced_object_read(h, &list.list[i].id, &data, &st);
        if (st != error_status_ok) {
            if (report)
                report_api("dced_object_read", st);
            // One unreadable configuration does not end the walk, but it makes the result false,
            // so that a caller does not take a missing server for one that was removed.
            whole = false;
            continue;
        }
        const server_t *s = static_cast<const server_t *>(data);
        // A configuration without a name is passed over and does not count as a failed read, so
        // the result can still be true.
        if (s != nullptr && s->name != nullptr)
            visit(*s);
        error_status_t ignored;
        dced_objects_release(h, 1, data, &ignored);
    }
    dced_list_release(h, &list, &st);
    dced_binding_free(h, &st);
    return whole;
}

} // namespace

// Walks all configurations and compares names exactly. The walk does not stop at a match, so with
// two configurations of the same name the later one decides. Failed dced calls are reported, and
// both ids stay 0 if nothing matched.
void Get_Gid_Uid(uint32_t *uid, uint32_t *gid, const char *name)
{
    *uid = *gid = 0;
    for_each_server_config(true, [&](const server_t &s) {
        if (std::strcmp(reinterpret_cast<const char *>(s.name), name) == 0) {
            *uid = s.fixed.posix_uid;
            *gid = s.fixed.posix_gid;
        }
    });
}

// Collects into a local map first and merges it into the remembered one afterwards. With emsd 100
// and gdad 101 remembered, a whole answer of emsd 100 alone drops gdad, while a partial answer of
// emsd 102 changes emsd and keeps gdad at 101. When dced gives no list at all, the local map is
// empty and the remembered one is returned unchanged.
std::map<std::string, uid_t> configured_server_users(void)
{
    // What dced last said stays in force while it does not answer: an outage of dced must not
    // make a server that runs as its own user look stopped. A whole answer replaces it (a
    // configuration dced dropped is dropped here too); a partial one only adds to it.
    // never destroyed: the heartbeat's thread may still ask while the process exits
    static std::mutex lock;
    static auto &last = *new std::map<std::string, uid_t>;
    // asked on every probe: a dced that is not there is no news worth a message
    std::map<std::string, uid_t> users;
    bool whole = for_each_server_config(false, [&](const server_t &s) {
        users[reinterpret_cast<const char *>(s.name)] = static_cast<uid_t>(s.fixed.posix_uid);
    });
    // Taken only after the calls to dced are done, so a slow dced does not make other callers wait
    // on the lock. It is still held while the return value is copied from the map.
    std::lock_guard<std::mutex> hold(lock);
    if (whole)
        last = std::move(users);
    else
        for (const auto &[name, uid] : users)
            last[name] = uid;
    return last;
}

// Asks the registry replica on this host for its state and copies role, mode and last update into
// group 8. It takes the shared-fields lock itself, so the caller must not hold it. A nonzero
// *status means the bind or the query failed and the record was not touched.
void GetSecRgyInfo(unsigned32 *status)
{
    *status = 0;
    sec_rgy_bind_auth_info_t auth{};
    auth.info_type = sec_rgy_bind_auth_none;
    sec_rgy_handle_t ctx = nullptr;
    char site[300];
    std::snprintf(site, sizeof site, "ncacn_ip_tcp:%s", ipaddress ? ipaddress : "");
    sec_rgy_site_bind(reinterpret_cast<unsigned_char_p_t>(site), &auth, &ctx, status);
    // The datagram transport is tried only when the bind over TCP failed, and *status then holds
    // the result of this second try.
    if (*status != 0) {
        std::snprintf(site, sizeof site, "ncadg_ip_udp:%s", ipaddress ? ipaddress : "");
        sec_rgy_site_bind(reinterpret_cast<unsigned_char_p_t>(site), &auth, &ctx, status);
    }
    if (*status != 0)
        return;
    rs_replica_info_t info{};
    rpc_tower_vector_p_t rep_twrs = nullptr, master_twrs = nullptr;
    unsigned_char_p_t master_name = nullptr;
    sec_rgy_rep_admin_info_vers(ctx, &info, &rep_twrs, &master_twrs, &master_name, status);
    // The query allocates both tower vectors and the master's name for the client. They are
    // released before *status is examined, so a failed query leaks nothing; the pointers start
    // null, which makes the checks work in that case too. Each tower is freed before the vector
    // that lists it.
    for (rpc_tower_vector_p_t v : {rep_twrs, master_twrs}) {
        if (v == nullptr)
            continue;
        for (unsigned32 i = 0; i < v->count; ++i)
            rpc_ss_client_free(v->tower[i]);
        rpc_ss_client_free(v);
    }
    if (master_name != nullptr)
        rpc_ss_client_free(master_name);
    // Closing the site uses its own status, because *status still carries the result of the query
    // and is checked next.
    error_status_t ignored;
    sec_rgy_site_close(ctx, &ignored);
    if (*status != 0)
        return;
    // Only these replica states update the record. In any other state the function returns with
    // *status 0, so the caller sees success while the fields of group 8 stay as they were.
    switch (info.rep_state) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 12:
        break;
    default:
        return;
    }
    // The time of the last update is converted to local text at whole seconds. If either
    // conversion fails the text is empty.
    char when[50] = "";
    utc_t u;
    struct timespec t {
        info.last_upd_ts.sec, 0
    };
    if (utc_mkbintime(&u, &t, nullptr, 0) != 0 || utc_asclocaltime(when, sizeof when, &u) != 0)
        when[0] = '\0';
    // All remote calls and conversions are finished here, so the lock covers only the copying into
    // the record.
    MibSharedFieldsLock lock;
    SecSvrRec *r = Group8;
    std::snprintf(r->upd_time, sizeof r->upd_time, "%s", when);
    r->upd_seq = static_cast<int32_t>(info.last_upd_seqno.low);
    if (info.master) {
        r->role = 1;
        std::snprintf(r->role_string, sizeof r->role_string, "Master");
        // A master is in mode 2, Maintenance, exactly when its replica state is 7; the other
        // accepted states give mode 1, Service.
        r->mode = info.rep_state == 7 ? 2 : 1;
        std::snprintf(r->mode_string, sizeof r->mode_string, "%s", r->mode == 2 ? "Maintenance" : "Service");
    } else {
        r->role = 2;
        std::snprintf(r->role_string, sizeof r->role_string, "Replica");
        std::snprintf(r->mode_string, sizeof r->mode_string, "Not applicable");
    }
}

// Unlike the other servers, dced is reached through the cached handle rather than a looked-up one,
// so the binding is not freed at the end. If the statistics cannot be had, the counters keep their
// earlier values.
void fill_group6_info(void)
{
    SvrStatusRec *r = Group6;
    if (refresh_state(r, "dced") != 2)
        return;
    rpc_binding_handle_t b = nullptr;
    unsigned32 st = 0;
    get_dced_rpc_binding_handle(&b, &st);
    if (st != 0 || b == nullptr) {
        report_property("GetDcedRpcStats", st, false);
        agent_trace("rpc_mgmt_inq_stats failed!\n");
        return;
    }
    // Set before the statistics call, which would otherwise wait for the runtime's default time
    // when dced hangs.
    rpc_mgmt_set_com_timeout(b, kStatusCallTimeout, &st);
    rpc_stats_vector_p_t v = nullptr;
    rpc_mgmt_inq_stats(b, &v, &st);
    // Elements 0 to 3 are read below, so a shorter vector is treated as a failure.
    if (st == rpc_s_ok && v != nullptr && v->count >= 4) {
        r->in_rpc_calls = v->stats[0];
        r->out_rpc_calls = v->stats[1];
        r->in_rpc_pkts = v->stats[2];
        r->out_rpc_pkts = v->stats[3];
    } else {
        report_property("GetDcedRpcStats", st, false);
        agent_trace("rpc_mgmt_inq_stats failed!\n");
    }
    // The vector is freed on the failure path as well, for instance when it came back with fewer
    // than four counters.
    if (v != nullptr)
        rpc_mgmt_stats_vector_free(&v, &st);
}

void fill_group7_info(void)
{
    // The 7 in both labels is the group number, which tells the groups apart in reported failures.
    // With false the record is not stamped again after the remote calls.
    refresh_server_record(Group7, "emsd", "004958ae-0167-1ce9-b6f6-10005ab14004,1.0",
                          "84ff9d30-08a2-11cf-ba2a-10005a4f3556", "rpc_mgmt_ing_stats,7", "get_rpc_binding_Handle,7",
                          false);
}

void fill_group15_info(void)
{
    // With true the record is stamped again once the remote calls are done, so its age counts from
    // the end of the refresh and a slow answer does not use up part of its lifetime.
    refresh_server_record(Group15, "gdad", "257df1c9-c6d3-11ca-8554-08002b1c8f1f,1.0",
                          "2293230d-dfc4-11ca-a53c-08002b1c8a62", "rpc_mgmt_ing_stats,15", "get_rpc_binding_Handle,15",
                          true);
}

void fill_group20_info(void)
{
    refresh_server_record(Group20, "auditd", "006a04b4-e1c1-1c14-a5f2-02608c0ff790,1.0",
                          "86576546-d7d3-11ce-a9b3-08000992d971", "rpc_mgmt_ing_stats,20", "get_rpc_binding_Handle,20",
                          true);
}

void fill_group8_info(void)
{
    // the server list's refill writes the replica fields beside these: probe first, then
    // store under the shared-fields lock (never held across a probe or a remote call)
    bool due;
    {
        MibSharedFieldsLock lock;
        due = mib_record_stale(Group8->refreshed, dce_clock_time());
    }
    if (!due)
        return;
    int32_t pid = 0, state = 0;
    // Runs without the lock. Until the block below stores the result, other threads still see the
    // previous state.
    get_process_state("secd", &pid, &state);
    {
        MibSharedFieldsLock lock;
        SecSvrRec *r = Group8;
        // State 3 clears the whole record, so ids, counters and replica data of an earlier run do
        // not survive. This has to come before the new state is stored, and the three texts are
        // set so that the empty check below does not turn them into Unavailable.
        if (state == 3) {
            std::memset(static_cast<void *>(r), 0, sizeof *r);
            std::snprintf(r->upd_time, sizeof r->upd_time, "Not applicable");
            std::snprintf(r->role_string, sizeof r->role_string, "Not applicable");
            std::snprintf(r->mode_string, sizeof r->mode_string, "Not applicable");
        }
        r->refreshed = dce_clock_time();
        r->pid = pid;
        std::snprintf(r->state, sizeof r->state, "%s", state_text(state));
        r->state_value = state;
        // An empty update time means no replica data has been stored yet. The placeholders stand
        // until GetSecRgyInfo succeeds and overwrites them.
        if (r->upd_time[0] == '\0') {
            std::snprintf(r->upd_time, sizeof r->upd_time, "Unavailable");
            std::snprintf(r->role_string, sizeof r->role_string, "Unavailable");
            std::snprintf(r->mode_string, sizeof r->mode_string, "Unavailable");
        }
    }
    if (state != 2)
        return;
    unsigned32 st = 0;
    // Called between the two locked blocks because it takes the lock itself. A failure is reported
    // but does not end the refresh: ids and RPC statistics come from other sources and are still
    // fetched.
    GetSecRgyInfo(&st);
    if (st != 0) {
        report_property("secsvrrgyinfo", st, false);
        agent_trace("GetSecRgyInfo failed!\n");
    }
    uint32_t uid = 0, gid = 0;
    Get_Gid_Uid(&uid, &gid, "secd");
    rpc_binding_handle_t b = nullptr;
    fetch_rpc_binding_handle(&b, &st);
    // Without a binding, s is stored below just as it was constructed.
    ServerStats s;
    if (b == nullptr) {
        report_api("fetch_rpc_binding_Handle,8", st);
        agent_trace("fetch_rpc_binding_handle failed!\n");
    } else {
        s = server_stats(b, "rpc_mgmt_ing_stats,8");
        rpc_binding_free(&b, &st);
    }
    // Locked again only now that every remote call is over. The second stamp replaces the one set
    // with the state, so the record's age counts from here.
    MibSharedFieldsLock lock;
    Group8->uid = static_cast<int32_t>(uid);
    Group8->gid = static_cast<int32_t>(gid);
    store_stats(Group8, s);
    Group8->refreshed = dce_clock_time();
}

// Rebuilds the table of password strength servers: those of dced's configurations whose
// name-service entry is the pwd_mgmt one for their own name. The table always ends with at least
// one row, a placeholder if no server qualifies.
void fill_group21_info(void)
{
    RowTableHdr<PwdStrengthRow> *t = Group21;
    if (!mib_record_stale(t->refreshed, dce_clock_time()))
        return;
    dced_binding_handle_t h = nullptr;
    error_status_t st;
    dced_entry_list_t list{0, nullptr};
    dced_binding_create(reinterpret_cast<dced_string_t>(const_cast<char *>("srvrconf")), dced_c_binding_syntax_default,
                        &h, &st);
    if (st == error_status_ok) {
        dced_list_get(h, &list, &st);
        if (st != error_status_ok) {
            report_api("dced_list_get", st);
            agent_trace("dced_list_get failed!\n");
            // Makes the allocation and the loop below skip a list that was not obtained.
            list.count = 0;
        }
    }
    t->row_count = 0;
    if (list.count > 0) {
        std::free(t->rows);
        // Each configuration yields at most one row, so list.count rows are enough and row_count
        // can never pass the end. The zeroed memory leaves the counters at 0 for servers that are
        // not asked for statistics.
        t->rows = static_cast<PwdStrengthRow *>(std::calloc(list.count, sizeof(PwdStrengthRow)));
        if (t->rows == nullptr)
            agent_out_of_memory(__LINE__, __FILE__);
    }
    for (unsigned32 i = 0; i < list.count; ++i) {
        void *data = nullptr;
        dced_object_read(h, &list.list[i].id, &data, &st);
        if (st != error_status_ok) {
            report_api("dced_object_read", st);
            continue;
        }
        const server_t *s = static_cast<const server_t *>(data);
        const char *name = s && s->name ? reinterpret_cast<const char *>(s->name) : "";
        const char *entry = s && s->entryname ? reinterpret_cast<const char *>(s->entryname) : "";
        char expect[256];
        std::snprintf(expect, sizeof expect, "/.:/subsys/dce/pwd_mgmt/%s", name);
        // A server named mypwd qualifies only if its entry is exactly
        // /.:/subsys/dce/pwd_mgmt/mypwd. The server pwsync is left out even when its entry fits.
        if (*entry != '\0' && std::strcmp(name, "pwsync") != 0 && std::strcmp(entry, expect) == 0) {
            PwdStrengthRow &row = t->rows[t->row_count++];
            std::snprintf(row.svr_name, sizeof row.svr_name, "%s", name);
            int32_t pid = 0, state = 0;
            get_process_state(name, &pid, &state);
            std::snprintf(row.state, sizeof row.state, "%s", state_text(state));
            row.state_value = state;
            row.pid = pid;
            row.uid = static_cast<int32_t>(s->fixed.posix_uid);
            row.gid = static_cast<int32_t>(s->fixed.posix_gid);
            // Only a server in state 2 is asked for statistics, through a binding imported from
            // its own entry. Otherwise the row keeps its state and ids with zero counters.
            if (state == 2) {
                rpc_ns_handle_t ctx = nullptr;
                rpc_binding_handle_t b = nullptr;
                unsigned32 rst;
                rpc_ns_binding_import_begin(rpc_c_ns_syntax_dce,
                                            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(entry)), nullptr,
                                            nullptr, &ctx, &rst);
                if (rst != rpc_s_ok) {
                    report_api("rpc_ns_binding_import_begin", rst);
                } else {
                    rpc_ns_binding_import_next(ctx, &b, &rst);
                    if (rst != rpc_s_ok) {
                        report_api("rpc_ns_binding_import_next", rst);
                        b = nullptr;
                    }
                    // Kept apart from rst, which is reported below when no binding was found.
                    unsigned32 ignored;
                    rpc_ns_binding_import_done(&ctx, &ignored);
                }
                if (b == nullptr) {
                    report_api("rpc_ns_binding_import,21", rst);
                    agent_trace("rpc_mgmt_inq_stats failed!\n");
                } else {
                    store_stats(&row, server_stats(b, "rpc_mgmt_ing_stats,21"));
                    rpc_binding_free(&b, &rst);
                }
            }
        }
        // Released only here because s, name and entry all point into this data. The row holds
        // copies and is not affected.
        error_status_t ignored;
        dced_objects_release(h, 1, data, &ignored);
    }
    if (h != nullptr) {
        if (list.list != nullptr)
            dced_list_release(h, &list, &st);
        dced_binding_free(h, &st);
    }
    // Covers an empty list as well as one in which nothing qualified. The old rows were freed
    // above only if the list had entries, so they are freed here before the single placeholder row
    // replaces them.
    if (t->row_count == 0) {
        std::free(t->rows);
        t->rows = static_cast<PwdStrengthRow *>(std::calloc(1, sizeof(PwdStrengthRow)));
        if (t->rows == nullptr)
            agent_out_of_memory(__LINE__, __FILE__);
        std::snprintf(t->rows[0].svr_name, sizeof t->rows[0].svr_name, "Not applicable");
        std::snprintf(t->rows[0].state, sizeof t->rows[0].state, "Not configured");
        t->rows[0].state_value = 3;
        t->row_count = 1;
    }
    // Stamped after all probes and remote calls, so the time they took does not shorten the life
    // of the table.
    t->refreshed = dce_clock_time();
}
