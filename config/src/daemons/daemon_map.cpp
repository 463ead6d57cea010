// The running map: which daemons of a bit mask run, probed in a fixed order.
#include "cellconf/daemon_probes.h"
#include "cellconf/dfs_hooks.h"
#include "cellconf/messages.h"
#include "processes/process_listing.h"

namespace {

// Turns a mask of daemon bits into a map of the daemons that run. running and AnyDaemonRunning
// both go through running_map, which walks the table against one shared listing and sets a bit for
// each match, while GenMap handles a single daemon with a probe of its own. A result of 1 can mean
// a hit under stopAtFirst, so callers look at the map or *any as well.
struct DaemonBit {
    unsigned bit;
    const char *name;
};

// the probing order callers rely on under stopAtFirst
const DaemonBit kProbeOrder[] = {
    {DAEMON_CDSCLERK, "cdsclerk"}, {DAEMON_AUDITD, "auditd"},
    {DAEMON_CDSD, "cdsd"},         {DAEMON_DCED, "dced"},
    {DAEMON_DTSD, "dtsd"},         {DAEMON_EMSD, "emsd"},
    {DAEMON_GDAD, "gdad"},         {DAEMON_PWD_STRENGTHD, "pwd_strengthd"},
    {DAEMON_SECD, "secd"},         {DAEMON_CELLMIBD, "cellmibd"},
    {DAEMON_CDSADV, "cdsadv"},     {DAEMON_DCEUNIXD, "dceunixd"},
    {DAEMON_NSID, "nsid"},         {DAEMON_NSSCELLD, "nsscelld"},
    {DAEMON_PAM, "pam"},           {DAEMON_CERTMAPD, "certmapd"},
};

// GenMap over a listing taken once for the whole map.
unsigned map_one(const process_listing::Snapshot &listing, unsigned *map, unsigned bit, const char *name,
                 int stopAtFirst, int showMessage)
{
    if (listing.error())
        return listing.error();
    if (listing.State(name) != DAEMON_RUNNING)
        return 0;
    *map |= bit;
    if (showMessage)
        PutMsg(1420, name, EndMsg);
    // Only the value 1 ends the caller's loop: with cdsd and secd both running, cdsd is met first,
    // the map holds just its bit and secd is not looked up.
    return stopAtFirst == 1 ? 1 : 0;
}

} // namespace

unsigned GenMap(unsigned *map, unsigned bit, const char *name, int stopAtFirst, int showMessage)
{
    int state = DAEMON_ABSENT;
    if (int rc = CheckDaemon(name, &state))
        return static_cast<unsigned>(rc);
    // DAEMON_UNCONFIRMED counts as not running here.
    if (state != DAEMON_RUNNING)
        return 0;
    *map |= bit;
    if (showMessage)
        PutMsg(1420, name, EndMsg);
    return stopAtFirst == 1 ? 1 : 0;
}

extern "C" int running_map(unsigned mask, unsigned *map, int stopAtFirst, int showMessage)
{
    *map = 0;
    // one listing for every daemon of the map, matched with the probes' rules
    process_listing::Snapshot listing;
    bool taken = false;
    for (const DaemonBit &d : kProbeOrder) {
        if (!(mask & d.bit))
            continue;
        // Taken at the first wanted bit, so a mask of DAEMON_DFS alone lists no processes.
        if (!taken) {
            listing.Take();
            taken = true;
        }
        if (unsigned rc = map_one(listing, map, d.bit, d.name, stopAtFirst, showMessage))
            return static_cast<int>(rc);
    }
    // Reached only when no earlier step returned; the answer travels as the result and sets no bit
    // in the map.
    if (mask & DAEMON_DFS)
        return AnyDfsDaemonRunning();
    return 0;
}

unsigned running(unsigned mask, int *any)
{
    unsigned map = 0;
    int rc = running_map(mask, &map, 1, 0);
    *any = map != 0;
    return static_cast<unsigned>(rc);
}

unsigned AnyDaemonRunning(int *any, int stopAtFirst, int showMessage)
{
    unsigned map = 0;
    int rc = running_map(DAEMONS_ALL, &map, stopAtFirst, showMessage);
    *any = map != 0;
    return static_cast<unsigned>(rc);
}
