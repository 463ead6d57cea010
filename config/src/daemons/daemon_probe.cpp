// Probing the process listing for one daemon, and waiting for it to start or stop.
#include "cellconf/daemon_probes.h"
#include "cellconf/cfg_popen.h"
#include "cellconf/host_queries.h"
#include "cellconf/messages.h"
#include "cellconf/system_commands.h"
#include "processes/process_listing.h"

#include <dce/dce_clock.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Answers whether a daemon is in the process listing and waits for it to appear or vanish.
// WaitDaemon repeats CheckDaemon, which turns the match count of PidsAndCount into one of three
// states; PidsAndCount runs the listing command and compares each entry by full path or by last
// path component. The name helpers and the two null-ended tables serve these probes and other
// callers.
const char *const UnixShells[] = {"list", "sh", "ksh", "bsh", "csh", "tsh", "zsh", "ssh", "es", nullptr};

const char *const DceExes[] = {"cellmibd",      "dced",     "secd", "cdsclerk", "cdsadv", "cdsd",
                               "pwd_strengthd", "auditd",   "gdad", "emsd",     "dtsd",   "cdsclerk",
                               "dceunixd",      "certmapd", "nsid", "nsscelld", "pam",    nullptr};

// The result points into the argument, so it lives no longer than that text: "/a/bin/dced" gives
// its tail "dced", and a text without a slash comes back whole.
const char *stripCommand(const char *text)
{
    if (!text)
        return nullptr;
    const char *slash = std::strrchr(text, '/');
    return slash ? slash + 1 : text;
}

int isShell(const char *command)
{
    if (!command)
        return 0;
    const char *last = stripCommand(command);
    for (const char *const *shell = UnixShells; *shell; ++shell)
        if (std::strcmp(last, *shell) == 0)
            return 1;
    return 0;
}

void PerformSleep(unsigned seconds) { dce_clock_sleep_seconds(seconds); }

// The caller owns *pids and releases it with delete[]. The list ends with a 0, and the pointer
// stays null when nothing matched or a step failed.
unsigned PidsAndCount(const char *name, int fullPath, int **pids, int *count)
{
    *count = 0;
    if (pids)
        *pids = nullptr;
    if (!name || !*name)
        return 0;
    if (unsigned rc = CheckForSystemFunctions())
        return rc;
    cfgPopen runner;
    FILE *out = nullptr;
    if (unsigned rc = RunPsCommand(process_listing::ListingCommand(name).c_str(), &out, &runner))
        return rc;
    // grows as needed: a fixed text would drop matches past its end
    std::vector<int> found;
    process_listing::Entry entry;
    while (process_listing::NextEntry(out, &entry)) {
        const char *command = fullPath ? entry.command.c_str() : stripCommand(entry.command.c_str());
        // Capped before narrowing, so that an oversized number cannot wrap round to some other
        // pid.
        if (std::strcmp(command, name) == 0)
            found.push_back(static_cast<int>(std::min(std::strtol(entry.pid.c_str(), nullptr, 10), long{INT_MAX})));
    }
    *count = static_cast<int>(found.size());
    if (pids && !found.empty()) {
        *pids = new int[found.size() + 1];
        for (size_t i = 0; i < found.size(); ++i)
            (*pids)[i] = found[i];
        (*pids)[found.size()] = 0;
    }
    return 0;
}

// For a name with a slash, a miss on the full path leads to a second search by the last component:
// "/a/bin/dced" with only "/tmp/dced" listed gives DAEMON_UNCONFIRMED. A failed listing leaves
// DAEMON_ABSENT, so the result must be checked before the state is believed.
int CheckDaemon(const char *name, int *state)
{
    if (!name || !*name)
        return 0;
    *state = DAEMON_ABSENT;
    bool full_path = std::strchr(name, '/') != nullptr;
    int count = 0;
    unsigned rc = PidsAndCount(name, full_path, nullptr, &count);
    if (rc == 0 && count > 0) {
        *state = DAEMON_RUNNING;
    } else if (rc == 0 && full_path) {
        rc = PidsAndCount(stripCommand(name), 0, nullptr, &count);
        if (rc == 0 && count > 0)
            *state = DAEMON_UNCONFIRMED;
    }
    return static_cast<int>(rc);
}

// Probes at once and then after each pause, at most 13 probes and 12 * 5 = 60 seconds of sleep.
// Returns 0, 1422 when the start was not seen, or 1421 when the stop was not.
unsigned WaitDaemon(const char *name, int forStart, int showMessage)
{
    if (!name || !*name)
        return 0;
    constexpr int kTries = 12;
    constexpr unsigned kPause = 5;
    bool start = forStart == 1;
    int state = DAEMON_ABSENT;
    // a probe that failed has seen nothing: it never counts as the daemon gone
    auto reached = [&](int probe_rc) {
        return start ? state == DAEMON_RUNNING : probe_rc == 0 && state != DAEMON_RUNNING;
    };
    int rc = CheckDaemon(name, &state);
    for (int i = 0; i < kTries && !reached(rc); ++i) {
        PerformSleep(kPause);
        rc = CheckDaemon(name, &state);
    }
    unsigned result = 0;
    // A stop wait ends early on DAEMON_UNCONFIRMED but still yields 1421, since only DAEMON_ABSENT
    // from a good probe counts as stopped.
    if (start && state != DAEMON_RUNNING)
        result = 1422;
    else if (!start && (rc != 0 || state != DAEMON_ABSENT))
        result = 1421;
    if (result && showMessage == 1)
        PutMsg(static_cast<int>(result), name, EndMsg);
    return result;
}

unsigned GetJobStatus(const char *pidText, const char *, const char *, int *running)
{
    if (!pidText || !*pidText) {
        *running = 0;
        return 1;
    }
    return GetZemixJobStatus(pidText, running);
}
