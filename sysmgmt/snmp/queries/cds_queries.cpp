// The CDS control queries of the agent.
#include "cds_queries.h"

#include "control_stubs.h"
#include "query_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Asks the local CDS server and clerk for single attributes or clearinghouse lists and writes the
// answers into the agent's records and tables. A query goes through show_server or show_clerk into
// show, which reuses the caller's handle or, when it is null, binds through get_binding_handle.
// The handles outlive a query and nothing here locks them, so callers must keep concurrent queries
// on one handle apart. A single attribute comes back in the request itself, while lists come back
// as entities and end up in freshly allocated rows.
rpc_binding_handle_t hbServer = nullptr;
rpc_binding_handle_t hbClerk = nullptr;

namespace {

// The caller's index picks the attribute code to send, and slot 0 is filler. Index 5 sends code 15
// and its answer lands in counters[5], lookup_path_brokens, so this order and that of the counters
// array in get_cdscp_show_server_attrs must change together.
const std::uint32_t ServerAttrs[11] = {0, 0, 18, 17, 6, 15, 19, 13, 14, 11, 12};
// The same scheme for the clerk, except that the target array starts at 0: index 3 sends code 4
// and fills fields[2], cache_hits.
const std::uint32_t ClerkAttrs[7] = {0, 2, 5, 4, 7, 3, 6};

void free_binding(rpc_binding_handle_t *binding)
{
    unsigned32 ignored;
    if (*binding)
        rpc_binding_free(binding, &ignored);
    *binding = nullptr;
}

// The number an attribute carries: the least significant word of a 64-bit value.
std::uint32_t number_of(const dnscp::attr &a) { return a.type == dnscp::vt_counter64 ? a.number[1] : a.number[0]; }

// Cuts a name that is too long: with a size of 4, "abcdef" becomes "abc" and a NUL. The size must
// be at least 1, or size - 1 wraps to a huge value.
void copy_name(char *field, std::size_t size, const std::string &name)
{
    std::size_t n = name.size() < size - 1 ? name.size() : size - 1;
    std::memcpy(field, name.data(), n);
    field[n] = '\0';
}

// Swaps in zeroed rows, so a counter the server does not send reads 0. Pointers into the old rows
// are dead afterwards, and those rows must have come from malloc or calloc, or be null. The count
// must be at least 1 because callers write to rows[0].
template <class Row>
void replace_rows(RowTableHdr<Row> *table, std::size_t count)
{
    auto *rows = static_cast<Row *>(std::calloc(count, sizeof(Row)));
    if (!rows)
        agent_out_of_memory(__LINE__, __FILE__);
    std::free(table->rows);
    table->rows = rows;
    table->row_count = static_cast<std::int32_t>(count);
}

// One show command with one fresh retry: a cached binding that fails to communicate
// (the daemon restarted, say) is freed and made again once. Returns the RPC status or,
// once the call went through, the server's status when it is not success.
template <class Call>
unsigned32 show(rpc_binding_handle_t *binding, rpc_if_handle_t ifs, const char *failed, Call call)
{
    // Stays true only while a handle from an earlier query is in use. Binding clears it, so the
    // loop makes at most two calls.
    bool retryable = true;
    for (;;) {
        unsigned32 st;
        if (!*binding) {
            retryable = false;
            get_binding_handle(binding, ifs, &st);
            if (st != rpc_s_ok) {
                query_trace("get_binding_handle failed!\n");
                return st;
            }
        }
        unsigned32 server_status = 0;
        error_status_t comm = call(*binding, &server_status);
        if (comm != rpc_s_ok) {
            // The stub leaves request and list unchanged when a call fails, so the second try
            // sends the same input. A fresh handle that fails is kept, and the next query treats
            // it as a cached one.
            if (retryable) {
                free_binding(binding);
                continue;
            }
            query_trace("%s", failed);
            return comm;
        }
        if (server_status != CDS_SUCCESS) {
            query_trace("%s", failed);
            return server_status;
        }
        return rpc_s_ok;
    }
}

unsigned32 show_server(rpc_binding_handle_t *binding, dnscp::attr *request, std::vector<dnscp::entity> *list,
                       unsigned32 command = dnscp::show_server)
{
    return show(binding, DNScpServer_v1_0_c_ifspec, "dnscp_server failed!\n",
                [&](handle_t h, unsigned32 *server_status) {
                    return dnscp_server(h, command, geteuid(), request, list, server_status);
                });
}

unsigned32 show_clerk(rpc_binding_handle_t *binding, unsigned32 command, dnscp::attr *request,
                      std::vector<dnscp::entity> *list)
{
    return show(binding, DNScpClerk_v1_0_c_ifspec, "dnscp_clerk failed!\n", [&](handle_t h, unsigned32 *server_status) {
        return dnscp_clerk(h, command, geteuid(), request, list, nullptr, server_status);
    });
}

} // namespace

