// The listening map: for each configured component of the local host, whether its
// daemon runs and answers, from one process listing and one RPC question per daemon.
#include "cellconf/config_data.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/dcepath.h"
#include "cellconf/dfs_hooks.h"
#include "cellconf/listening.h"
#include "processes/process_listing.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Daemons for which a running process counts as answering.
constexpr unsigned kNotAsked = 0x66401;
// One bit per strength server in a 32-bit map.
constexpr size_t kMaxStrnServers = 32;

// A row ties a daemon's bit to the program sought in the process listing, the name isListening
// asks about, and a gate that tells whether a configured component needs the daemon. With bare set
// the program is sought by its name alone; otherwise the DCE bin directory is put in front.
struct ListenRow {
    unsigned bit;
    const char *program;
    bool bare;
    const char *listening;
    std::function<bool(const dce_components &)> gate;
};

const std::vector<ListenRow> &rows()
{
    // Built on the first call and only read afterwards. dced has two rows because two components,
    // each with its own bit and listening name, depend on the same program.
    static const std::vector<ListenRow> t = {
        {DAEMON_DCED, "dced", false, "dced", [](const dce_components &c) { return c.sec_cl.state != 0; }},
        {DAEMON_RPC, "dced", false, "rpc", [](const dce_components &c) { return c.rpc.state != 0; }},
        {DAEMON_CELLMIBD, "cellmibd", false, "snmp", [](const dce_components &c) { return c.snmp.state != 0; }},
        {DAEMON_CDSCLERK, "cdsclerk", false, "slim_cl",
         [](const dce_components &c) { return c.slim_client.state != 0; }},
        {DAEMON_SECD, "secd", false, "sec_svr",
         [](const dce_components &c) { return c.sec_svr.state != 0 || c.sec_rep.state != 0; }},
        {DAEMON_CDSD, "cdsd", false, "cds_svr",
         [](const dce_components &c) { return c.cds_svr.state != 0 || c.cds_second.state != 0; }},
        {DAEMON_CDSADV, "cdsadv", false, "cds_cl", [](const dce_components &c) { return c.cds_cl.state != 0; }},
        {DAEMON_GDAD, "gdad", false, "gda", [](const dce_components &c) { return c.gda_svr.state != 0; }},
        {DAEMON_AUDITD, "auditd", false, "audit", [](const dce_components &c) { return c.sec_audit.state != 0; }},
        {DAEMON_DTSD, "dtsd", false, "dts_cl",
         [](const dce_components &c) {
             // One dtsd stands behind all three roles, so any of them opens the gate.
             return c.dts_client.state != 0 || c.dts_local.state != 0 || c.dts_global.state != 0;
         }},
        {DAEMON_EMSD, "emsd", false, "ems", [](const dce_components &c) { return c.ems.state != 0; }},
        {DAEMON_CERTMAPD, "certmapd", false, "idms", [](const dce_components &c) { return c.idms.state != 0; }},
        {DAEMON_NSID, "nsid", true, "nsid", [](const dce_components &c) { return c.nsid.state != 0; }},
        {DAEMON_NSSCELLD, "nsscelld", true, "nsswitch", [](const dce_components &c) { return c.nsswitch.state != 0; }},
        {DAEMON_PAM, "pam", true, "pam", [](const dce_components &c) { return c.pam.state != 0; }},
    };
    return t;
}

void set(unsigned *map, unsigned bit)
{
    // Every map is optional; a null pointer means that the caller does not want that answer.
    if (map)
        *map |= bit;
}

// check_daemon's rules over a probe state already found; `daemonRules` off for the
// strength servers (no secval rule, every one asked).
void judge(dce_cell_data *cell, unsigned bit, int state, bool daemonRules, const char *listeningName, unsigned *running,
           unsigned *notListening, unsigned *unconfirmed)
{
    // For this bit the answer of check_secval_status replaces the probe state. DAEMON_RPC names
    // the same program but keeps the state that was found.
    if (daemonRules && bit == DAEMON_DCED)
        state = check_secval_status(cell) ? DAEMON_RUNNING : DAEMON_ABSENT;
    if (state == DAEMON_UNCONFIRMED) {
        set(unconfirmed, bit);
        return;
    }
    // An absent daemon sets no bit, so the caller knows it by its bit missing from all three maps.
    if (state != DAEMON_RUNNING)
        return;
    // A bit in kNotAsked counts as running without the RPC question. daemonRules must be off for
    // strength servers, whose bits are list positions: the first one has bit 1, which kNotAsked
    // also contains, and it would never be asked. Each call sets a bit in at most one of the three
    // maps.
    if (!(daemonRules && (bit & kNotAsked)) && !isListening(cell->hosts, listeningName)) {
        set(notListening, bit);
        return;
    }
    set(running, bit);
}

