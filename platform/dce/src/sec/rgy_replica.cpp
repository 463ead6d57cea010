// The registry's replicas: the list, the state of the replica bound, and the wait until
// the replicas have caught up with the master.
#include "sec/rgy_site.h"

#include <cell/registry_replica.h>
#include <dce/dce_clock.h>

#include <pthread.h>

namespace {

using dce_sec::copy_text;

// Answers questions about the cell's replicas: it pages through the list, describes the bound
// replica and the master, and polls until the serving replicas hold the master's sequence number.
// Each query opens a site_call, which checks and locks the handle, then reads a fresh set of rows
// through replicas, so no row is kept from one query to the next. The list and info calls clear
// their counts and returned pointers before those checks, so an early return leaves them empty.
// The wait goes through consistent on each turn, and the handle's lock is released again before it
// sleeps.
bool replicas(dce_sec::site_call &call, std::vector<cell::ReplicaRow> &out, error_status_t *status)
{
    if (dce_sec::replicas_of(call.store(), out))
        return true;
    *status = sec_rgy_server_unavailable;
    return false;
}

bool nil(const uuid_t &u)
{
    static const uuid_t zero{};
    return std::memcmp(&u, &zero, sizeof u) == 0;
}

rpc_tower_vector_p_t no_towers()
{
    // A count of 0 with a null tower[0] says there are no towers; if the allocation fails the
    // caller gets null instead of a vector.
    auto *v = static_cast<rpc_tower_vector_p_t>(rpc_ss_allocate(sizeof(rpc_tower_vector_t)));
    if (v) {
        v->count = 0;
        v->tower[0] = nullptr;
    }
    return v;
}

// Whether every replica in service has the master's update; -1 when there is no master
// in service.
int consistent(sec_rgy_handle_t context, error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_wait_until_consistent", context, status);
    if (!call)
        return -1;
    std::vector<cell::ReplicaRow> reps;
    if (!replicas(call, reps, status))
        return -1;
    const cell::ReplicaRow *master = nullptr;
    for (const auto &r : reps)
        if (r.master && r.state == rs_c_state_in_service)
            master = &r;
    if (!master) {
        *status = sec_rgy_server_unavailable;
        return -1;
    }
    // Replicas that are not serving are passed over, so one that is out of service cannot hold up
    // the wait. With the master at 7 and serving replicas at 7 and 6 the answer is 0; once the
    // second reaches 7 it is 1.
    for (const auto &r : reps)
        if (!r.master && cell::replica_serving(r.state) && r.seqno != master->seqno)
            return 0;
    return 1;
}

} // namespace

