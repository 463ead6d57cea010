// Lists of names from the namespace: the objects of a directory, the cell's
// password-strength servers.
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "dce_handles.h"
#include "local_cell.h"
#include "query_task.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace queries;

namespace {

// Reads the names in a namespace directory into linked lists and adds the cell's password-strength
// servers to a host record. A worker thread gathers names in a shared block, and get_server_list
// builds nodes from them only once that worker has ended in time. get_pwd_str_server turns the
// plain names into full ones and drops one of them; the functions after it cut the full names back
// to their last component. Lists handed out belong to the caller and go back through
// free_server_list or free_comp_list, both of which accept null.
struct ListQuery {
    std::string directory;
    std::vector<std::string> names; // taken only when the worker finished in time
};

// One handle serves the whole loop, which takes one name per call. CDS_EMPTY ends it with 0,
// CDS_ERROR with 208; names gathered before an error stay in the block, but get_server_list
// ignores them when the status is not 0.
unsigned long list_directory(ListQuery &q)
{
    CdsHandle handle(cdsGetHandle());
    if (!handle) {
        PutMsg(102, "cdsGetHandle", 0, EndMsg);
        PutMsg(207, EndMsg);
        return 207;
    }
    for (;;) {
        cdsFlagStat_t flags{};
        char *name = nullptr;
        int kind = 0;
        int rc = cdsEnumObj(q.directory.c_str(), handle.get(), nullptr, &name, &kind, &flags);
        if (rc == CDS_EMPTY)
            return 0;
        if (rc == CDS_ERROR) {
            LogCdsApiError("cdsEnumObj", rc, &flags);
            PutMsg(208, q.directory.c_str(), EndMsg);
            return 208;
        }
        // At most 255 bytes are read, so a name without a terminator cannot run on; a null name
        // becomes an empty string.
        q.names.emplace_back(name ? std::string(name, strnlen(name, 255)) : std::string());
    }
}

void *get_server_list_worker(void *task) { return Finish(task, list_directory(BlockOf<ListQuery>(task))); }

char *copy_of(const std::string &s)
{
    char *out = new (std::nothrow) char[s.size() + 1];
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Appends to the list whose last node is *tail; false when memory runs out.
bool append(server_list_t ***tail, const std::string &name)
{
    auto *node = new (std::nothrow) server_list_t{copy_of(name), nullptr};
    // The node and its text are separate allocations. If only the text failed, the node is deleted
    // here, before it is linked into the list.
    if (!node || !node->name) {
        delete node;
        return false;
    }
    **tail = node;
    *tail = &node->next;
    // *tail now addresses the new node's next pointer, so the following call appends without
    // walking the list.
    return true;
}

std::string last_component(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

} // namespace

void free_server_list(server_list_t *list)
{
    while (list) {
        server_list_t *next = list->next;
        delete[] list->name;
        delete list;
        list = next;
    }
}

int add_to_remote_list(cfg_comp_list **list, const char *key)
{
    auto *node = new (std::nothrow) cfg_comp_list();
    if (!node)
        return 0;
    // A key longer than the field is cut to fit, and a null key is stored as an empty string.
    std::snprintf(node->key, sizeof node->key, "%s", key ? key : "");
    cfg_comp_list **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return 0;
}

void free_comp_list(cfg_comp_list *list)
{
    while (list) {
        cfg_comp_list *next = list->next;
        delete list;
        list = next;
    }
}

// `format` must hold exactly one %s, which receives `cell`. On any failure *list stays null and
// nothing is left for the caller to free.
unsigned get_server_list(const char *cell, const char *format, server_list_t **list)
{
    *list = nullptr;
    auto q = std::make_shared<ListQuery>();
    char directory[1024];
    std::snprintf(directory, sizeof directory, format, cell);
    q->directory = directory;
    bool finished = false;
    unsigned long status = RunTask("get_server_list_worker", get_server_list_worker, q, 30, &finished);
    // A worker that missed its time may still be adding to q->names, so the names are not touched
    // in that case.
    if (!finished || status != 0)
        return static_cast<unsigned>(status);
    server_list_t **tail = list;
    for (const std::string &name : q->names) {
        if (!append(&tail, name)) {
            free_server_list(*list);
            *list = nullptr;
            return 1;
        }
    }
    return 0;
}

unsigned get_pwd_str_server(const char *cell, server_list_t **list)
{
    *list = nullptr;
    server_list_t *names = nullptr;
    if (unsigned rc = get_server_list(cell, "%s/subsys/dce/pwd_mgmt", &names))
        return rc;
    server_list_t **tail = list;
    for (server_list_t *n = names; n; n = n->next) {
        char full[256];
        std::snprintf(full, sizeof full, "%s/subsys/dce/pwd_mgmt/%s", cell, n->name);
        // The entry pwsync is left out of the result: only the part after the last slash is
        // compared.
        if (std::strcmp(last_component(full).c_str(), "pwsync") == 0)
            continue;
        if (!append(&tail, full)) {
            free_server_list(names);
            free_server_list(*list);
            *list = nullptr;
            return 1;
        }
    }
    free_server_list(names);
    return 0;
}

unsigned GetSyncStrnCellwideList(dce_cell_data *cell, dce_host_data *host)
{
    PutMsg(238, EndMsg);
    if (!cell->cell_name[0])
        return 0;
    server_list_t *servers = nullptr;
    std::string root = std::string("/.../") + cell->cell_name;
    if (get_pwd_str_server(root.c_str(), &servers) != 0) {
        free_server_list(servers);
        return 0;
    }
    // With the DFS bit in host->installed, every server added here gets privacy 0, otherwise 2.
    unsigned char privacy = (host->installed & COMP_BIT_DFS) ? 0 : 2;
    cellwide_strn_server *last = host->cellwide_strn_servers;
    while (last && last->next)
        last = last->next;
    for (server_list_t *s = servers; s; s = s->next) {
        cellwide_strn_server *node;
        // AllocHostMem gives each host one blank node as head. It is filled first, so the list
        // does not begin with a nameless server; once it has a name, later servers get nodes of
        // their own.
        if (last == host->cellwide_strn_servers && last && !last->name[0]) {
            node = last; // the empty head takes the first name
        } else {
            node = new (std::nothrow) cellwide_strn_server();
            if (!node)
                break;
            if (last)
                last->next = node;
            else
                host->cellwide_strn_servers = node;
        }
        std::snprintf(node->name, sizeof node->name, "%s", last_component(s->name).c_str());
        node->privacy = privacy;
        node->next = nullptr;
        last = node;
    }
    free_server_list(servers);
    return 0;
}

// Gives 1 when a server's last component equals `name`, 0 when none does or `name` is null, and 13
// when the local cell name is unknown. Callers must tell 13 from 1, as both are nonzero.
int IsStrnAcctThere(const char *name)
{
    std::string cell = LocalCellName();
    if (cell.empty())
        return 13;
    server_list_t *servers = nullptr;
    // The status can be ignored: on failure the list is null, and the search finds nothing.
    get_pwd_str_server(cell.c_str(), &servers);
    int found = 0;
    for (server_list_t *s = servers; s && !found; s = s->next)
        found = name && last_component(s->name) == name;
    free_server_list(servers);
    return found;
}
