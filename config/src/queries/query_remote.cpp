// Whether a component of another host is configured: asked of that host's endpoint
// map, or of the namespace entries the component exports.
#include "cellconf/gda_lookup.h"
#include "cellconf/host_queries.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "dce_handles.h"
#include "host_copy.h"
#include "local_cell.h"

#include <dce/uuid.h>

#include <cstring>
#include <iterator>
#include <string>

using namespace queries;

namespace {

// Tells whether a component of another host is configured, by two separate routes.
// show_remote_comp_configured turns the component into an interface id and asks the endpoint map
// at the host's address, one protocol sequence after another, until an entry matches.
// remote_comp_configured builds the component's namespace name and lets find_server compare it
// with the host. Both give 0 for a component they have no mapping for, and both can add the names
// of password-strength servers to a list the caller passes.
struct Named {
    const char *component;
    const char *text;
};

// Each text is an interface UUID, a comma and a version, the form handed to convert_if_id.
// dced:sec_cl and dced:rpc carry the same id, so the endpoint map cannot tell them apart.
const Named kInterfaces[] = {
    {"cdsadv", "6c8620b9-c6d3-11ca-bb96-08002b1c8f1f,1.0"},
    {"dtsd", "5bc45f35-2652-11cd-8b09-08002b3c98dd,2.0"},
    {"dced:sec_cl", "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0"},
    {"secd", "4c878280-5000-0000-0d00-028714000000,1.0"},
    {"auditd", "006a04b4-e1c1-1c14-a5f2-02608c0ff790,1.0"},
    {"cdsd", "4885772c-c6d3-11ca-84c6-08002b1c8f1f,1.0"},
    {"gdad", "257df1c9-c6d3-11ca-8554-08002b1c8f1f,1.0"},
    {"emsd", "000b0e1e-c016-1ce3-b57e-10005ab14004,1.0"},
    {"dced:rpc", "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0"},
    {"pwd_strengthd", "bababf24-dd2d-11cc-8dfb-080009353559,1.0"},
};

// Last components of the names under the host's own directory. secd and pwd_strengthd are absent
// because remote_comp_configured builds their names from other directories.
const Named kEntries[] = {
    {"cdsadv", "cds-clerk"}, {"dtsd", "dts-entity"}, {"dced:sec_cl", "config"}, {"auditd", "audit-server"},
    {"cdsd", "cds-server"},  {"emsd", "ems-server"}, {"dced:rpc", "self"},
};

const char *lookup(const Named *table, size_t n, const char *component)
{
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(table[i].component, component) == 0)
            return table[i].text;
    return nullptr;
}

std::string last_name_component(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

} // namespace

