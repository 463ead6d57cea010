// Taking DCE off a host.
#include "cellconf/config_base.h"
#include "cellconf/config_data.h"
#include "cellconf/daemon_control.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/dcepath.h"
#include "cellconf/dfs_hooks.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/scrape_dce.h"
#include "processes/process_listing.h"
#include "text/format_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes an installation off the host in a fixed order. ScrapeDce finds the installation path,
// insists on root, runs the DFS removal and stops the daemons; a failure in one of these steps
// ends the run before the table-driven erasing starts. The erase steps then all run, and the
// largest of their codes becomes the result. GetDceLocal has to come first, because relative table
// rows are resolved against the dcepath buffer it fills.
constexpr size_t kPathSize = 512;

char DceLocal[kPathSize];
// Static storage starts as zeros, so this reads as empty until GetDceLocal fills it.
// EraseFilesInList takes the empty value as its sign to do nothing.
char dcepath[kPathSize];
short dce_msg_displayed = 0;

// A row's directory (or file) as base and path below it: the installation for relative
// rows; for absolute rows the directory that holds the named file or directory.
void Split(const FTEStruct *row, std::string *base, std::string *rel)
{
    std::string path = row->path;
    if (path[0] != '/') {
        *base = dcepath;
        *rel = path;
        return;
    }
    // "/etc/x/y" gives base "/etc/x" and rel "y"; "/x" has its only slash at 0 and gives base "/"
    // instead of an empty string.
    size_t slash = path.rfind('/');
    *base = slash == 0 ? "/" : path.substr(0, slash);
    *rel = path.substr(slash + 1);
}

std::string FullPath(const FTEStruct *row)
{
    // No separator is added: GetDceLocal leaves dcepath ending in a slash.
    return row->path[0] == '/' ? row->path : std::string(dcepath) + row->path;
}

int ClosingMessages(int result)
{
    PutMsg(1429, EndMsg);
    PutMsg(1430, "DCE", EndMsg);
    PutMsg(15, EndMsg);
    return result;
}

} // namespace

const char *DefaultInitPath(void) { return "/etc/default/init"; }

unsigned GetDceLocal(void)
{
    const char *path = GetDCEPath();
    // The 2 covers a slash that may be appended and the terminator, so with 512 bytes the longest
    // accepted path has 510 characters and neither buffer is truncated.
    if (!path || !*path || std::strlen(path) + 2 > kPathSize)
        return 303;
    std::snprintf(DceLocal, sizeof DceLocal, "%s", path);
    std::snprintf(dcepath, sizeof dcepath, "%s%s", path, path[std::strlen(path) - 1] == '/' ? "" : "/");
    return 0;
}

// Keeps the larger code, so a later success cannot hide an earlier failure: previous 5 and a stop
// returning 0 give 5.
unsigned StopDaemon2(unsigned previous, const char *name, ...) { return std::max(previous, StopDaemon(name)); }

unsigned StopDceDaemons(void)
{
    ConfigData data;
    data.SetNoFileMsg(0);
    data.read();
    // A strength server configured with exactly this command is left out of the loop over
    // data.servers, since the plain name pwd_strengthd already covers it.
    std::string standard = std::string(dcepath) + "bin/pwd_strengthd";
    // one listing tells which of the names run: only those are stopped (each stop takes
    // listings of its own); without a listing every name is tried
    process_listing::Snapshot listing;
    bool listed = listing.Take() == 0;
    unsigned rc = 0;
    // rc is captured by reference: a failed stop is remembered and the names after it are still
    // tried.
    auto stop = [&](const char *name) {
        if (!listed || listing.State(name) == DAEMON_RUNNING)
            rc = StopDaemon2(rc, name);
    };
    for (const char *name : {"nsid", "nsscelld", "pam", "dtsd", "emsd", "gdad", "auditd", "pwd_strengthd"})
        stop(name);
    // strength servers of their own program, by that program's path
    for (STRN_COMP *s = data.servers; s; s = s->next)
        if (s->server_command[0] && standard != s->server_command)
            stop(s->server_command);
    for (const char *name : {"certmapd", "secd", "cdsd", "cdsadv", "cdsclerk", "dced", "cellmibd"})
        stop(name);
    return rc;
}

