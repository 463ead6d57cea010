// Rebuilding pe_site and krb.conf from the cell's security server groups.
#include "cellconf/comp_state.h"
#include "cellconf/config_data.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/dcepath.h"
#include "cellconf/listening.h"
#include "cellconf/messages.h"
#include "cellconf/records.h"
#include "cellconf/security_sites.h"
#include "cellconf/system_info.h"
#include "queries/dce_handles.h"
#include "queries/local_cell.h"
#include "queries/query_task.h"

#include <dce/dce_cf.h>
#include <dce/rpc.h>
#include <dce/rpc_stub.h>
#include <dce/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace queries;

namespace {

constexpr long kGroupSeconds = 30;

struct CellDeleter {
    void operator()(dce_cell_data *cell) const { FreeCellStruct(cell); }
};
struct HostDeleter {
    void operator()(dce_host_data *host) const { FreeHostMem(host); }
};

// The security server's binding interface, as the profiles name it.
rpc_if_handle_t SecurityBindInterface()
{
    // Static, because the returned handle is the address of this record.
    static rpc_if_rep_t spec = dce::rpc::interface_record("6f264242-b9f8-11c9-ad31-08002b0dc035", 1, 0, "rs_bind");
    return &spec;
}

void EndGroupInquiry(rpc_ns_handle_t &h)
{
    unsigned32 st;
    rpc_ns_group_mbr_inq_done(&h, &st);
}
void EndImport(rpc_ns_handle_t &h)
{
    unsigned32 st;
    rpc_ns_binding_import_done(&h, &st);
}
void EndProfileInquiry(rpc_ns_handle_t &h)
{
    unsigned32 st;
    rpc_ns_profile_elt_inq_done(&h, &st);
}
using GroupInquiry = Owned<rpc_ns_handle_t, EndGroupInquiry>;
using Import = Owned<rpc_ns_handle_t, EndImport>;
using ProfileInquiry = Owned<rpc_ns_handle_t, EndProfileInquiry>;

// Imports every binding of the entry (for `spec`, or any interface) into `out`, fresh
// from the namespace. False when the import cannot begin.
bool ImportBindings(const char *entry, rpc_if_handle_t spec, std::vector<std::string> *out)
{
    Import import;
    unsigned32 st = 1;
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_dce, U(entry), spec, nullptr, import.out(), &st);
    if (st != 0)
        return false;
    for (;;) {
        // Age 0 keeps cached namespace data from answering. The status isn't tested here: the next
        // call overwrites it.
        rpc_ns_mgmt_handle_set_exp_age(import.get(), 0, &st);
        Binding binding;
        rpc_ns_binding_import_next(import.get(), binding.out(), &st);
        // The normal end of the list is a nonzero status too, so an error midway looks the same
        // and the bindings gathered so far are kept.
        if (st != 0)
            break;
        RpcString text;
        rpc_binding_to_string_binding(binding.get(), text.out(), &st);
        if (st == 0 && text)
            out->emplace_back(C(text.get()));
    }
    return true;
}

struct GroupQuery {
    std::string group;
    std::vector<std::string> bindings; // read only when the worker finished in time
};

// Runs on the worker's side. A group that can't be opened gives 0 and no bindings, just as an
// empty one does; an error midway keeps what was read before it.
unsigned long ReadGroup(GroupQuery &q)
{
    GroupInquiry members;
    unsigned32 st = 1;
    rpc_ns_group_mbr_inq_begin(rpc_c_ns_syntax_dce, U(q.group.c_str()), rpc_c_ns_syntax_dce, members.out(), &st);
    while (st == 0) {
        rpc_ns_mgmt_handle_set_exp_age(members.get(), 0, &st);
        if (st != 0)
            break;
        RpcString member;
        rpc_ns_group_mbr_inq_next(members.get(), member.out(), &st);
        if (st != 0)
            break;
        ImportBindings(C(member.get()), nullptr, &q.bindings); // a member that fails is left out
    }
    return 0;
}

void *get_info_for_server_group_worker(void *task) { return Finish(task, ReadGroup(BlockOf<GroupQuery>(task))); }

int Fail(int message, int result)
{
    PutMsg(message, EndMsg);
    return result;
}

} // namespace

