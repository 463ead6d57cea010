// Test and demonstration driver: runs each probe and query of libcellconf from the
// command line, as a configuration script would, and prints what it answers.
//
//   cellconf_query listening [MASK]         listening_map of this host's configured daemons
//   cellconf_query listens COMPONENT        isListening (dced, rpc, sec_svr, gda, pass_strn:NAME, ...)
//   cellconf_query secval                   check_secval_status
//   cellconf_query installed                Get_Installed_Info
//   cellconf_query protocols                GetProtocolInfo
//   cellconf_query systemup                 SystemUp (starts dced as root)
//   cellconf_query port135 | waitport135 MINUTES SECONDS
//   cellconf_query components               get_comp_state
//   cellconf_query gda HOST                 gdad_get_uuid for HOST of the local cell
//   cellconf_query secmaster [HOST]         sec_master_cfged
//   cellconf_query cdstype [HOST [CH]]      cds_type_cfged
//   cellconf_query dtstype                  dts_type_cfged
//   cellconf_query strnlist                 get_pwd_str_server of the local cell
//   cellconf_query isstrn NAME              IsStrnAcctThere
//   cellconf_query addresses HOST           get_addr_from_name (with names)
//   cellconf_query remote COMPONENT HOST    remote_comp_configured
//   cellconf_query endpoint COMPONENT ADDR  show_remote_comp_configured
//   cellconf_query login PRINCIPAL          LoginAsSelf
//   cellconf_query ktab PRINCIPAL KEYTAB [random] [registry]   ktab_add; a password is read
//                                           from standard input unless "random" is given
//   cellconf_query consistent               cfg_wait_until_consistent on the master
// Prints "rc=<n>" last and exits with n (at most 255).
#include <cellconf/comp_state.h>
#include <cellconf/daemon_probes.h>
#include <cellconf/gda_lookup.h>
#include <cellconf/host_queries.h>
#include <cellconf/listening.h>
#include <cellconf/messages.h>
#include <cellconf/queries.h>
#include <cellconf/startup.h>
#include <cellconf/system_info.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <strings.h>

namespace {

// This host as the gathering sees it: installation, protocols, names, component states.
dce_cell_data *local_cell()
{
    // The caller owns the returned cell and releases it with FreeCellStruct, which is why main
    // keeps the pointer until the command is done. The host filled here is the first in the cell's
    // list, the same one main works on.
    dce_cell_data *cell = AllocCellStruct();
    dce_host_data *host = cell->hosts;
    host->config_type = 1;
    GetInitialInfo(cell, host);
    ShowCell(cell);
    GetHostName(host);
    get_comp_state(host);
    return cell;
}

void print_states(const dce_components &c)
{
    // The rows hold pointers into the caller's structure, so nothing is copied and the table is
    // valid only while that structure lives. A new component needs a row here to be printed.
    struct Row {
        const char *name;
        const COMP *comp;
    } rows[] = {{"rpc", &c.rpc},
                {"sec_cl", &c.sec_cl},
                {"sec_svr", &c.sec_svr},
                {"sec_rep", &c.sec_rep},
                {"cds_cl", &c.cds_cl},
                {"cds_svr", &c.cds_svr},
                {"cds_second", &c.cds_second},
                {"gda_svr", &c.gda_svr},
                {"dts_client", &c.dts_client},
                {"dts_local", &c.dts_local},
                {"dts_global", &c.dts_global},
                {"sec_audit", &c.sec_audit},
                {"ems", &c.ems},
                {"slim_client", &c.slim_client},
                {"snmp", &c.snmp},
                {"dceunixd", &c.dceunixd},
                {"nsid", &c.nsid},
                {"idms", &c.idms},
                {"nsswitch", &c.nsswitch},
                {"pam", &c.pam},
                {"dfs", &c.dfs}};
    // A component whose state is 0 is left out, so a missing name in the output means state 0.
    for (const Row &r : rows)
        if (r.comp->state)
            std::printf("%s %d\n", r.name, r.comp->state);
    // The first strength server is embedded in the component record and further ones hang off its
    // next pointer, so the walk starts at the member's address.
    for (const STRN_COMP *s = &c.pw_strength_svr; s; s = s->next)
        if (s->state)
            std::printf("pwd_strengthd:%s %d\n", s->name, s->state);
    std::printf("configured 0x%x\n", c.configured);
}

int usage()
{
    std::fprintf(stderr, "usage: cellconf_query COMMAND [ARGS] (see the source's head for the commands)\n");
    return 2;
}

} // namespace

