// The component block of a host, rebuilt from cfg.dat (or from the cell for a host
// administered from here), with the DTS and CDS server kinds.
#include "cellconf/comp_state.h"
#include "cellconf/config_data.h"
#include "cellconf/dcepath.h"
#include "cellconf/dfs_hooks.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Turns pairs of a component key and a state number into the component entries of a host. The
// pairs come from etc/cfg.dat, or for config_type 2 from a query for password-strength servers.
// get_comp_state first clears the block through initialize_comps, then sends each pair through the
// key table or, where the entry depends on a role, kind or server name, through a branch of its
// own. The DTS and CDS kinds found on the way end up in the host record, so they have to be
// settled before the loop is left.
struct KeyEntry {
    const char *key;
    COMP dce_components::*entry;
    int bit;
};

// Keys whose entry follows from the name alone. They are compared whole, so "dced:rpc" and
// "dced:sec_cl" are separate rows, and the bit in a row must belong to the same component as its
// entry.
const KeyEntry kKeys[] = {
    {"cdsadv", &dce_components::cds_cl, COMP_BIT_CDS_CL},
    {"dced:sec_cl", &dce_components::sec_cl, COMP_BIT_SEC_CL},
    {"pwsync", &dce_components::pw_sync_svr, COMP_BIT_PW_SYNC_SVR},
    {"auditd", &dce_components::sec_audit, COMP_BIT_SEC_AUDIT},
    {"gdad", &dce_components::gda_svr, COMP_BIT_GDA_SVR},
    {"emsd", &dce_components::ems, COMP_BIT_EMS},
    {"Host", &dce_components::slim_client, COMP_BIT_SLIM_CLIENT},
    {"snmp", &dce_components::snmp, COMP_BIT_SNMP},
    {"dceunixd", &dce_components::dceunixd, COMP_BIT_DCEUNIXD},
    {"dced:rpc", &dce_components::rpc, COMP_BIT_RPC},
    {"nsid", &dce_components::nsid, COMP_BIT_NSID},
    {"nsswitch", &dce_components::nsswitch, COMP_BIT_NSSWITCH},
    {"pam", &dce_components::pam, COMP_BIT_PAM},
    {"certmapd", &dce_components::idms, COMP_BIT_IDMS},
};

// The test of k comes first because strchr also finds the terminating null: a kind of 0 would
// otherwise count as a match.
bool is_kind(int k, const char *kinds) { return k && std::strchr(kinds, k); }

// The pairs of cfg.dat: a word and a decimal number, as long as both are read.
bool read_pairs(const std::string &path, std::vector<std::pair<std::string, int>> *pairs)
{
    std::ifstream in(path);
    if (!in) {
        PutMsg(3, path.c_str(), EndMsg);
        return false;
    }
    std::string word;
    long state;
    // Reading stops at the first word without a number, and the pairs before it are kept: "cdsadv
    // 2 secd x dtsd 1" yields the cdsadv pair alone.
    while (in >> word >> state)
        pairs->emplace_back(word, static_cast<int>(state));
    if (pairs->empty())
        PutMsg(0, path.c_str(), EndMsg);
    // An empty list still counts as read, so the caller goes on to store the kinds and ask about
    // DFS.
    return true;
}

} // namespace

void initialize_comps(dce_components *c)
{
    c->configured = 0;
    COMP *entries[] = {&c->rpc,        &c->spare_1, &c->cds_cl,      &c->dts_client,  &c->dts_local, &c->dts_global,
                       &c->sec_cl,     &c->sec_svr, &c->sec_rep,     &c->pw_sync_svr, &c->sec_audit, &c->cds_svr,
                       &c->cds_second, &c->gda_svr, &c->slim_client, &c->ems,         &c->snmp,      &c->dceunixd,
                       &c->nsid,       &c->spare_2, &c->idms,        &c->nsswitch,    &c->pam,       &c->dfs};
    for (COMP *e : entries)
        set_comp(c, e, COMP_NOT_CONFIGURED, 0);
    set_pass_comp(c, &c->pw_strength_svr, COMP_NOT_CONFIGURED, 0, "");
}

int add_to_remote_list(cfg_comp_list **list, const char *key);

// Asks for password-strength servers only. Each name gets the prefix that get_comp_state later
// strips, so "strn1" travels as "pwd_strengthd:strn1". The caller frees the resulting list.
int create_remote_list(dce_host_data *host, cfg_comp_list **list)
{
    cfg_comp_list *names = nullptr;
    remote_comp_configured("pwd_strengthd", host, &names);
    for (cfg_comp_list *n = names; n; n = n->next) {
        std::string key = std::string("pwd_strengthd:") + n->key;
        add_to_remote_list(list, key.c_str());
    }
    free_comp_list(names);
    return 0;
}

int component_configed(COMP comp)
{
    return comp.state == COMP_PARTIALLY_CONFIGURED || comp.state == COMP_CONFIGURED ? 1 : 0;
}

int configed_dts(dce_host_data *host)
{
    // Any nonzero state of the three DTS entries counts here, unlike component_configed, which
    // accepts two named states. A host without a component block answers 0.
    const dce_components *c = host->components;
    return c && (c->dts_client.state || c->dts_local.state || c->dts_global.state) ? 1 : 0;
}

