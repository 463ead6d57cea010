/* The DFS hooks libcellconf takes by name from the loading program (libfsconf). */
#ifndef CELLCONF_DFS_HOOKS_H
#define CELLCONF_DFS_HOOKS_H

extern "C" {
/* Non-zero when a DFS daemon runs; the hook decides what counts. */
int AnyDfsDaemonRunning(void);
/* Non-zero when DFS is configured on this host / installed under the path. */
int IsDfsConfigured(void);
int IsDfsInstalled(const char *dcePath);
/* Removes DFS from the host before DCE goes: 0 or a failure. */
int ScrapeDFS(void);
}

#endif
