// Whether one component's server answers: the binding for its kind of server, then
// rpc_mgmt_is_server_listening, on a worker task of at most 20 s.
#include "cellconf/dcepath.h"
#include "cellconf/host_queries.h"
#include "cellconf/listening.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "dce_handles.h"
#include "host_copy.h"
#include "query_task.h"

#include <dce/dce_cf.h>
#include <dce/dced.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace queries;

namespace {

// Asks servers over RPC whether they answer. isListening copies the caller's host record into a
// shared query and runs answer() on a worker task. There the component becomes a server name, the
// server and whether the host is local decide how the binding is made, and the server is asked
// through it. check_secval_status takes the same route to dced's secval service. Workers leave
// what they learn in the query, and the caller's record is updated only after a task that finished
// in time.
void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

struct ServerName {
    const char *component;
    const char *server;
};

// Several components may share one server, as sec_svr and sec_rep both give secd. A component that
// is not listed leaves the server name empty, which has no label, so the probe ends with message
// 227.
const ServerName kServers[] = {
    {"dts_cl", "dtsd"},      {"dts_local", "dtsd"}, {"dts_global", "dtsd"},   {"cds_svr", "cdsd"},
    {"cds_2nd", "cdsd"},     {"sec_svr", "secd"},   {"sec_rep", "secd"},      {"cds_cl", "cdsadv"},
    {"dced", "dced:sec_cl"}, {"audit", "auditd"},   {"gda", "gdad"},          {"ems", "emsd"},
    {"slim_cl", "Host"},     {"snmp", "snmp"},      {"dceunixd", "dceunixd"}, {"rpc", "dced:rpc"},
    {"idms", "certmapd"},
};

struct Label {
    const char *server;
    const char *format;
};

// The first %s takes the cell root and the second the host name, except for pwd_strengthd, where
// it takes the name given with the component. Servers without a row, such as snmp, have no
// namespace entry to ask.
const Label kLabels[] = {
    {"dced:sec_cl", "%s/hosts/%s/config"},
    {"secd", "%s/subsys/dce/sec/%s"},
    {"cdsadv", "%s/hosts/%s/cds-clerk"},
    {"Host", "%s/hosts/%s/cds-clerk"},
    {"cdsd", "%s/hosts/%s/cds-server"},
    {"auditd", "%s/hosts/%s/audit-server"},
    {"emsd", "%s/hosts/%s/ems-server"},
    {"dtsd", "%s/hosts/%s/dts-entity"},
    {"pwd_strengthd", "%s/subsys/dce/pwd_mgmt/%s"},
    {"certmapd", "%s/subsys/dce/idms/%s"},
};

// The local endpoint-map interfaces of the servers asked there.
const Label kLocalInterfaces[] = {
    {"cdsd", "4885772c-c6d3-11ca-84c6-08002b1c8f1f,1.0"},
    {"cdsadv", "6c8620b9-c6d3-11ca-bb96-08002b1c8f1f,1.0"},
    {"secd", "4c878280-5000-0000-0d00-028714000000,1.0"},
    {"dtsd", "5bc45f35-2652-11cd-8b09-08002b3c98dd,2.0"},
};

// The caller owns the result and must free it with delete[].
char *new_text(const std::string &s)
{
    char *out = new char[s.size() + 1];
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// What the listening worker is given and what it learns about the caller's host.
struct ListenQuery {
    HostCopy host;
    std::string component;
    // learnt, taken back only when the worker finished in time
    std::string dce_path;
    std::string dce_hostname;
};

unsigned long answer(ListenQuery &q)
{
    CellCopy cell = CellAround(std::move(q.host));
    if (!cell)
        return 0;
    dce_host_data *host = cell->hosts;
    ShowCell(cell.get());
    bool local = isLocal(host) != 0;
    // Read after isLocal, which puts this machine's name into an empty host name; isListening
    // hands it back to the caller.
    q.dce_hostname = host->dce_hostname;
    std::string address;
    if (!local) {
        if (get_ip_address(host) != 0) {
            PutMsg(194, EndMsg);
            return 0;
        }
        address = host->adapters ? host->adapters->tcpip_addr : "";
    } else {
        copy_text(host->dce_path, sizeof host->dce_path, GetDCEPath());
        q.dce_path = host->dce_path;
    }
    // convertCompNameToServer writes up to 256 bytes into each buffer, so neither may be smaller.
    // The name stays empty unless the component carries one after a colon.
    char server[256] = "", name[256] = "";
    convertCompNameToServer(q.component.c_str(), server, name);
    std::string s = server;

    Binding binding;
    unsigned rc;
    // The order matters: gdad has its own setup whether local or not, then come the local servers
    // reached through dced or by interface id. Everything else, including these same servers on
    // another host, is looked up by its namespace entry.
    if (s == "gdad") {
        rc = Class3ServerListenSetup(local, cell.get(), binding.out());
    } else if (local && (s == "dced:sec_cl" || s == "dced:rpc")) {
        rc = DCEDListenSetup(cell.get(), binding.out());
    } else if (local && (s == "secd" || s == "dtsd" || s == "cdsd" || s == "cdsadv")) {
        rpc_if_id_t id{};
        for (const Label &l : kLocalInterfaces)
            if (s == l.server)
                convert_if_id(&id, l.format);
        rc = Class1ServerListenSetup(1, nullptr, &id, binding.out());
    } else {
        char *entry = get_full_label(cell.get(), server, name);
        // No label means no entry to import from, so it counts as the same failure as a missing
        // binding.
        rc = entry ? Class2ServerListenSetup(entry, binding.out()) : 227;
        delete[] entry;
    }
    if (rc != 0 || !binding) {
        PutMsg(227, EndMsg);
        return 0;
    }
    unsigned32 st;
    // The shortest communication time-out makes a dead server fail quickly instead of using up the
    // task's 20 seconds.
    rpc_mgmt_set_com_timeout(binding.get(), rpc_c_binding_min_timeout, &st);
    if (st != rpc_s_ok) {
        PutMsg(222, EndMsg);
        return 0;
    }
    boolean32 listening = rpc_mgmt_is_server_listening(binding.get(), &st);
    binding.reset();
    // Both must hold, as the returned flag means nothing when the call itself failed.
    if (listening && st == rpc_s_ok)
        return 1;
    PutMsg(223, EndMsg);
    return 0;
}

void *isListeningWorker(void *task) { return Finish(task, answer(BlockOf<ListenQuery>(task))); }

struct SecvalQuery {
    HostCopy host;
    std::string dce_path;
};

unsigned long secval_active(SecvalQuery &q)
{
    CellCopy cell = CellAround(std::move(q.host));
    if (!cell)
        return 0;
    copy_text(cell->hosts->dce_path, sizeof cell->hosts->dce_path, GetDCEPath());
    q.dce_path = cell->hosts->dce_path;
    Binding binding;
    if (DCEDListenSetup(cell.get(), binding.out()) != 0 || !binding)
        return 0;
    unsigned32 st;
    // The dced binding takes over the handle it is made from, so it gets a copy and the first
    // binding keeps its own. If the conversion fails, release() is not reached and the copy is
    // still freed here.
    Binding copy;
    rpc_binding_copy(binding.get(), copy.out(), &st);
    if (st != rpc_s_ok)
        return 0;
    dced_binding_handle_t dced = nullptr;
    error_status_t dst, ignored;
    dced_binding_from_rpc_binding(dced_e_service_type_secval, copy.get(), &dced, &dst);
    if (dst != error_status_ok)
        return 0;
    copy.release(); // the dced binding owns it now
    boolean32 active = 0;
    dced_secval_status(dced, &active, &dst);
    // Uses a status of its own so that the result of dced_secval_status survives for the return.
    dced_binding_free(dced, &ignored);
    return dst == error_status_ok && active ? 1 : 0;
}

void *check_secval_status_worker(void *task) { return Finish(task, secval_active(BlockOf<SecvalQuery>(task))); }

} // namespace

// The server buffer must hold 256 bytes, and so must name unless it is null. "pass_strn:abc" gives
// server "pwd_strengthd" and name "abc"; without a colon the name is left as it was.
int convertCompNameToServer(const char *component, char *server, char *name)
{
    server[0] = '\0';
    if (!component)
        return 0;
    if (std::strstr(component, "pass_strn")) {
        copy_text(server, 256, "pwd_strengthd");
        const char *colon = std::strchr(component, ':');
        if (name && colon)
            copy_text(name, 256, colon + 1);
        return 0;
    }
    for (const ServerName &s : kServers)
        if (std::strcmp(component, s.component) == 0)
            copy_text(server, 256, s.server);
    return 0;
}

// Returns a new[] string for the caller to delete[], or null when the server has no label or
// pwd_strengthd comes without a name. Cell c1, host h1 and server cdsd give
// "/.../c1/hosts/h1/cds-server".
char *get_full_label(dce_cell_data *cell, const char *server, const char *name)
{
    if (!cell || !server)
        return nullptr;
    std::string root = std::string("/.../") + cell->cell_name;
    const char *host = cell->hosts ? cell->hosts->dce_hostname : "";
    for (const Label &l : kLabels) {
        if (std::strcmp(server, l.server) != 0)
            continue;
        const char *second = host;
        if (std::strcmp(server, "pwd_strengthd") == 0) {
            if (!name || !*name)
                return nullptr;
            second = name;
        }
        // The first call only measures. The second writes n characters plus the terminator, which
        // lands on the string's own closing null.
        size_t n = std::snprintf(nullptr, 0, l.format, root.c_str(), second);
        std::string out(n, '\0');
        std::snprintf(out.data(), n + 1, l.format, root.c_str(), second);
        return new_text(out);
    }
    return nullptr;
}

// Returns 1 for this machine, 0 for another, and 196 with a message when the runtime cannot name
// the host.
unsigned isLocal(dce_host_data *host)
{
    char *name = nullptr;
    unsigned32 st = 0;
    dce_cf_get_host_name(&name, &st);
    if (st != 0 || !name) {
        LogDceApiError("dce_cf_get_host_name", static_cast<long>(st));
        cfg_dce_free(name);
        PutMsg(196, EndMsg);
        return 196;
    }
    // Skips the six characters of "hosts/", so "hosts/h1" becomes "h1".
    const char *bare = std::strlen(name) >= 6 ? name + 6 : "";
    unsigned local;
    // An empty name stands for this machine and is filled in, so later steps can build labels from
    // it.
    if (!host->dce_hostname[0]) {
        copy_text(host->dce_hostname, sizeof host->dce_hostname, bare);
        local = 1;
    } else {
        local = std::strcmp(host->dce_hostname, bare) == 0 ? 1 : 0;
    }
    cfg_dce_free(name);
    return local;
}

// Asks the namespace only when the first adapter has no address yet; the addresses found join the
// host's adapter list.
unsigned get_ip_address(dce_host_data *host)
{
    if (host->adapters && host->adapters->tcpip_addr[0])
        return 0;
    char *cell = nullptr;
    unsigned32 st = 0;
    dce_cf_get_cell_name(&cell, &st);
    if (st != 0 || !cell) {
        LogDceApiError("dce_cf_get_cell_name", static_cast<long>(st));
        cfg_dce_free(cell);
        PutMsg(13, EndMsg);
        return 13;
    }
    // Skips the five characters of "/.../", which get_addr_from_name puts back itself: "/.../c1"
    // becomes "c1".
    std::string bare = std::strlen(cell) >= 5 ? cell + 5 : "";
    cfg_dce_free(cell);
    return get_addr_from_name(host->dce_hostname, bare.c_str(), host, 0);
}

extern "C" int isListening(dce_host_data *host, const char *component)
{
    auto q = std::make_shared<ListenQuery>();
    q->host = CopyHostRecord(host);
    q->component = component ? component : "";
    if (!q->host)
        return 0;
    std::string name = "isListeningWorker " + q->component;
    bool finished = false;
    unsigned long answer = RunTask(name.c_str(), isListeningWorker, q, 20, &finished);
    // A worker that ran out of time may still be writing to the query, so nothing is read from it.
    if (!finished)
        return 0;
    // The path is learnt only for a local host; for another one it is empty and the caller's value
    // stays.
    if (!q->dce_path.empty())
        copy_text(host->dce_path, sizeof host->dce_path, q->dce_path.c_str());
    if (!host->dce_hostname[0])
        copy_text(host->dce_hostname, sizeof host->dce_hostname, q->dce_hostname.c_str());
    return answer == 1 ? 1 : 0;
}

unsigned check_secval_status(dce_cell_data *cell)
{
    if (!cell || !cell->hosts)
        return 0;
    auto q = std::make_shared<SecvalQuery>();
    q->host = CopyHostRecord(cell->hosts);
    if (!q->host)
        return 0;
    bool finished = false;
    unsigned long answer = RunTask("check_secval_status_worker", check_secval_status_worker, q, 60, &finished);
    if (!finished)
        return 0;
    copy_text(cell->hosts->dce_path, sizeof cell->hosts->dce_path, q->dce_path.c_str());
    return answer == 1 ? 1 : 0;
}