// The extra slot holds the null that ends the list. Only the array is new; the names still belong
// to the component records, so the list must not be used after those are gone.
char **new_list(const std::vector<char *> &names)
{
    char **list = new char *[names.size() + 1];
    for (size_t i = 0; i < names.size(); ++i)
        list[i] = names[i];
    list[names.size()] = nullptr;
    return list;
}

} // namespace

// *list is left untouched when there is no strength server or there are more than 32, so the
// caller has to set it beforehand to be able to tell.
void CreateStrnList(dce_components *components, char ***list)
{
    if (!components || !list || components->pw_strength_svr.state == 0)
        return;
    std::vector<char *> names;
    for (STRN_COMP *s = &components->pw_strength_svr; s; s = s->next)
        names.push_back(s->name);
    if (names.size() > kMaxStrnServers)
        return; // more servers than bits of a map
    *list = new_list(names);
}

// Probes a single program on its own, where listening_map takes one listing for the whole map;
// judge then applies the same rules to both. The return value is CheckDaemon's result, not the
// daemon's state, which shows only in the maps. Bits are added to whatever the maps already hold.
unsigned check_daemon(dce_cell_data *cell, unsigned bit, const char *program, const char *listeningName,
                      unsigned *running, unsigned *notListening, unsigned *unconfirmed)
{
    int state = DAEMON_ABSENT;
    int rc = CheckDaemon(program, &state);
    judge(cell, bit, state, true, listeningName, running, notListening, unconfirmed);
    return static_cast<unsigned>(rc);
}

unsigned short listening_map(unsigned mask, dce_cell_data *cell, char ***strnList, unsigned *running,
                             unsigned *notListening, unsigned *unconfirmed, unsigned *strnRunning,
                             unsigned *strnNotListening, unsigned *strnUnconfirmed)
{
    for (unsigned *map : {running, notListening, unconfirmed, strnRunning, strnNotListening})
        if (map)
            *map = 0;
    if (!cell || !cell->hosts || !cell->hosts->components)
        return 0;
    dce_host_data *host = cell->hosts;
    const dce_components &comps = *host->components;
    std::string bin = GetDCEPath();
    if (bin.empty() || bin.back() != '/')
        bin += '/';
    bin += "bin/";

    // one listing for the whole map
    process_listing::Snapshot listing;
    listing.Take();
    for (const ListenRow &row : rows()) {
        // A daemon is judged only if the caller asked for it and its component is configured. One
        // that runs without a configured component appears in no map.
        if (!(mask & row.bit) || !row.gate(comps))
            continue;
        // With the DCE path "/opt/dce", secd is sought as "/opt/dce/bin/secd" but nsid just as
        // "nsid".
        std::string program = row.bare ? row.program : bin + row.program;
        judge(cell, row.bit, listing.State(program.c_str()), true, row.listening, running, notListening, unconfirmed);
    }

    if ((mask & DAEMON_PWD_STRENGTHD) && comps.pw_strength_svr.state != 0) {
        char **list = nullptr;
        bool built = false;
        // A non-empty list from the caller is used as it stands, so the bits follow its order;
        // otherwise the list is built from the component chain. built records who made the array,
        // which decides its fate below.
        if (strnList && *strnList && (*strnList)[0]) {
            list = *strnList;
        } else {
            CreateStrnList(host->components, &list);
            built = list != nullptr;
        }
        for (size_t i = 0; list && list[i] && i < kMaxStrnServers; ++i) {
            unsigned bit = 1u << i; // unsigned, and at most 32 servers: defined for every i
            strn_server server{};
            std::snprintf(server.principal, sizeof server.principal, "%s", list[i]);
            // The record is looked up by principal for its server_command, which is then sought in
            // the listing. The answer for list[2] goes to bit 1u << 2, which is 4.
            GetPassStrnInfoByPrinc(cell, host, &server);
            std::string name = std::string("pass_strn:") + list[i];
            judge(cell, bit, listing.State(server.server_command), false, name.c_str(), strnRunning, strnNotListening,
                  strnUnconfirmed);
        }
        // One strength server that answers is enough for the common bit. One that runs without
        // answering shows only in strnNotListening.
        if (strnRunning && *strnRunning)
            set(running, DAEMON_PWD_STRENGTHD);
        if (built) {
            // The new array goes to the caller only if there is a place for it that is still null.
            // A caller with an empty list of its own keeps that one, and the new array is deleted
            // here.
            if (strnList && !*strnList)
                *strnList = list; // the caller frees the array, never the names
            else
                delete[] list;
        }
    }
    // DFS has no row in the table: the mask alone decides whether it is looked at, and isListening
    // is not asked about it.
    if ((mask & DAEMON_DFS) && AnyDfsDaemonRunning())
        set(running, DAEMON_DFS);
    return 0;
}
