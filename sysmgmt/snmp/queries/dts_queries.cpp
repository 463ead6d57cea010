// The DTS control queries of the agent.
#include "dts_queries.h"

#include "cds_queries.h"
#include "control_stubs.h"
#include "dts_bindings.h"
#include "query_support.h"

#include <dce/utc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Asks the DTS daemon for attributes, counters and known servers over an authenticated binding and
// turns the answers into texts and numbers for the agent's records. The getters wrap a stub call
// in a lambda and hand it to query, which binds through get_time_binding_handle when needed and
// retries a stale binding once. IsGlobal is the exception: it asks the name service, not the
// daemon. The query functions do not take dts_binding_mutex themselves, so callers that share a
// binding between threads hold a DtsBindingLock around them.
rpc_binding_handle_t hbTime = nullptr;

namespace {

std::mutex dts_binding_mutex;

void free_dts_binding(rpc_binding_handle_t *binding)
{
    unsigned32 ignored;
    if (*binding)
        rpc_binding_free(binding, &ignored);
    *binding = nullptr;
}

// The daemon's status block uses 1 for success, unlike an RPC status, where 0 is success; query
// translates it to rpc_s_ok.
constexpr std::uint32_t carried_out = 1;

// The query pattern: bind when there is no binding, call, and when a cached binding
// fails to communicate, free it and go once more through a fresh one. True when the
// daemon carried the request out.
template <class Call>
bool query(rpc_binding_handle_t *binding, Call call, const char *call_failed, const char *refused, unsigned32 *status)
{
    // Cleared once this call has made a binding, so only a handle from before can lead to a second
    // try and the loop ends after two calls at most.
    bool cached = true;
    for (;;) {
        if (!*binding) {
            cached = false;
            // A failure here leaves *binding null, which get_dtscp_servers relies on to tell a
            // failed bind from a failed call.
            get_time_binding_handle(binding, time_control_v2_0_c_ifspec, true, status);
            if (*status != rpc_s_ok) {
                query_trace("get_time_binding_handle failed!\n");
                return false;
            }
        }
        DtsStatusBlock sb{};
        error_status_t st = rpc_s_ok;
        call(*binding, sb, st);
        if (st != rpc_s_ok) {
            if (cached) {
                free_dts_binding(binding);
                continue;
            }
            *status = st;
            // The text serves as a format: get_dtscp_server_type passes one with a %d for the
            // status, the other callers' texts have no conversion.
            query_trace(call_failed, static_cast<int>(st));
            return false;
        }
        if (sb.status != carried_out) {
            *status = sb.status;
            query_trace(refused, static_cast<int>(sb.status));
            return false;
        }
        *status = rpc_s_ok;
        return true;
    }
}

bool show_attr(rpc_binding_handle_t *binding, std::int32_t attribute, DtsAttrValue &value, unsigned32 *status,
               const char *call_failed = "ShowAttrCmd failed!\n", const char *refused = "ShowAttrCmd failed!\n")
{
    return query(
        binding,
        [&](handle_t h, DtsStatusBlock &sb, error_status_t &st) {
            // Cleared inside the lambda so that it happens again on the retry; the type must
            // follow because the memset wipes it.
            std::memset(&value, 0, sizeof value);
            value.type = GetAttrType(attribute);
            ShowAttrCmd(h, &attribute, &value, &sb, &st);
        },
        call_failed, refused, status);
}

void set_timeout(char *field, std::size_t size, std::int32_t attribute, rpc_binding_handle_t *binding,
                 unsigned32 *status)
{
    std::snprintf(field, size, "Not Applicable");
    DtsAttrValue v;
    if (!show_attr(binding, attribute, v, status))
        return;
    char text[128];
    if (utc_ascreltime(text, sizeof text, &v.u.time) == 0)
        std::snprintf(field, size, "%.*s", static_cast<int>(size - 1), text);
    else
        std::snprintf(field, size, "Not Applicable");
}

// Shifts the daemon's code up by one so that 0 is free for unknown: code 2 gives "UDP/IP" and
// value 3, while -1 or 5 gives "Unknown" and 0.
const char *transport_text(std::int32_t code, std::int32_t &value)
{
    static const char *const texts[] = {"IEEE 802.3", "DECnet", "UDP/IP", "TCP/IP", "RPC"};
    if (code < 0 || code > 4) {
        value = 0;
        return "Unknown";
    }
    value = code + 1;
    return texts[code];
}

bool absent(const utc_t &t) { return t.char_array[0] == 0; }

// Keeps a missing time, "Not applicable", apart from one that cannot be converted, "Unavailable".
// Unlike convert_utc_to_time, it leaves the inaccuracy and differential in the text, which is cut
// to 49 characters.
void time_text(char *field, std::size_t size, const utc_t &t)
{
    char buf[1024];
    if (absent(t))
        std::snprintf(field, size, "Not applicable");
    else if (utc_asclocaltime(buf, sizeof buf, &t) == 0)
        std::snprintf(field, size, "%.49s", buf);
    else
        std::snprintf(field, size, "Unavailable");
}

void fill_row(DtsKnownSvrRow &row, const DtsServerEntry &e)
{
    std::snprintf(row.svr_name, sizeof row.svr_name, "%.63s", e.name.text);
    time_text(row.last_polled, sizeof row.last_polled, e.last_polled);
    time_text(row.last_obs_time, sizeof row.last_obs_time, e.last_observed);
    if (absent(e.last_polled) || absent(e.last_observed)) {
        std::snprintf(row.last_obs_skew, sizeof row.last_obs_skew, "Not applicable");
    } else {
        utc_t diff, skew;
        char buf[128];
        // The skew is the difference without its sign: polled at 12:00:00, an observed time of
        // 12:00:03 or 11:59:57 gives three seconds. Each step needs the result of the one before,
        // so the first failure ends the chain.
        if (utc_subtime(&diff, &e.last_observed, &e.last_polled) == 0 && utc_abstime(&skew, &diff) == 0 &&
            utc_ascreltime(buf, sizeof buf, &skew) == 0)
            std::snprintf(row.last_obs_skew, sizeof row.last_obs_skew, "%.31s", buf);
        else
            std::snprintf(row.last_obs_skew, sizeof row.last_obs_skew, "Unavailable");
    }
    std::snprintf(row.used_in_last_sync, sizeof row.used_in_last_sync, "%s", e.used_in_last_sync ? "TRUE" : "FALSE");
    // The call also sets row.proto, so text and number come from the same code.
    std::snprintf(row.proto_string, sizeof row.proto_string, "%s", transport_text(e.transport, row.proto));
}

} // namespace

