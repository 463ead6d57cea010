/* Which DCE daemons run on this host, told from the process listing
 * ("ps -e -o 'pid args' | cut -c1-100 | grep NAME"), and waits for one to start or stop.
 *
 * A process matches a name when its command word (the word after a leading shell
 * word such as "sh") equals the name: the whole word when the name holds a '/', its
 * last path component otherwise. None of this is guarded: one caller at a time. */
#ifndef CELLCONF_DAEMON_PROBES_H
#define CELLCONF_DAEMON_PROBES_H

/* Bits of the daemon bit mask shared by the running and listening maps. */
enum : unsigned {
    DAEMON_CDSCLERK = 0x1,
    DAEMON_AUDITD = 0x2,
    DAEMON_CDSD = 0x4,
    DAEMON_DCED = 0x8,
    DAEMON_DTSD = 0x10,
    DAEMON_EMSD = 0x20,
    DAEMON_GDAD = 0x40,
    DAEMON_PWD_STRENGTHD = 0x80,
    DAEMON_CDSADV = 0x100,
    DAEMON_SECD = 0x200,
    DAEMON_CELLMIBD = 0x400,
    DAEMON_RPC = 0x1000, /* dced as RPC daemon: listening map only */
    DAEMON_DCEUNIXD = 0x2000,
    DAEMON_NSID = 0x4000,
    DAEMON_CERTMAPD = 0x10000,
    DAEMON_NSSCELLD = 0x20000,
    DAEMON_PAM = 0x40000,
    DAEMON_DFS = 0x80000, /* asked of the DFS hook, never of the listing */
    DAEMONS_ALL = 0xF57FF,
    DAEMONS_DCE = 0x757FF,
    DAEMONS_DFS = 0x80000,
};

/* Probe state of one daemon. */
enum { DAEMON_ABSENT = 0, DAEMON_RUNNING = 1, DAEMON_UNCONFIRMED = 2 };

/* Shell names that may stand before the command word; null-ended. */
extern const char *const UnixShells[];
/* Process names of the DCE daemons for the unconfirmed-daemon check; null-ended. */
extern const char *const DceExes[];

/* The text after the last '/' (the text itself without one; null stays null). */
const char *stripCommand(const char *text);
/* 1 when the last path component of `command` names a shell of UnixShells. */
int isShell(const char *command);
/* Sleeps through the suite's clock, so tests may scale the waits. */
void PerformSleep(unsigned seconds);

/* Counts the listed processes matching `name` (full command word when fullPath,
 * else its last component). With pids given and a count above 0, *pids receives a
 * new int[count + 1] (pids in listing order, then 0) freed with delete[].
 * 0, or 103 / 92 when the listing cannot be had. A null or empty name counts 0. */
unsigned PidsAndCount(const char *name, int fullPath, int **pids, int *count);

/* *state: DAEMON_RUNNING, DAEMON_ABSENT, or DAEMON_UNCONFIRMED when `name` holds a
 * '/', nothing runs under it but something runs under its last component.
 * Returns the result of the last probe. An empty name leaves *state alone. */
int CheckDaemon(const char *name, int *state);

/* Waits up to 60 s (12 sleeps of 5 s) for the daemon to run (forStart 1) or to be
 * gone: 0, else 1422 (start) or 1421 (stop; at once for an unconfirmed daemon),
 * reported when showMessage is 1. An empty name yields 0. */
unsigned WaitDaemon(const char *name, int forStart, int showMessage);

/* Probes `name`; when it runs sets `bit` in *map (message 1420 when showMessage)
 * and returns 1 under stopAtFirst. A probe error is returned with *map untouched. */
unsigned GenMap(unsigned *map, unsigned bit, const char *name, int stopAtFirst, int showMessage);

/* *map: the daemons of `mask` found running, probed in a fixed order (cdsclerk first).
 * Returns the first probe error, 1 at the first running daemon under stopAtFirst,
 * else the DFS hook's answer when the mask holds DAEMON_DFS, else 0. */
extern "C" int running_map(unsigned mask, unsigned *map, int stopAtFirst, int showMessage);
/* running_map stopping at the first daemon, quietly; *any = 1 when one runs. */
unsigned running(unsigned mask, int *any);
/* The same over DAEMONS_ALL with the caller's flags. */
unsigned AnyDaemonRunning(int *any, int stopAtFirst, int showMessage);

/* Lists (to the log) processes whose name is in `table` but that do not run from
 * the installation's bin directory. 0, or the listing's error. */
extern "C" int CheckExtraDaemonsWorker(const char *const *table, const char *label);
/* CheckExtraDaemonsWorker(DceExes, "DCE") when the mask holds a DCE daemon; 0. */
unsigned CheckExtraDaemons(unsigned mask);
void DisplayExtraDaemonsMsg(const char *label);

/* *running = 1 when a process with exactly the id `pidText` is listed; an empty id
 * sets 0 and returns 1. The middle arguments are not read. */
unsigned GetJobStatus(const char *pidText, const char *, const char *, int *running);

#endif