// Adds the group's bindings to the list. The worker fills a block of its own, held by shared_ptr,
// rather than the list, so one still running after 30 seconds can't write into a list the caller
// has moved on with or freed.
unsigned get_info_for_server_group(const char *group, SecBinding **list)
{
    auto block = std::make_shared<GroupQuery>();
    block->group = group ? group : "";
    bool finished = false;
    unsigned long status =
        RunTask("get_info_for_server_group_worker", get_info_for_server_group_worker, block, kGroupSeconds, &finished);
    // An unfinished worker may still be writing to block->bindings, so they aren't touched.
    if (!finished)
        return static_cast<unsigned>(status);
    for (const std::string &b : block->bindings)
        add_to_list(list, b.c_str());
    return static_cast<unsigned>(status);
}

// Goes from the host's profile entry to the first element matching the security bind interface,
// and then to that member's bindings. Returns 0 only with a nonempty list; failures return 1, and
// rbuildpe_engn then falls back to the sec group in shuffled order.
int get_info_for_preferred_server(const char *cell, SecBinding **list)
{
    rpc_if_id_t if_id{};
    unsigned32 st = 1;
    rpc_if_inq_id(SecurityBindInterface(), &if_id, &st);
    if (st != 0)
        return 1;
    char *profile = nullptr;
    dce_cf_profile_entry_from_host(nullptr, &profile, &st);
    if (st != 0 || !profile) {
        cfg_dce_free(profile);
        return 1;
    }
    std::string entry = profile;
    cfg_dce_free(profile);

    std::unique_ptr<dce_host_data, HostDeleter> host(AllocHostMem());
    if (!host || get_comp_state(host.get()) != 0)
        return Fail(1, 1);
    bool slim = host->components && (host->components->configured & COMP_BIT_SLIM_CLIENT);
    // With cell /.../c1 and entry p1 this gives /.../c1/p1, or /.../c1/slim.p1 on a slim client.
    std::string name = std::string(cell) + "/" + (slim ? "slim." : "") + entry;

    std::string member;
    {
        // The block closes the inquiry and frees text before the import starts; member keeps its
        // own copy of the name.
        ProfileInquiry inquiry;
        rpc_ns_profile_elt_inq_begin(rpc_c_ns_syntax_default, U(name.c_str()), rpc_c_profile_match_by_if, &if_id,
                                     rpc_c_vers_major_only, rpc_c_ns_syntax_default, nullptr, inquiry.out(), &st);
        if (st != 0)
            return 1;
        rpc_ns_mgmt_handle_set_exp_age(inquiry.get(), 0, &st);
        rpc_if_id_t element{};
        RpcString text;
        unsigned32 priority = 0;
        rpc_ns_profile_elt_inq_next(inquiry.get(), &element, text.out(), &priority, nullptr, &st);
        if (st != 0 || !text)
            return 1;
        member = C(text.get());
    }
    std::vector<std::string> bindings;
    if (!ImportBindings(member.c_str(), SecurityBindInterface(), &bindings))
        return 1;
    for (const std::string &b : bindings)
        add_to_list(list, b.c_str());
    return *list ? 0 : 1;
}

// A later binding of the same kind overwrites the earlier address, so the last one in the list
// stays. TCP and UDP share one field, NetBIOS has its own. A binding that can't be parsed ends the
// walk with 99, and addresses set before it remain.
int ProcessSecSvr(SecBinding *list, dce_cell_data *cell)
{
    for (SecBinding *p = list; p; p = p->next) {
        if (!p->binding)
            continue;
        RpcString protseq, address;
        unsigned32 st = 1;
        rpc_string_binding_parse(U(p->binding), nullptr, protseq.out(), address.out(), nullptr, nullptr, &st);
        if (st != 0)
            return 99;
        const char *ps = protseq ? C(protseq.get()) : "";
        const char *addr = address ? C(address.get()) : "";
        if (std::strcmp(ps, "ncacn_ip_tcp") == 0 || std::strcmp(ps, "ncadg_ip_udp") == 0) {
            std::snprintf(cell->master_security_server_addr, sizeof cell->master_security_server_addr, "%s", addr);
            AddSecMasterAliases(cell);
        } else if (std::strcmp(ps, "ncacn_nb_stream") == 0) {
            std::snprintf(cell->master_security_server_netbios, sizeof cell->master_security_server_netbios, "%s",
                          addr);
        } else {
            PutMsg(197, ps, EndMsg);
        }
    }
    return 0;
}

int save_sec_svr_info(SecBinding *list)
{
    std::unique_ptr<dce_cell_data, CellDeleter> cell(AllocCellStruct());
    if (!cell)
        return 0;
    // The stored data is read first, so that the write puts back its other values along with the
    // new address.
    ReadCfgData(cell.get(), cell->hosts);
    ProcessSecSvr(list, cell.get());
    WriteCfgData(cell.get(), cell->hosts);
    return 0;
}