// Holds the mutex for the object's lifetime. The mutex is not recursive, so a thread that already
// has one of these must not create another.
DtsBindingLock::DtsBindingLock() { dts_binding_mutex.lock(); }

DtsBindingLock::~DtsBindingLock() { dts_binding_mutex.unlock(); }

// Tries the daemon's binding file first and, if that yields no handle, this machine's endpoint map
// for one protocol sequence after another. A missing or empty file is therefore no error by
// itself. When a step after that fails, *binding is left null.
void get_time_binding_handle(rpc_binding_handle_t *binding, rpc_if_handle_t if_spec, bool authenticate,
                             unsigned32 *status)
{
    free_dts_binding(binding);
    rpc_binding_vector_p_t vec = nullptr;
    unsigned32 st;
    dts_read_bindings(&vec, &st);
    // Only the first handle is used, and it is copied because the vector is freed below together
    // with its own handles.
    if (st == rpc_s_ok && vec && vec->count > 0)
        rpc_binding_copy(vec->binding_h[0], binding, &st);
    else if (st != rpc_s_ok)
        query_trace("dts_read_bindings: status=%d; count=%d!!!\n", static_cast<int>(st),
                    vec ? static_cast<int>(vec->count) : 0);
    if (vec)
        rpc_binding_vector_free(&vec, &st);
    *status = rpc_s_ok;
    if (!*binding) {
        rpc_protseq_vector_p_t ps = nullptr;
        rpc_network_inq_protseqs(&ps, status);
        if (*status != rpc_s_ok) {
            query_trace("rpc_network_inq_protseqs: status=%d!!!\n", static_cast<int>(*status));
            return;
        }
        if (!ps) {
            *status = 1;
            query_trace("rpc_network_inq_protseqs: NULL pVector!!!\n");
            return;
        }
        const char *first_step = nullptr;
        unsigned32 first = rpc_s_ok;
        for (unsigned32 i = 0; i < ps->count && !*binding; ++i) {
            const char *step = "rpc_string_binding_compose";
            unsigned_char_p_t text = nullptr;
            rpc_string_binding_compose(nullptr, ps->protseq[i], nullptr, nullptr, nullptr, &text, &st);
            if (st == rpc_s_ok) {
                step = "rpc_binding_from_string_binding";
                rpc_binding_from_string_binding(text, binding, &st);
                unsigned32 ignored;
                rpc_string_free(&text, &ignored);
            }
            if (st == rpc_s_ok) {
                step = "rpc_ep_resolve_binding";
                rpc_ep_resolve_binding(*binding, if_spec, &st);
            }
            if (st != rpc_s_ok) {
                // Back to null, which keeps the loop condition true for the next sequence.
                free_dts_binding(binding);
                if (!first_step) {
                    first_step = step;
                    first = st;
                }
            }
        }
        unsigned32 ignored;
        rpc_protseq_vector_free(&ps, &ignored);
        if (!*binding) {
            *status = first;
            query_trace("%s: status=%d!!!\n", first_step, static_cast<int>(first));
            return;
        }
    }
    rpc_mgmt_set_com_timeout(*binding, query_com_timeout, &st);
    if (!authenticate)
        return;
    unsigned_char_p_t princ = nullptr;
    // This is a remote call, so a handle for a daemon that no longer runs fails here, while
    // binding, and not in the query.
    rpc_mgmt_inq_server_princ_name(*binding, rpc_c_authn_dce_secret, &princ, status);
    if (*status != rpc_s_ok) {
        query_trace("rpc_mgmt_inq_server_princ_name: status=%d!!!\n", static_cast<int>(*status));
        free_dts_binding(binding);
        return;
    }
    rpc_binding_set_auth_info(*binding, princ, rpc_c_protect_level_default, rpc_c_authn_default, nullptr,
                              rpc_c_authz_dce, status);
    // A handle without authentication must not be left for query to cache, so it is freed. The
    // name is freed on both outcomes.
    if (*status != rpc_s_ok) {
        query_trace("rpc_binding_set_auth_info: status=%d!!\n", static_cast<int>(*status));
        free_dts_binding(binding);
    }
    rpc_string_free(&princ, &st);
}