void get_binding_handle(rpc_binding_handle_t *binding, rpc_if_handle_t if_spec, unsigned32 *status)
{
    free_binding(binding);
    rpc_protseq_vector_p_t ps = nullptr;
    rpc_network_inq_protseqs(&ps, status);
    if (*status != rpc_s_ok) {
        query_trace("rpc_network_inq_proseqs failed!\n");
        return;
    }
    if (!ps) {
        *status = 1;
        query_trace("rpc_network_inq_proseqs returned NULL pVector!\n");
        return;
    }
    // The first failure is the one reported, and a later success clears it: if the first sequence
    // fails and the second resolves, the caller gets rpc_s_ok.
    unsigned32 first = rpc_s_ok;
    const char *first_step = nullptr;
    for (unsigned32 i = 0; i < ps->count; ++i) {
        unsigned32 st;
        const char *step = "rpc_string_binding_compose\n";
        unsigned_char_p_t text = nullptr;
        // Only the protocol sequence is given, without host or endpoint, so the string means this
        // machine and rpc_ep_resolve_binding has to find the server's endpoint in the endpoint
        // map.
        rpc_string_binding_compose(nullptr, ps->protseq[i], nullptr, nullptr, nullptr, &text, &st);
        if (st == rpc_s_ok) {
            step = "rpc_binding_from_string_binding\n";
            rpc_binding_from_string_binding(text, binding, &st);
            unsigned32 ignored;
            rpc_string_free(&text, &ignored);
        }
        if (st == rpc_s_ok) {
            step = "rpc_ep_resolve_binding\n";
            rpc_ep_resolve_binding(*binding, if_spec, &st);
        }
        if (st == rpc_s_ok) {
            unsigned32 ignored;
            rpc_mgmt_set_com_timeout(*binding, query_com_timeout, &ignored);
            first = rpc_s_ok;
            first_step = nullptr;
            break;
        }
        // A handle that was made but not resolved must be freed before the next sequence
        // overwrites it.
        free_binding(binding);
        if (!first_step) {
            first = st;
            first_step = step;
        }
    }
    if (first_step)
        query_trace("%s", first_step);
    *status = first_step ? first : rpc_s_ok;
    unsigned32 ignored;
    rpc_protseq_vector_free(&ps, &ignored);
}

void get_cdscp_show_server_attrs(CdsSvrRec *record, int index, rpc_binding_handle_t *binding, unsigned32 *status)
{
    // Checked before anything is sent, since the index reads both ServerAttrs and counters, each
    // with 11 slots.
    if (index < 1 || index > 10) {
        *status = 1;
        return;
    }
    dnscp::attr a{};
    a.code = ServerAttrs[index];
    *status = show_server(binding, &a, nullptr);
    if (*status != rpc_s_ok)
        return;
    std::uint32_t *counters[11] = {nullptr,
                                   nullptr,
                                   &record->child_upd_fails,
                                   &record->crucial_reps,
                                   nullptr,
                                   &record->lookup_path_brokens,
                                   &record->sec_fails,
                                   &record->skulk_initd,
                                   &record->skulk_cmpltd,
                                   &record->read_ops,
                                   &record->write_ops};
    if (index == 1) {
        convert_utc_to_time(record->up_time, sizeof record->up_time, &a.time);
    } else if (index == 4) {
        // the skew in 100 ns units stands in the value's first word
        std::uint32_t quotient = 0;
        // With the skew as the high word, the high word of the quotient is the skew in whole
        // seconds: 25000000 in the first word gives 2, whatever the second word holds.
        snmp_ediv(10000000, a.number, &quotient, nullptr);
        record->max_skew_time = static_cast<std::int32_t>(quotient);
    } else {
        *counters[index] = number_of(a);
    }
}

void get_cdscp_show_clerk_attrs(CdsClerksRec *counters, char *time_text, std::size_t length, int index,
                                rpc_binding_handle_t *binding, unsigned32 *status)
{
    // The index matters only with counters; without them it is ignored and the creation time is
    // asked for.
    if (counters && (index < 1 || index > 6)) {
        *status = 1;
        return;
    }
    dnscp::attr a{};
    a.code = counters ? ClerkAttrs[index] : dnscp::attr_creation_time;
    *status = show_clerk(binding, dnscp::show_clerk, &a, nullptr);
    if (*status != rpc_s_ok)
        return;
    if (counters) {
        std::uint32_t *fields[6] = {&counters->auth_fails, &counters->cache_bypasses, &counters->cache_hits,
                                    &counters->misc_ops,   &counters->read_ops,       &counters->write_ops};
        *fields[index - 1] = a.number[0];
    } else if (time_text) {
        convert_utc_to_time(time_text, length, &a.time);
    }
}

