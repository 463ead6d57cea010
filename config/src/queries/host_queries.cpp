// Host queries: processes, names, configuration presence.
#include "cellconf/host_queries.h"
#include "cellconf/cfg_popen.h"
#include "cellconf/file_utils.h"
#include "cellconf/dcepath.h"
#include "cellconf/host_info.h"
#include "cellconf/messages.h"
#include "cellconf/process_runner.h"
#include "cellconf/strutil.h"
#include "cellconf/system_commands.h"

#include <dce/dce_cf.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Answers questions about the local host: whether a process id is running, what the cell and the
// host are called, whether two host names agree, and whether configuration data is present. Name
// comparison goes from cheap to costly: dcf_HostnameComp lends Hostname_comp a temporary cell, and
// the resolver is asked through OfficialHostName only when the text alone does not decide. The
// unsigned results are 0 for success or a match, and otherwise a number that tells the cases
// apart.
void copy_bounded(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src); }

std::string first_word(const char *line)
{
    const char *sep = " \t\n";
    line += std::strspn(line, sep);
    return std::string(line, std::strcspn(line, sep));
}

} // namespace

unsigned GetZemixJobStatus(const char *pid, int *running)
{
    *running = 0;
    if (!pid || !*pid)
        return 0;
    if (unsigned rc = CheckForSystemFunctions())
        return rc;
    std::string command = "ps -e -o pid= | grep " + ShellQuote(pid);
    cfgPopen runner;
    FILE *out = nullptr;
    if (unsigned rc = RunPsCommand(command.c_str(), &out, &runner))
        return rc;
    char piece[24];
    while (fgets(piece, sizeof piece, out)) {
        // grep also lets longer numbers through, so the whole first word must equal pid: for 12, a
        // line with 3123 passes grep but not this test.
        if (first_word(piece) == pid) {
            *running = 1;
            break;
        }
    }
    return 0;
}

unsigned ShowCell(dce_cell_data *cell)
{
    PutMsg(231, EndMsg);
    char *name = nullptr;
    unsigned32 status = 0;
    dce_cf_get_cell_name(&name, &status);
    if (status != 0 || !name) {
        LogDceApiError("dce_cf_get_cell_name", static_cast<long>(status));
        PutMsg(13, EndMsg);
        cfg_dce_free(name);
        return 13;
    }
    // Skips the five characters of the global prefix, so "/.../abc.com" becomes "abc.com", and a
    // shorter name becomes empty. bare points into name, so the copy has to come before the free.
    const char *bare = std::strlen(name) >= 5 ? name + 5 : ""; // "/.../"
    copy_bounded(cell->cell_name, sizeof cell->cell_name, bare);
    cfg_dce_free(name);
    return 0;
}

unsigned GetHostName(dce_host_data *host)
{
    PutMsg(232, EndMsg);
    char *name = nullptr;
    unsigned32 status = 0;
    dce_cf_get_host_name(&name, &status);
    if (status != 0 || !name) {
        LogDceApiError("dce_cf_get_host_name", static_cast<long>(status));
        PutMsg(196, EndMsg);
        cfg_dce_free(name);
        return 196;
    }
    const char *bare = std::strlen(name) >= 6 ? name + 6 : ""; // "hosts/"
    copy_bounded(host->dce_hostname, sizeof host->dce_hostname, bare);
    cfg_dce_free(name);
    return 0;
}

extern "C" unsigned Hostname_comp(dce_host_data *host, const char *a, const char *b)
{
    if (!a || !b)
        return 140;
    if (stricmp(a, b) == 0)
        return 0;
    // "alpha.abc.com" is cut to "alpha". Compared with "alpha" it gives 130, a match of the short
    // name, where 0 means that the whole texts agree apart from case.
    std::string short_name(a, std::strcspn(a, ".\t\n"));
    if (short_name.empty())
        return 140;
    if (stricmp(short_name.c_str(), b) == 0)
        return 130;
    // A first name that had a domain part ends here; only a bare one is worth asking the resolver
    // about.
    if (short_name != a)
        return 140;
    char name[256];
    if (OfficialHostName(host, short_name.c_str(), name) != 0)
        return 140;
    return stricmp(name, b) == 0 ? 130 : 140;
}

unsigned OfficialHostName(dce_host_data *host, const char *shortName, char *official)
{
    char address[16] = "";
    copy_bounded(official, 256, shortName);
    if (unsigned rc = gethostinfo(host, official, address))
        return rc;
    // The first call has filled in the address. Clearing the name makes the second call look that
    // address up, so the official name comes from the reverse lookup.
    official[0] = '\0';
    return gethostinfo(host, official, address);
}

extern "C" unsigned dcf_HostnameComp(const char *a, const char *b)
{
    dce_cell_data *cell = AllocCellStruct();
    if (!cell)
        return 140;
    // gethostinfo turns away a record with neither PROTOCOL_TCP nor PROTOCOL_UDP, so protocols has
    // to be set before the comparison.
    cell->hosts->protocols = 23;
    unsigned rc = Hostname_comp(cell->hosts, a, b);
    FreeCellStruct(cell);
    return rc;
}

extern "C" int IsDceConfigured(void)
{
    std::string path = GetDCEPath();
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "etc/cfg.dat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    int configured = 0;
    // One line that is neither comment nor blank is enough. Each line is freed before the loop can
    // break, so stopping early leaks nothing.
    while (char *line = readLine(f)) {
        if (!isCommentOrBlank(line))
            configured = 1;
        delete[] line;
        if (configured)
            break;
    }
    std::fclose(f);
    return configured;
}

extern "C" int isRoot(void) { return getuid() == 0 ? 1 : 0; }