// Needs host->components to be set. The one nonzero result is 201, for a host not administered
// from here when there is no installation path; other troubles are reported by message and still
// return 0.
unsigned get_comp_state(dce_host_data *host)
{
    PutMsg(237, EndMsg);
    bool admin = host->config_type == 2;
    char dts_kind = '0', cds_kind = '0';
    char file_dts = '0', file_cds = '0';
    const char *path = GetDCEPath();
    if (!admin) {
        if (!path) {
            PutMsg(201, EndMsg);
            return 201;
        }
        ConfigData data;
        // A failed read does not end the run. The two kinds are fallbacks, used when the queries
        // further down give no known kind.
        if (data.read() != 0)
            PutMsg(201, EndMsg);
        file_dts = data.kinds[0];
        file_cds = data.kinds[1];
    }
    dce_components *c = host->components;
    initialize_comps(c);
    // Just an administered host gets this far without a path; its block stays in the cleared
    // state.
    if (!path)
        return 0;

    std::vector<std::pair<std::string, int>> pairs;
    if (!admin) {
        // Leaves before the kinds are stored, so cds_type and dts_type keep their earlier values.
        if (!read_pairs(std::string(path) + "/etc/cfg.dat", &pairs))
            return 0;
    } else {
        cfg_comp_list *remote = nullptr;
        create_remote_list(host, &remote);
        // The query gives names without states, so each one found is entered as configured.
        for (cfg_comp_list *n = remote; n; n = n->next)
            pairs.emplace_back(n->key, COMP_CONFIGURED);
        free_comp_list(remote);
    }

    for (const auto &[key, state] : pairs) {
        bool matched = false;
        for (const KeyEntry &k : kKeys) {
            if (key == k.key) {
                set_comp(c, &(c->*k.entry), state, k.bit);
                matched = true;
            }
        }
        if (matched)
            continue;
        if (key.compare(0, 13, "pwd_strengthd") == 0) {
            size_t first = key.find(':');
            std::string name;
            // "pwd_strengthd:strn1:x" has colons at 13 and 19, so 19 - 13 - 1 = 5 characters give
            // "strn1". Without a second colon the count is huge and substr stops at the end of the
            // key; without any colon the name stays empty.
            if (first != std::string::npos)
                name = key.substr(first + 1, key.find(':', first + 1) - first - 1);
            set_pass_comp(c, &c->pw_strength_svr, state, COMP_BIT_PW_STRENGTH_SVR, name.c_str());
        } else if (key == "secd") {
            // Any answer but 1 files secd under sec_rep.
            if (sec_master_cfged(host) == 1)
                set_comp(c, &c->sec_svr, state, COMP_BIT_SEC_SVR);
            else
                set_comp(c, &c->sec_rep, state, COMP_BIT_SEC_REP);
        } else if (key == "dtsd") {
            if (admin) {
                dts_kind = '0';
            } else {
                int kind = dts_type_cfged();
                // A kind reported by the query wins over the one from the configuration data.
                dts_kind = is_kind(kind, "012") ? static_cast<char>(kind) : file_dts;
            }
            if (dts_kind == '1')
                set_comp(c, &c->dts_local, state, COMP_BIT_DTS_LOCAL);
            else if (dts_kind == '2')
                set_comp(c, &c->dts_global, state, COMP_BIT_DTS_GLOBAL);
            else if (dts_kind == '0')
                set_comp(c, &c->dts_client, state, COMP_BIT_DTS_CLIENT);
            else {
                // Reached when the fallback kind is not '0', '1' or '2' either; the daemon is then
                // logged and entered as a client.
                PrintLogMsg(248, MSG_LOG, EndMsg);
                dts_kind = '0';
                set_comp(c, &c->dts_client, state, COMP_BIT_DTS_CLIENT);
            }
        } else if (key == "cdsd") {
            int kind = cds_type_cfged(host);
            if (is_kind(kind, "01")) {
                cds_kind = static_cast<char>(kind);
                // Only a kind the query confirmed is passed on; a fallback kind is not written
                // back.
                if (!admin)
                    UpdateCDStype(cds_kind);
                if (cds_kind == '0')
                    unlink((std::string(path) + "/var/dced/cdscache.inf").c_str());
            } else {
                cds_kind = admin ? '1' : file_cds;
            }
            if (cds_kind == '1') {
                set_comp(c, &c->cds_second, state, COMP_BIT_CDS_SECOND);
            } else {
                if (cds_kind != '0') {
                    PrintLogMsg(247, MSG_LOG, EndMsg);
                    cds_kind = '0';
                }
                set_comp(c, &c->cds_svr, state, COMP_BIT_CDS_SVR);
            }
        }
    }
    // Without a dtsd or cdsd pair the stored kind is '0', even if the configuration data named
    // another: the fallbacks count only inside those branches.
    host->cds_type = cds_kind;
    host->dts_type = dts_kind;
    if (admin)
        return 0;
    // DFS has no key in the pairs and is asked for separately, after the return for administered
    // hosts.
    set_comp(c, &c->dfs, IsDfsConfigured() ? COMP_CONFIGURED : COMP_NOT_CONFIGURED, COMP_BIT_DFS);
    return 0;
}

extern "C" unsigned get_comp_state(dce_components *components)
{
    dce_host_data *host = AllocHostMem();
    if (!host)
        return 0;
    dce_components *own = host->components;
    // The caller's block is lent to a temporary host. config_type 1 selects the cfg.dat path, and
    // the host's own block goes back before FreeHostMem, so that the caller's block is not handed
    // over with it.
    host->components = components;
    host->config_type = 1;
    unsigned rc = get_comp_state(host);
    host->components = own;
    FreeHostMem(host);
    return rc;
}