// The buffer must hold at least 50 bytes, since its size is not passed in. It reads "Unavailable"
// unless the query succeeds.
void get_dtscp_current_time(char *text, rpc_binding_handle_t *binding, unsigned32 *status)
{
    std::snprintf(text, 50, "Unavailable");
    DtsAttrValue v;
    if (show_attr(binding, time_control::attr_current_time, v, status))
        convert_utc_to_time(text, 50, &v.u.time);
}

void get_dtscp_local_set_timeout(DtsEntityRec *record, rpc_binding_handle_t *binding, unsigned32 *status)
{
    set_timeout(record->local_to, sizeof record->local_to, time_control::attr_local_set_timeout, binding, status);
}

void get_dtscp_global_set_timeout(DtsEntityRec *record, rpc_binding_handle_t *binding, unsigned32 *status)
{
    set_timeout(record->global_to, sizeof record->global_to, time_control::attr_global_set_timeout, binding, status);
}

void get_dtscp_courier_role(DtsSvrRec *record, rpc_binding_handle_t *binding, unsigned32 *status)
{
    record->courier_role = 0;
    DtsAttrValue v;
    if (!show_attr(binding, time_control::attr_courier_role, v, status))
        return;
    // The record numbers the roles differently: 0, 1 and 2 from the daemon become 1, 3 and 2,
    // which leaves 0 for a failed query or an unknown value.
    switch (v.u.value) {
    case 0:
        record->courier_role = 1;
        break;
    case 1:
        record->courier_role = 3;
        break;
    case 2:
        record->courier_role = 2;
        break;
    default:
        record->courier_role = 0;
        break;
    }
}

// Stores 4 when the daemon's value is not 0; otherwise 2 when the host is in the cell profile, 1
// when it is not, and 3 when the lookup failed. The 0 stored first stands while the query runs and
// stays if it fails.
void get_dtscp_server_type(std::int32_t *type, rpc_binding_handle_t *binding, const char *cell, const char *host,
                           unsigned32 *status)
{
    // Lets other threads read the type while it is being worked out, provided they also access it
    // atomically.
    std::atomic_ref<std::int32_t> out(*type);
    out.store(0);
    DtsAttrValue v;
    if (!show_attr(binding, time_control::attr_server_type, v, status, "ShowAttrCmd: status=%d!!!\n",
                   "ShowAttrCmd: statusBlk.status=%d!!!\n"))
        return;
    if (v.u.value != 0) {
        out.store(4);
        return;
    }
    bool global = IsGlobal(cell, host, status);
    out.store(global ? 2 : *status == rpc_s_ok ? 1 : 3);
}

// Looks for the host's DTS entry among the members of the cell profile: for cell c and host h,
// /.../c/hosts/h/dts-entity in /.../c/cell-profile. Returns 0 both when it is not there and when
// the lookup failed, so the caller must read *status to tell them apart.
int IsGlobal(const char *cell, const char *host, unsigned32 *status)
{
    std::string profile = std::string("/.../") + cell + "/cell-profile";
    std::string member = std::string("/.../") + cell + "/hosts/" + host + "/dts-entity";
    rpc_ns_handle_t ctx = nullptr;
    rpc_ns_profile_elt_inq_begin(rpc_c_ns_syntax_default, (unsigned_char_p_t)profile.c_str(),
                                 rpc_c_profile_match_by_mbr, nullptr, 0, rpc_c_ns_syntax_default,
                                 (unsigned_char_p_t)member.c_str(), &ctx, status);
    int result = 0;
    if (*status == rpc_s_ok) {
        unsigned_char_p_t name = nullptr, annotation = nullptr;
        unsigned32 priority;
        rpc_if_id_t id;
        // One element is enough to prove membership. Running out of elements is an answer, not a
        // failure, so it becomes rpc_s_ok.
        rpc_ns_profile_elt_inq_next(ctx, &id, &name, &priority, &annotation, status);
        if (*status == rpc_s_ok)
            result = 1;
        else if (*status == rpc_s_no_more_elements)
            *status = rpc_s_ok;
        unsigned32 ignored;
        if (name)
            rpc_string_free(&name, &ignored);
        if (annotation)
            rpc_string_free(&annotation, &ignored);
        rpc_ns_profile_elt_inq_done(&ctx, &ignored);
    }
    return result;
}