void get_cdscp_show_ch_attrs(RowTableHdr<ClhRow> *table, rpc_binding_handle_t *binding, unsigned32 *status)
{
    dnscp::attr a{};
    a.code = dnscp::attr_clearinghouses;
    std::vector<dnscp::entity> clearinghouses;
    *status = show_server(binding, &a, &clearinghouses);
    if (*status != rpc_s_ok)
        clearinghouses.clear();
    // An empty or failed list still gets one row, so that rows[0] exists for the text below. After
    // a successful but empty list that row stays blank.
    replace_rows(table, clearinghouses.empty() ? 1 : clearinghouses.size());
    if (*status != rpc_s_ok)
        std::snprintf(table->rows[0].ch_name, sizeof table->rows[0].ch_name, "Unavailable");
    for (std::size_t i = 0; i < clearinghouses.size(); ++i) {
        ClhRow &row = table->rows[i];
        copy_name(row.ch_name, sizeof row.ch_name, clearinghouses[i].name);
        // Each clearinghouse takes a query of its own, with its name as the sole entity sent and
        // its attributes in the entity that comes back.
        std::vector<dnscp::entity> entity{{clearinghouses[i].name, {}}};
        unsigned32 st = show_server(binding, nullptr, &entity, dnscp::show_clearinghouse);
        // The size is checked before entity[0] is read. A failure ends the loop: this row has just
        // its name and later rows stay zeroed.
        if (st != rpc_s_ok || entity.size() != 1) {
            *status = st != rpc_s_ok ? st : static_cast<unsigned32>(rpc_s_bad_pkt);
            break;
        }
        for (const auto &v : entity[0].attrs) {
            std::uint32_t n = number_of(v);
            switch (v.code) {
            case 11:
                row.read_ops = n;
                break;
            case 12:
                row.write_ops = n;
                break;
            case 13:
                row.ref_returns = n;
                break;
            case 14:
                row.root_losts = n;
                break;
            case 15:
                row.data_corrupts = n;
                break;
            case 16:
                row.skulk_fails = n;
                break;
            case 17:
                row.entry_misses = n;
                break;
            case 18:
                row.upg_fails = n;
                break;
            case 20:
                row.enable_counts = n;
                break;
            case 21:
                row.disable_counts = n;
                break;
            default:
                break;
            }
        }
    }
}

void get_cdscp_show_cached_ch_attrs(RowTableHdr<CachedClhRow> *table, rpc_binding_handle_t *binding, unsigned32 *status)
{
    std::vector<dnscp::entity> cached;
    *status = show_clerk(binding, dnscp::show_cached_clearinghouses, nullptr, &cached);
    if (*status != rpc_s_ok)
        cached.clear();
    replace_rows(table, cached.empty() ? 1 : cached.size());
    // Set before the loop, so a listed first clearinghouse replaces the name, and the up time if
    // one is sent. Unlike in get_cdscp_show_ch_attrs, an empty list also reads "Unavailable".
    std::snprintf(table->rows[0].ch_name, sizeof table->rows[0].ch_name, "Unavailable");
    std::snprintf(table->rows[0].up_time, sizeof table->rows[0].up_time, "Unavailable");
    for (std::size_t i = 0; i < cached.size(); ++i) {
        CachedClhRow &row = table->rows[i];
        copy_name(row.ch_name, sizeof row.ch_name, cached[i].name);
        for (const auto &v : cached[i].attrs) {
            switch (v.code) {
            case dnscp::attr_cached_up_time:
                convert_utc_to_time(row.up_time, sizeof row.up_time, &v.time);
                break;
            // These codes do not match the server's: 13 is write_ops here but ref_returns in
            // get_cdscp_show_ch_attrs, so the two switches cannot share a table.
            case 14:
                row.misc_ops = v.number[0];
                break;
            case 10:
                row.read_ops = v.number[0];
                break;
            case 13:
                row.write_ops = v.number[0];
                break;
            default:
                break;
            }
        }
    }
}

void convert_utc_to_time(char *text, std::size_t length, const utc_t *utc)
{
    char buf[129];
    std::string out;
    if (utc_asclocaltime(buf, sizeof buf, utc) == 0) {
        out = buf;
        // The inaccuracy starts at the I. The differential's sign is then searched from the right,
        // because the date contains hyphens too: 12:30:15.000-05:00I00.500 becomes 12:30:15.000.
        out = out.substr(0, out.find('I'));
        std::size_t cut = out.rfind('+');
        if (cut == std::string::npos)
            cut = out.rfind('-');
        out = out.substr(0, cut);
    } else {
        out = "<??~~~??:??:??.?}";
    }
    if (length > 0)
        copy_name(text, length, out);
}

// Long division bit by bit: rest takes in the top bit of number, and the low bit this frees
// receives the quotient bit, so after 64 rounds number holds the quotient. The remainder belongs
// to the whole 64-bit number, not to the high word: {7, 0} divided by 2 gives the quotient word 3
// and remainder 0, since the half went into the low word.
void snmp_ediv(std::uint32_t divisor, const std::uint32_t value[2], std::uint32_t *quotient, std::uint32_t *remainder)
{
    std::uint64_t number = static_cast<std::uint64_t>(value[0]) << 32 | value[1];
    std::uint64_t rest = 0;
    for (int i = 0; i < 64; ++i) {
        rest = rest << 1 | number >> 63;
        number <<= 1;
        if (rest >= divisor) {
            rest -= divisor;
            number |= 1;
        }
    }
    if (quotient)
        *quotient = static_cast<std::uint32_t>(number >> 32);
    if (remainder)
        *remainder = static_cast<std::uint32_t>(rest);
}
