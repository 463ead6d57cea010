/* Taking DCE off a host: DFS first (its hook), then every DCE daemon is stopped, DCE's
 * configuration, database, credential, log and cache files under the installation
 * directory and the start-up scripts are erased, and DCE's variables leave
 * /etc/default/init. A best-effort sweep: once the daemons are down every erase runs,
 * and one closing message asks the administrator to finish by hand.
 *
 * Only root may do it. Nothing is ever erased through a link another user could have
 * planted: a link found in a listed directory is removed itself, never followed. */
#ifndef CELLCONF_SCRAPE_DCE_H
#define CELLCONF_SCRAPE_DCE_H

#include <cstdarg>

/* One row of an erase list: a file (pattern null), or the entries of a directory
 * matching the pattern. A path without a leading '/' is under the installation. A
 * list ends with a row whose path is null. */
struct FTEStruct {
    const char *path;
    const char *pattern;
};

extern const FTEStruct DceFilesToErase[];
extern const FTEStruct DceDirsToErase[]; /* erased with subdirectories */
extern const char *const dceEnvVars[];

/* 0; 303 without a DCE path (silent); 1421 for a caller that is not root or a daemon
 * that would not stop; DFS's failure; 1436 when something was not erased; or the
 * removal of the variables' failure. Failures end with messages 1429, 1430, 15. */
extern "C" int ScrapeDce(void);

unsigned GetDceLocal(void);    /* 0, or 303 when the DCE path is empty */
unsigned StopDaemons(void);    /* StopDceDaemons() */
unsigned StopDceDaemons(void); /* the largest StopDaemon result */
unsigned StopDaemon2(unsigned previous, const char *name, ...);
/* 0, or 1436 when a row was not (wholly) erased. */
unsigned EraseFilesInList(const FTEStruct *list, int withSubdirectories);
/* 1 when a row of the list has something to erase. */
unsigned CheckForFilesInList(const FTEStruct *list, int withSubdirectories);
unsigned sEraseFiles(const FTEStruct *row, int withSubdirectories);
void DisplayEraseMsg(void); /* message 1428, once per process */
int RemoveAutostart(void);  /* 0: the start-up scripts are in the file list */
unsigned DeleteEnvVars(void);

/* The host file holding DCE's environment variables: "/etc/default/init". */
const char *DefaultInitPath(void);

#endif