int show_remote_comp_configured(const char *component, dce_host_data *host, cfg_comp_list **list)
{
    // lookup compares with strcmp, so a null component has to be caught before the call.
    const char *if_text = component ? lookup(kInterfaces, std::size(kInterfaces), component) : nullptr;
    if (!if_text || !host)
        return 0;
    rpc_if_id_t id{};
    if (convert_if_id(&id, if_text) != 0)
        return 0;
    unsigned32 st;
    Protseqs protseqs;
    rpc_network_inq_protseqs(protseqs.out(), &st);
    if (st != rpc_s_ok || !protseqs)
        return 0;
    // Only the first adapter's address is tried; without one there is no host to ask and the
    // answer is 0.
    const char *address = host->adapters ? host->adapters->tcpip_addr : "";
    if (!*address)
        return 0;
    bool gdad = std::strcmp(component, "gdad") == 0;
    bool strength = std::strcmp(component, "pwd_strengthd") == 0;
    uuid_t object{};
    // gdad is matched by interface and object UUID together, so its object id must be known before
    // the map is asked. If it cannot be had or parsed, the result is 221, which is neither yes nor
    // no.
    if (gdad) {
        CellCopy cell = CellAround(CopyHostRecord(host));
        char *text = nullptr;
        if (cell)
            ShowCell(cell.get());
        if (!cell || gdad_get_uuid(&text, cell.get()) != 0) {
            cfg_dce_free(text);
            PutMsg(221, EndMsg);
            return 221;
        }
        uuid_from_string(U(text), &object, &st);
        cfg_dce_free(text);
        if (st != uuid_s_ok) {
            PutMsg(221, EndMsg);
            return 221;
        }
    }
    // A protocol sequence that fails at any step is passed over for the next one; the first that
    // yields an entry settles the answer as 1.
    for (unsigned32 i = 0; i < protseqs.get()->count; ++i) {
        RpcString text;
        // No endpoint is given: the binding names just the host, which is enough to reach its
        // endpoint map.
        rpc_string_binding_compose(nullptr, protseqs.get()->protseq[i], U(address), nullptr, nullptr, text.out(), &st);
        if (st != rpc_s_ok)
            continue;
        Binding map;
        rpc_binding_from_string_binding(text.get(), map.out(), &st);
        if (st != rpc_s_ok)
            continue;
        EpInquiry inq;
        rpc_mgmt_ep_elt_inq_begin(map.get(), gdad ? rpc_c_ep_match_by_both : rpc_c_ep_match_by_if, &id,
                                  rpc_c_vers_exact, gdad ? &object : nullptr, inq.out(), &st);
        map.reset();
        if (st != rpc_s_ok)
            continue;
        bool any = false;
        // One entry is proof enough for other components, so the body runs once for them. For
        // pwd_strengthd it repeats until the inquiry runs out, to collect every server.
        do {
            rpc_if_id_t found_if;
            uuid_t found_object;
            unsigned_char_p_t annotation = nullptr;
            rpc_mgmt_ep_elt_inq_next(inq.get(), &found_if, nullptr, &found_object, strength ? &annotation : nullptr,
                                     &st);
            // The end of the entries also arrives as a status other than rpc_s_ok, so running out
            // and failing both stop the loop; `any` remembers what came before.
            if (st != rpc_s_ok)
                break;
            any = true;
            if (strength && list) {
                // The server's name is the annotation up to its first blank: "srv1 text" gives
                // "srv1". Without a blank, find returns npos and the whole text is kept.
                std::string note = annotation ? C(annotation) : "";
                add_to_remote_list(list, note.substr(0, note.find(' ')).c_str());
            }
            if (annotation) {
                unsigned32 ignored;
                // The runtime allocates the annotation, so it is released in each round, before
                // the next call replaces the pointer.
                rpc_string_free(&annotation, &ignored);
            }
        } while (strength);
        if (any)
            return 1;
    }
    return 0;
}

// Gives 13 when the local cell name is unknown, which callers must tell from a match.
int remote_comp_configured(const char *component, dce_host_data *host, cfg_comp_list **list)
{
    std::string cell = LocalCellName();
    if (cell.empty())
        return 13;
    if (!component || !host)
        return 0;
    if (std::strcmp(component, "pwd_strengthd") == 0) {
        server_list_t *servers = nullptr;
        get_pwd_str_server(cell.c_str(), &servers);
        int matched = 0;
        for (server_list_t *s = servers; s; s = s->next) {
            // The loop goes on after a match, since one host may run several strength servers and
            // each belongs in the list.
            if (find_server(host, s->name) == 1) {
                if (list)
                    add_to_remote_list(list, last_name_component(s->name).c_str());
                matched = 1;
            }
        }
        free_server_list(servers);
        return matched;
    }
    const char *last = lookup(kEntries, std::size(kEntries), component);
    if (last) {
        // For dtsd on host h1 this is the cell name followed by /hosts/h1/dts-entity.
        std::string entry = cell + "/hosts/" + host->dce_hostname + "/" + last;
        return find_server(host, entry.c_str());
    }
    if (std::strcmp(component, "secd") == 0) {
        std::string entry = cell + "/subsys/dce/sec/" + host->dce_hostname;
        return find_server(host, entry.c_str());
    }
    return 0;
}