extern "C" {

void sec_rgy_replist_read(sec_rgy_handle_t context, uuid_t *marker, unsigned32 max_ents, unsigned32 *n_ents,
                          unsigned32 *n_tot_ents, rs_replica_item_t replist[], error_status_t *status)
{
    *n_ents = 0;
    if (n_tot_ents)
        *n_tot_ents = 0;
    dce_sec::site_call call("sec_rgy_replist_read", context, status);
    if (!call)
        return;
    std::vector<cell::ReplicaRow> reps;
    if (!replicas(call, reps, status))
        return;
    const std::string &cell = call.site().cell;
    size_t from = 0;
    // The marker is the UUID of the first replica to return; null or nil starts at the front.
    // UUIDs are derived from names, so the place is found again by recomputing them, not from a
    // stored index.
    if (marker && !nil(*marker)) {
        for (; from < reps.size(); ++from) {
            uuid_t id = dce_sec::replica_uuid(cell, reps[from].name);
            if (std::memcmp(marker, &id, sizeof id) == 0)
                break;
        }
        // The marked replica has left the list since the last page, so there is no place to resume
        // from.
        if (from == reps.size()) {
            *status = sec_rgy_object_not_found;
            return;
        }
    }
    size_t i = from;
    // A null replist or a max_ents of 0 copies nothing, yet the total and the marker are still
    // set, so a caller can ask for the count alone.
    for (; i < reps.size() && i - from < max_ents && replist; ++i) {
        rs_replica_item_t &item = replist[i - from];
        item.rep_id = dce_sec::replica_uuid(cell, reps[i].name);
        copy_text(item.rep_name, reps[i].name);
        item.master = reps[i].master;
        item.deleted = 0;
        item.rep_twrs = nullptr;
    }
    *n_ents = static_cast<unsigned32>(i - from);
    if (n_tot_ents)
        *n_tot_ents = static_cast<unsigned32>(reps.size());
    // With 5 replicas and max_ents 2, the calls return 2, 2 and 1 entries; the marker names the
    // third replica, then the fifth, then becomes nil, which ends the walk.
    if (marker)
        *marker = i < reps.size() ? dce_sec::replica_uuid(cell, reps[i].name) : uuid_t{};
    *status = error_status_ok;
}

void sec_rgy_rep_admin_info_vers(sec_rgy_handle_t context, rs_replica_info_t *rep_info, rpc_tower_vector_p_t *rep_twrs,
                                 rpc_tower_vector_p_t *master_twrs, unsigned_char_p_t *master_name,
                                 error_status_t *status)
{
    if (rep_twrs)
        *rep_twrs = nullptr;
    if (master_twrs)
        *master_twrs = nullptr;
    if (master_name)
        *master_name = nullptr;
    dce_sec::site_call call("sec_rgy_rep_admin_info_vers", context, status);
    if (!call)
        return;
    std::vector<cell::ReplicaRow> reps;
    if (!replicas(call, reps, status))
        return;
    const std::string &cell = call.site().cell;
    const std::string &bound = call.site().replica;
    const cell::ReplicaRow *me = nullptr, *master = nullptr;
    for (const auto &r : reps) {
        if (r.name == bound)
            me = &r;
        if (r.master)
            master = &r;
    }
    if (!me) { // removed since the binding was made
        *status = sec_rgy_server_unavailable;
        return;
    }
    rs_replica_info_t info{};
    info.rep_state = static_cast<unsigned32>(me->state);
    info.cell_sec_id = dce_sec::cell_uuid(cell);
    info.rep_id = dce_sec::replica_uuid(cell, me->name);
    info.master = me->master;
    info.master_known = master != nullptr;
    if (master)
        info.master_id = dce_sec::replica_uuid(cell, master->name);
    info.last_upd_ts.sec = static_cast<signed32>(me->last_update);
    // The 64-bit sequence number is split into two words: 0x100000002 gives high 1 and low 2.
    info.last_upd_seqno.high = static_cast<unsigned32>(me->seqno >> 32);
    info.last_upd_seqno.low = static_cast<unsigned32>(me->seqno);
    if (rep_info)
        *rep_info = info;
    if (rep_twrs)
        *rep_twrs = no_towers();
    if (master_twrs)
        *master_twrs = no_towers();
    // The size includes the terminating null. With no master on record the name stays null and the
    // call still succeeds.
    if (master_name && master) {
        *master_name = static_cast<unsigned_char_p_t>(rpc_ss_allocate(master->name.size() + 1));
        if (*master_name)
            std::memcpy(*master_name, master->name.c_str(), master->name.size() + 1);
    }
    *status = error_status_ok;
}

boolean32 sec_rgy_wait_until_consistent(sec_rgy_handle_t context, error_status_t *status)
{
    while (true) {
        // the store is read with cancellation held off, so that a caller's time-out that
        // cancels this thread never ends it inside the store; the wait itself may end it
        int old = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        int c = consistent(context, status);
        pthread_setcancelstate(old, &old);
        // A negative answer ends the wait at once, with the status consistent has already set;
        // only 0 leads to another turn.
        if (c < 0)
            return 0;
        if (c > 0) {
            *status = error_status_ok;
            return 1;
        }
        // A cancel that arrived during the read takes effect here, when the rows are freed and the
        // handle is unlocked. If the caller had cancellation disabled, that state was restored
        // above and this does nothing.
        pthread_testcancel();
        dce_clock_sleep_seconds(1);
    }
}

} // extern "C"
