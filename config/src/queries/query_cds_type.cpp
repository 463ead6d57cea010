// Which replica of the cell root this host's clearinghouse holds.
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "dce_handles.h"
#include "local_cell.h"
#include "query_task.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace queries;

namespace {

// Finds out whether this host's clearinghouse holds the master or another replica of the cell
// root. mget_dir_reptype builds the clearinghouse's full name and starts a worker, which reads the
// root's CDS_Replicas values one at a time until one names it. cds_type_cfged supplies the local
// cell and turns the outcome into a single number.
struct ReplicaQuery {
    std::string cell;
    std::string clearinghouse;
    int type = 0; // taken only when the worker finished in time
};

// The clearinghouse named by a replica pointer value, and its replica type; false
// when the value is too short for what its lengths say.
bool read_pointer(const cds_attrvalue_t &v, int *type, std::string *name, bool *converted)
{
    const unsigned char *p = v.value;
    unsigned n = v.length;
    if (!p || n < 21)
        return false;
    // Two big-endian lengths at bytes 17 and 19 say how much precedes the type byte. Lengths 6 and
    // 2 put the type at 21 + 6 + 2 = 29 and the name from byte 30. The check for 21 bytes above
    // keeps these reads inside the value.
    unsigned at = 21 + (p[17] << 8 | p[18]) + (p[19] << 8 | p[20]);
    if (at >= n)
        return false;
    *type = p[at];
    char text[1024] = "";
    int size = sizeof text;
    *converted = cdsCvtFullToStr(p + at + 1, n - at - 1, text, &size) == CDS_SUCCESS;
    *name = text;
    return true;
}

unsigned long find_replica(ReplicaQuery &q)
{
    CdsHandle handle(cdsGetHandle());
    if (!handle) {
        PutMsg(102, "cdsGetHandle", 0, EndMsg);
        PutMsg(207, EndMsg);
        return 207;
    }
    bool conversion_failed = false;
    // The same handle goes into every read, so the calls step through the values until CDS_EMPTY.
    for (;;) {
        cdsFlagStat_t flags{};
        flags.fsConf = cdsConfHi;
        flags.fsWait = 5;
        cds_attrvalue_t *value = nullptr;
        cds_cts_t *cts = nullptr;
        int rc = cdsReadAttrValue(q.cell.c_str(), handle.get(), "CDS_Replicas", cdsDir, nullptr, &value, &cts, &flags);
        if (rc == CDS_EMPTY)
            break;
        if (rc != CDS_SUCCESS) {
            LogCdsApiError("cdsReadAttrValue", rc, &flags);
            PutMsg(212, EndMsg);
            return 212;
        }
        int type = 0;
        std::string name;
        bool converted = false;
        if (!value || !read_pointer(*value, &type, &name, &converted) || !converted) {
            LogCdsApiError("cdsCvtFullToStr", CDS_ERROR, nullptr);
            PutMsg(228, EndMsg);
            // An unreadable value does not stop the search; 228 is returned only if no later value
            // matches.
            conversion_failed = true;
            continue;
        }
        if (name == q.clearinghouse) {
            // The type is a character code, so callers see 48 or 49 and not 0 or 1.
            q.type = type == cdsMaster ? '0' : '1';
            return 0;
        }
    }
    return conversion_failed ? 228 : 0;
}

void *mget_dir_reptype_worker(void *task) { return Finish(task, find_replica(BlockOf<ReplicaQuery>(task))); }

} // namespace

unsigned mget_dir_reptype(dce_host_data *host, const char *cell, int *type)
{
    auto q = std::make_shared<ReplicaQuery>();
    q->cell = cell ? cell : "";
    // Without a configured name the host's default is used: cell "/.../c1" and host h1 give
    // "/.../c1/h1_ch".
    q->clearinghouse =
        host->clearinghouse[0] ? q->cell + "/" + host->clearinghouse : q->cell + "/" + host->dce_hostname + "_ch";
    // Starts from the caller's value, so a search without a match hands it back unchanged.
    q->type = *type;
    bool finished = false;
    unsigned long status = RunTask("mget_dir_reptype_worker", mget_dir_reptype_worker, q, 30, &finished);
    if (finished)
        *type = q->type;
    return static_cast<unsigned>(status);
}

int cds_type_cfged(dce_host_data *host)
{
    PutMsg(245, EndMsg);
    // Stays 99 when the search succeeds but no replica belongs to this clearinghouse.
    int answer = 99;
    std::string cell = LocalCellName();
    if (cell.empty())
        return 13;
    if (mget_dir_reptype(host, cell.c_str(), &answer) != 0) {
        PutMsg(228, EndMsg);
        return 228;
    }
    return answer;
}