// Returns 1 or 0, with 0 also for failures. dced and cdsadv must listen, secd only on a configured
// security server and cdsd only on a configured CDS server. For example, a CDS server with dced
// and cdsadv listening but cdsd silent gives 0.
int CanRbuildpeRun(void)
{
    std::unique_ptr<dce_cell_data, CellDeleter> cell(AllocCellStruct());
    if (!cell || !cell->hosts)
        return 0;
    if (get_comp_state(cell->hosts) != 0)
        return Fail(1, 0);
    unsigned listening = 0, not_listening = 0, unconfirmed = 0;
    if (listening_map(DAEMONS_DCE, cell.get(), nullptr, &listening, &not_listening, &unconfirmed, nullptr, nullptr,
                      nullptr) == 999)
        return 0;
    unsigned configured = cell->hosts->components ? cell->hosts->components->configured : 0;
    int answer;
    if (!(listening & DAEMON_DCED) || ((configured & COMP_BIT_SEC_SVR) && !(listening & DAEMON_SECD)) ||
        !(listening & DAEMON_CDSADV))
        answer = 0;
    else if (configured & COMP_BIT_CDS_SVR)
        answer = (listening & DAEMON_CDSD) ? 1 : 0;
    else
        answer = 1;
    // A slim client refused above can still run when its directory clerk is listening, even
    // without cdsadv.
    if (!answer && (configured & COMP_BIT_SLIM_CLIENT))
        answer = (listening & DAEMON_CDSCLERK) ? 1 : 0;
    return answer;
}

extern "C" int rbuildpe_engn(void)
{
    // Only the variable's presence counts; an empty value switches it on too.
    bool master_first = std::getenv("RBUILDPE_MASTER_FIRST") != nullptr;
    const char *dce = GetDCEPath();
    if (!dce || !*dce)
        return Fail(303, 303);
    if (!CanRbuildpeRun())
        return Fail(1443, 1443);
    std::string cell = LocalCellName(); // reports message 13 itself
    if (cell.empty())
        return 13;

    SecBinding *list = nullptr;
    // Frees whatever list holds at each return below. It keeps the address of list, not its value,
    // so lists built later are covered and an early FreeBindingList call leaves nothing to free
    // twice.
    struct ListOwner {
        SecBinding **list;
        ~ListOwner() { FreeBindingList(list); }
    } owner{&list};

    PutMsg(1441, EndMsg);
    if (unsigned rc = get_info_for_server_group((cell + "/sec-v1").c_str(), &list)) {
        PutMsg(1439, EndMsg);
        return static_cast<int>(rc);
    }
    // A failure here is only reported: pe_site is rebuilt all the same.
    PutMsg(rebuild_krb_cnf(list, cell.c_str()) == 0 ? 1440 : 1439, EndMsg);
    save_sec_svr_info(list);
    // The pe_site list must start empty, since its order matters and add_to_list would keep the
    // sec-v1 entries in front.
    FreeBindingList(&list);

    PutMsg(1435, EndMsg);
    bool preferred = false;
    if (!master_first) {
        preferred = get_info_for_preferred_server(cell.c_str(), &list) == 0;
        if (preferred) {
            PutMsg(1445, EndMsg);
        } else {
            PutMsg(1444, EndMsg);
            FreeBindingList(&list);
        }
    } else if (unsigned rc = get_info_for_server_group((cell + "/sec-v1").c_str(), &list)) {
        PutMsg(1433, EndMsg);
        return static_cast<int>(rc);
    }
    // The sec group comes second. add_to_list drops the bindings already present, so with P
    // preferred and a group of A, P, B the list is P, A, B.
    if (unsigned rc = get_info_for_server_group((cell + "/sec").c_str(), &list)) {
        PutMsg(1433, EndMsg);
        return static_cast<int>(rc);
    }
    // Shuffled only when nothing chosen leads the list; otherwise the preferred or sec-v1 server
    // could lose its first place.
    if (!master_first && !preferred)
        Randomize_PeSite(&list);
    if (unsigned rc = rebuild_pe_site(list, cell.c_str(), dce)) {
        PutMsg(1433, EndMsg);
        return static_cast<int>(rc);
    }
    PutMsg(1434, EndMsg);
    return 0;
}