unsigned StopDaemons(void) { return StopDceDaemons(); }

void DisplayEraseMsg(void)
{
    // The file list and the directory list both come here, and the message appears once per
    // process.
    if (dce_msg_displayed)
        return;
    PutMsg(1428, "DCE", EndMsg);
    dce_msg_displayed = 1;
}

unsigned CheckForFilesInList(const FTEStruct *list, int withSubdirectories)
{
    for (const FTEStruct *row = list; row && row->path; ++row) {
        std::string full = FullPath(row);
        if (row->pattern) {
            // A pattern that fails validation counts as no match, so such a row alone does not
            // make the list worth erasing.
            if (CheckForValidWildCardString("CheckForFilesInList", row->pattern) &&
                CheckForFile2(full.c_str(), row->pattern, withSubdirectories))
                return 1;
        } else {
            struct stat st;
            // lstat looks at the link itself, so a symbolic link with a missing target still
            // counts as something to erase. Any lstat error counts as absent.
            if (lstat(full.c_str(), &st) == 0)
                return 1;
        }
    }
    return 0;
}

unsigned sEraseFiles(const FTEStruct *row, int withSubdirectories)
{
    std::string base, rel;
    Split(row, &base, &rel);
    // A row without a pattern names a single path, so the subdirectory flag is dropped for it.
    unsigned rc = EraseBeneath(base.c_str(), rel.c_str(), row->pattern, row->pattern ? withSubdirectories : 0, MSG_LOG);
    return rc ? 1436 : 0;
}

unsigned EraseFilesInList(const FTEStruct *list, int withSubdirectories)
{
    // With an empty dcepath a relative row such as "bin" would mean the process's current
    // directory. A null list also ends here, because CheckForFilesInList returns 0 for it, so the
    // loop below can read list without a test.
    if (!dcepath[0] || !CheckForFilesInList(list, withSubdirectories))
        return 0;
    DisplayEraseMsg();
    unsigned result = 0;
    // One row's failure does not stop the rows after it.
    for (const FTEStruct *row = list; row->path; ++row)
        if (unsigned rc = sEraseFiles(row, withSubdirectories))
            result = rc;
    return result;
}

int RemoveAutostart(void) { return 0; }

unsigned DeleteEnvVars(void)
{
    ConfigBase init(MSG_SCREEN);
    init.SetPath(DefaultInitPath());
    init.SetUpdateEntryMsg(95);
    // the rewrite keeps the file's mode and owner (the suite's file writer)
    return static_cast<unsigned>(init.DeleteItemList(dceEnvVars));
}

extern "C" int ScrapeDce(void)
{
    if (unsigned rc = GetDceLocal())
        return static_cast<int>(rc);
    if (geteuid() != 0) {
        // a partial removal by someone who cannot stop the daemons is worse than none
        PrintAndLog("Only root can remove DCE from this host.\n", MSG_SCREEN | MSG_LOG);
        return ClosingMessages(1421);
    }
    if (int rc = ScrapeDFS())
        return ClosingMessages(rc);
    if (unsigned rc = StopDaemons())
        return ClosingMessages(static_cast<int>(rc));
    // Elements of a braced list are evaluated left to right: files, directories, autostart, then
    // environment entries. Each step runs even when an earlier one failed.
    unsigned results[] = {EraseFilesInList(DceFilesToErase, 0), EraseFilesInList(DceDirsToErase, 1),
                          static_cast<unsigned>(RemoveAutostart()), DeleteEnvVars()};
    unsigned result = *std::max_element(std::begin(results), std::end(results));
    return result ? ClosingMessages(static_cast<int>(result)) : 0;
}