// Both records are filled from one query, and either pointer may be null. Counters are picked by
// position, so the indexes below must follow the daemon's order.
void get_dtscp_show_all_counters(DtsEntityRec *entity, DtsSvrRec *server, rpc_binding_handle_t *binding,
                                 unsigned32 *status)
{
    DtsCounters c;
    if (!query(
            binding,
            [&](handle_t h, DtsStatusBlock &sb, error_status_t &st) {
                std::memset(&c, 0, sizeof c);
                ShowAllCntrsCmd(h, &c, &sb, &st);
            },
            "ShowAllCntrsCmd failed!\n", "ShowAllCntrsCmd failed!\n", status))
        return;
    // A counter beyond 32 bits keeps its low word: 4294967298 is stored as 2.
    auto low = [&](int i) { return static_cast<std::uint32_t>(c.counter[i]); };
    if (entity) {
        entity->local_not_intersects = low(0);
        entity->too_few_svrs = low(3);
        entity->bad_protocols = low(5);
        entity->bad_time_reps = low(6);
        entity->sys_errors = low(13);
        entity->sync_cmpltd = low(14);
        entity->insuf_res = low(18);
    }
    if (server) {
        server->no_globals = low(8);
        server->not_responds = low(9);
        server->diff_epochs = low(11);
        server->provider_errors = low(19);
    }
}

// Asks for the local servers, then the global ones, and rebuilds the table from both. If the
// global call fails on a binding that stands, the local rows are still shown while *status reports
// the failure. If the local list fails, the global one is not asked for.
void get_dtscp_servers(RowTableHdr<DtsKnownSvrRow> *table, rpc_binding_handle_t *binding, unsigned32 *status)
{
    constexpr std::int32_t maximum = 25;
    std::vector<DtsServerEntry> lists[2] = {std::vector<DtsServerEntry>(maximum), std::vector<DtsServerEntry>(maximum)};
    std::int32_t counts[2] = {0, 0};
    *status = rpc_s_ok;
    unsigned32 list_status = rpc_s_ok;
    for (int which = 0; which < 2 && list_status == rpc_s_ok; ++which) {
        bool ok = query(
            binding,
            [&](handle_t h, DtsStatusBlock &sb, error_status_t &st) {
                std::fill(lists[which].begin(), lists[which].end(), DtsServerEntry{});
                counts[which] = 0;
                if (which == 0)
                    ShowLocServersCmd(h, &maximum, lists[which].data(), &counts[which], time_control::select_local, &sb,
                                      &st);
                else
                    ShowGblServersCmd(h, &maximum, lists[which].data(), &counts[which], time_control::select_global,
                                      &sb, &st);
            },
            "ShowXxxServersCmd failed!\n", "ShowXxxServersCmd failed!\n", &list_status);
        if (!ok) {
            // The failed call may have left a count behind, and its entries must not become rows.
            counts[which] = 0;
            if (!*binding) {
                *status = list_status; // no binding could be made: the table stays as it was
                return;
            }
        }
    }
    std::int32_t n = counts[0] + counts[1];
    // With 25 entries at most from each list, there are up to 50 rows. With no servers there is
    // still one, which keeps the placeholder texts set below.
    auto *rows = static_cast<DtsKnownSvrRow *>(std::calloc(n ? n : 1, sizeof(DtsKnownSvrRow)));
    if (!rows)
        agent_out_of_memory(__LINE__, __FILE__);
    std::free(table->rows);
    table->rows = rows;
    table->row_count = n ? n : 1;
    DtsKnownSvrRow &first = rows[0];
    for (char *f : {first.svr_name, first.last_polled, first.last_obs_skew, first.used_in_last_sync,
                    first.last_obs_time, first.proto_string})
        std::strcpy(f, "Not applicable");
    // Runs on across both lists: with 3 local and 2 global servers, rows 0 to 2 are local and rows
    // 3 and 4 global.
    std::int32_t r = 0;
    for (int which = 0; which < 2; ++which)
        for (std::int32_t i = 0; i < counts[which]; ++i)
            fill_row(rows[r++], lists[which][i]);
    // a list that could not be had is a failure the caller reports
    *status = list_status;
}