// Each command leaves its outcome in rc, and the shared end frees the cell, prints rc and turns it
// into the exit status. Several calls answer yes with 1, so their branches remap that to 0 to let
// a script test the exit status.
int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    InitializeLoggingSimple("cellconf_query");
    std::string cmd = argv[1];
    // A missing argument reads as an empty string, so the branches can use it without checking
    // argc; the numeric ones then get 0 from atoi.
    auto arg = [&](int i) { return argc > i ? argv[i] : ""; };
    long rc = 0;
    // The gathering runs for every command, before the name is looked at, since most branches need
    // the host or the cell name.
    dce_cell_data *cell = local_cell();
    dce_host_data *host = cell->hosts;
    if (cmd == "listening") {
        // Base 0 lets the mask be written in hex or decimal, so 0x10 and 16 select the same
        // daemon. Without one, all daemons and rpc are asked for.
        unsigned mask = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)) : DAEMONS_ALL | DAEMON_RPC;
        unsigned run = 0, deaf = 0, unconf = 0, srun = 0, sdeaf = 0, sunconf = 0;
        char **list = nullptr;
        // The first three masks describe the daemons and the last three the password strength
        // servers, whose bits are printed apart.
        rc = listening_map(mask, cell, &list, &run, &deaf, &unconf, &srun, &sdeaf, &sunconf);
        std::printf("running 0x%x\nnot listening 0x%x\nunconfirmed 0x%x\n", run, deaf, unconf);
        std::printf("strength servers running 0x%x, not listening 0x%x, unconfirmed 0x%x\n", srun, sdeaf, sunconf);
        delete[] list;
    } else if (cmd == "listens") {
        rc = isListening(host, arg(2));
        std::printf("%s %s\n", arg(2), rc ? "answers" : "does not answer");
        // A nonzero answer means the component listens, so it is inverted here: exit 0 for an
        // answer, 1 for none.
        rc = rc ? 0 : 1;
    } else if (cmd == "secval") {
        // Only the printed text carries this answer; rc stays 0 either way, and the same holds for
        // systemup.
        std::printf("secval %s\n", check_secval_status(cell) ? "active" : "not active");
    } else if (cmd == "installed") {
        uint32_t mask = 0;
        rc = Get_Installed_Info(host, &mask);
        std::printf("installed 0x%x\n", mask);
    } else if (cmd == "protocols") {
        rc = GetProtocolInfo(cell, host);
        std::printf("protocols 0x%x\n", host->protocols);
    } else if (cmd == "systemup") {
        std::printf("dced %s\n", SystemUp(cell) ? "up" : "down");
    } else if (cmd == "port135") {
        rc = CheckPort135();
        std::printf("port 135 %s\n", rc == 0 ? "free" : rc == 1 ? "in use" : "unknown");
    } else if (cmd == "waitport135") {
        rc = WaitPort135(std::atoi(arg(2)), std::atoi(arg(3)));
    } else if (cmd == "components") {
        print_states(*host->components);
        // An unset type is a null character, printed as a dash so that no null byte reaches the
        // output.
        std::printf("dts_type %c cds_type %c\n", host->dts_type ? host->dts_type : '-',
                    host->cds_type ? host->cds_type : '-');
    } else if (cmd == "gda") {
        // gdad_get_uuid receives only the cell, so the requested name is written over the gathered
        // name of its first host.
        std::snprintf(host->dce_hostname, sizeof host->dce_hostname, "%s", arg(2));
        char *uuid = nullptr;
        rc = gdad_get_uuid(&uuid, cell);
        std::printf("gda %s\n", uuid ? uuid : "(none)");
        cfg_dce_free(uuid);
    } else if (cmd == "secmaster") {
        // Without HOST the gathered local name stays in place and the question is about this host.
        if (argc > 2)
            std::snprintf(host->dce_hostname, sizeof host->dce_hostname, "%s", argv[2]);
        rc = sec_master_cfged(host);
        std::printf("security server: %s (ldap_registry_set %d, ldap_word %d)\n", rc == 1 ? "master" : "replica",
                    host->ldap_registry_set, host->ldap_word);
        // The value is an answer and not an error code, so it is cleared after printing; otherwise
        // a master would exit with 1.
        rc = 0;
    } else if (cmd == "cdstype") {
        if (argc > 2)
            std::snprintf(host->dce_hostname, sizeof host->dce_hostname, "%s", argv[2]);
        if (argc > 3)
            std::snprintf(host->clearinghouse, sizeof host->clearinghouse, "%s", argv[3]);
        // One int carries either a type character or a status. The characters '0' and '1' are the
        // numbers 48 and 49, so just those two are printed as types and leave rc at 0; other
        // values become rc.
        int t = cds_type_cfged(host);
        if (t == '0' || t == '1')
            std::printf("cds replica type '%c'\n", t);
        else
            rc = t;
    } else if (cmd == "dtstype") {
        // Same convention as cdstype, with '2' as a third type.
        int t = dts_type_cfged();
        if (t == '0' || t == '1' || t == '2')
            std::printf("dts type '%c'\n", t);
        else
            rc = t;
    } else if (cmd == "strnlist") {
        server_list_t *list = nullptr;
        // The server list is asked for by the global cell name, which is the gathered name behind
        // the "/.../" prefix.
        std::string root = std::string("/.../") + cell->cell_name;
        rc = get_pwd_str_server(root.c_str(), &list);
        for (server_list_t *s = list; s; s = s->next)
            std::printf("%s\n", s->name);
        free_server_list(list);
    } else if (cmd == "isstrn") {
        rc = IsStrnAcctThere(arg(2));
        std::printf("%s %s\n", arg(2), rc == 1 ? "listed" : "not listed");
        // Both 1 and 0 end as 0, so the printed word tells them apart; other results pass through.
        rc = rc == 1 ? 0 : rc;
    } else if (cmd == "addresses") {
        // A separate host record takes the addresses, which leaves the gathered local host
        // untouched.
        dce_host_data *other = AllocHostMem();
        std::snprintf(other->dce_hostname, sizeof other->dce_hostname, "%s", arg(2));
        other->protocols = PROTOCOL_TCP | PROTOCOL_UDP;
        rc = get_addr_from_name(arg(2), cell->cell_name, other, 1);
        // Adapters without an IP address are skipped.
        for (_adapter_info *a = other->adapters; a; a = a->next)
            if (a->tcpip_addr[0])
                std::printf("%s %s\n", a->tcpip_addr, a->tcpip_name);
        FreeHostMem(other);
    } else if (cmd == "remote" || cmd == "endpoint") {
        // Both commands fill a scratch host, but differently: remote sets the name and looks up
        // its addresses, while endpoint leaves the name empty and puts the given address in the
        // first adapter. The latter relies on AllocHostMem supplying that adapter.
        dce_host_data *other = AllocHostMem();
        std::snprintf(other->dce_hostname, sizeof other->dce_hostname, "%s", cmd == "remote" ? arg(3) : "");
        if (cmd == "endpoint")
            std::snprintf(other->adapters->tcpip_addr, sizeof other->adapters->tcpip_addr, "%s", arg(3));
        else
            get_addr_from_name(arg(3), cell->cell_name, other, 0);
        cfg_comp_list *list = nullptr;
        rc = cmd == "remote" ? remote_comp_configured(arg(2), other, &list)
                             : show_remote_comp_configured(arg(2), other, &list);
        std::printf("%s %s\n", arg(2), rc == 1 ? "configured" : "not configured");
        for (cfg_comp_list *n = list; n; n = n->next)
            std::printf("  %s\n", n->key);
        free_comp_list(list);
        FreeHostMem(other);
        // 1 (configured) becomes exit 0 and 0 (not configured) becomes 1; other results are kept
        // as they are.
        rc = rc == 1 ? 0 : rc == 0 ? 1 : rc;
    } else if (cmd == "login") {
        unsigned32 st = 0;
        rc = LoginAsSelf(arg(2), &st);
        std::printf("login status 0x%lx\n", static_cast<unsigned long>(st));
        // Any failure becomes 1, because the detail is in the status printed above.
        rc = rc ? 1 : 0;
    } else if (cmd == "ktab") {
        bool random = false, registry = false;
        // Words from the fifth on are options in either order; the principal and the keytab come
        // before them.
        for (int i = 4; i < argc; ++i) {
            random |= std::strcmp(argv[i], "random") == 0;
            registry |= std::strcmp(argv[i], "registry") == 0;
        }
        std::string password;
        // Reading from standard input keeps the password out of the argument list, which other
        // users of the host can see.
        if (!random)
            std::getline(std::cin, password);
        // For a random key the password is passed as null, which differs from the empty string
        // that an empty input line gives.
        rc = ktab_add(arg(2), random ? nullptr : password.c_str(), random, registry, arg(3));
        // Wiping must follow ktab_add, which reads this buffer. A plain memset could be dropped by
        // the compiler because the string is not read again.
        explicit_bzero(password.data(), password.size());
    } else if (cmd == "consistent") {
        sec_rgy_handle_t site = nullptr;
        error_status_t st;
        // "/.:" names the local cell, and the update call binds to a registry site that accepts
        // changes. The cast is needed because the DCE string type is not const.
        sec_rgy_site_open_update(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("/.:")), &site, &st);
        int waited = 0, number = 0;
        char *message = nullptr;
        rc = cfg_wait_until_consistent(site, "waiting for the replicas", 1, &waited, &message, &number);
        if (message)
            std::printf("%s (%d)\n", message, number);
        cfg_free_msg(message);
        sec_rgy_site_close(site, &st);
    } else {
        // An unknown command leaves before the shared end, so it frees the cell itself and prints
        // no rc line.
        FreeCellStruct(cell);
        return usage();
    }
    FreeCellStruct(cell);
    std::printf("rc=%ld\n", rc);
    std::fflush(stdout);
    // Results outside 0 to 255 all exit as 255. Plain truncation to eight bits would turn 256 into
    // 0 and look like success; the rc line keeps the real number.
    return static_cast<int>(rc > 255 ? 255 : rc < 0 ? 255 : rc);
}
