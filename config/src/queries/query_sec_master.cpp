// Whether this host's security server is the cell's master.
#include "cellconf/dcepath.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "dce_handles.h"
#include "local_cell.h"
#include "query_task.h"

#include <dce/uuid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace queries;

namespace {

// Decides whether a host's security server is the master, trying three sources in turn: the flag
// word in the local master.cfg, the host's own registry site, and the replica list read from the
// cell. The first source that can tell ends the search. The work runs in a worker thread on a copy
// of the host's type and name, and what it learns about LDAP reaches the host record only after it
// ended in time. The answer is 1 for master and 0 for everything else, including a time-out.
constexpr uint32_t kMasterBits = 0x11;
// The union of the master bits 0x11 and the LDAP bits 0x06; a change to either has to be repeated
// here.
constexpr uint32_t kKnownBits = 0x17;
// the flag words that mean an LDAP registry: 0x02 and 0x04 alone
constexpr uint32_t kLdapBits = 0x06;
constexpr uint32_t kDualLdapBits = 0x04;

struct MasterQuery {
    int config_type = 0;
    std::string hostname;
    // learnt, applied to the caller's record only when the worker finished in time
    bool ldap_registry = false;
    bool ldap_word = false;
};

// The master.cfg word decides: 1 master, 0 replica; -1 when it does not tell.
int from_master_cfg(MasterQuery &q)
{
    const char *path = GetDCEPath();
    if (q.config_type == 2 || !path || !*path)
        return -1;
    std::string file = std::string(path) + "/var/security/rgy_data/master.cfg";
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f)
        return -1;
    uint32_t w = 0xffffffffu;
    // After a short read all bits are set, so the word passes the known-bits test and ends as 0,
    // not as -1.
    if (std::fread(&w, sizeof w, 1, f) != 1)
        w = 0xffffffffu;
    std::fclose(f);
    // Zero is let through because it has a meaning of its own, replica. A word such as 0x08, with
    // no known bit, sends decide on to the registry.
    if (w != 0 && !(w & kKnownBits))
        return -1;
    if (w == 0)
        return 0;
    if (!(w & ~kLdapBits))
        q.ldap_registry = true;
    // The word 0x04 sets both flags, while 0x02 and 0x06 set only ldap_registry.
    if (!(w & ~kDualLdapBits)) {
        q.ldap_registry = true;
        q.ldap_word = true;
    }
    // Any bit outside 0x11 makes it a replica: 0x01, 0x10 and 0x11 give 1, but 0x12 leaves 0x02
    // and gives 0.
    return (w & ~kMasterBits) ? 0 : 1;
}

unsigned long decide(MasterQuery &q)
{
    int word = from_master_cfg(q);
    if (word >= 0)
        return static_cast<unsigned long>(word);
    std::string cell = LocalCellName();
    if (cell.empty())
        return 0;
    std::string site = cell + "/subsys/dce/sec/" + q.hostname;
    error_status_t st;
    RegistrySite context;
    sec_rgy_site_open(U(site.c_str()), context.out(), &st);
    // The site opened is this host's own, so a read-only one means a replica and a writable one
    // the master.
    if (st == error_status_ok)
        return sec_rgy_site_is_readonly(context.get()) ? 0 : 1;
    // The host's own site did not open, so the cell is opened by name and its replica list is
    // searched for the host instead.
    sec_rgy_site_open(U(cell.c_str()), context.out(), &st);
    if (st != error_status_ok) {
        LogDceApiError("sec_rgy_site_open", static_cast<long>(st));
        PutMsg(204, EndMsg);
        return 0;
    }
    rs_replica_item_t item{};
    int found = 0;
    // Names are compared without the cell's name in front, hence the leading slash.
    std::string replica = "/subsys/dce/sec/" + q.hostname;
    find_rep_item(replica.c_str(), &item, context.get(), &found, &st);
    if (!found) {
        PutMsg(204, EndMsg);
        return 0;
    }
    return item.master ? 1 : 0;
}

void *sec_master_cfged_worker(void *task) { return Finish(task, decide(BlockOf<MasterQuery>(task))); }

} // namespace

// Returns 1 only when memory runs out. A registry error or a missing name returns 0, so callers
// must look at *found and *status.
unsigned find_rep_item(const char *name, rs_replica_item_t *item, sec_rgy_handle_t context, int *found,
                       error_status_t *status)
{
    *found = 0;
    unsigned32 max = 50;
    std::vector<rs_replica_item_t> items;
    uuid_t marker;
    unsigned32 count = 0, total = 0;
    // The first round has room for 50 replicas. If the registry reports 120, max becomes 120 and
    // the second round reads them all.
    for (int round = 0; round < 2; ++round) {
        try {
            items.assign(max, rs_replica_item_t{});
        } catch (const std::bad_alloc &) {
            return 1;
        }
        unsigned32 ust;
        // A nil marker starts the reading at the first replica, so it is reset in each round.
        uuid_create_nil(&marker, &ust);
        sec_rgy_replist_read(context, &marker, max, &count, &total, items.data(), status);
        if (*status != error_status_ok)
            return 0;
        if (total <= max)
            break;
        max = total; // the cell has more: read again with room for all of them
    }
    for (unsigned32 i = 0; i < count && i < max; ++i) {
        if (std::strcmp(reinterpret_cast<const char *>(items[i].rep_name), name) == 0) {
            // Only these two fields are copied: the towers are freed below, and a copied pointer
            // to them would dangle.
            item->rep_id = items[i].rep_id;
            item->master = items[i].master;
            *found = 1;
            break;
        }
    }
    for (unsigned32 i = 0; i < count && i < max; ++i) {
        // towers are the caller's to free; the list is ours
        if (items[i].rep_twrs) {
            // The towers go first, because the array that points to them lies in the block freed
            // afterwards.
            for (unsigned32 t = 0; t < items[i].rep_twrs->count; ++t)
                rpc_ss_client_free(items[i].rep_twrs->tower[t]);
            rpc_ss_client_free(items[i].rep_twrs);
        }
    }
    return 0;
}

int sec_master_cfged(dce_host_data *host)
{
    PutMsg(244, EndMsg);
    auto q = std::make_shared<MasterQuery>();
    q->config_type = host->config_type;
    q->hostname = host->dce_hostname;
    bool finished = false;
    unsigned long result = RunTask("sec_master_cfged_worker", sec_master_cfged_worker, q, 30, &finished);
    if (!finished) {
        PutMsg(204, EndMsg);
        return 0;
    }
    if (q->ldap_registry)
        host->ldap_registry_set = 1;
    if (q->ldap_word)
        host->ldap_word = 1;
    return static_cast<int>(result);
}
