/* The commands the configuration scripts call.
 *
 * A script run is framed by init_dcedcf and term_dcedcf: the frame moves to
 * <DCE path>/var/config, takes the configuration lock (config_lock.h) so that one
 * configuration run changes the host at a time, and opens the configuration log.
 * The file commands take an argument vector in the shell's style (the command's name
 * first, flags anywhere, the operand last) or plain arguments, and return 0 or the
 * number of the message that describes the failure (already reported). */
#ifndef CELLCONF_SCRIPT_COMMANDS_H
#define CELLCONF_SCRIPT_COMMANDS_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the frame ---- */
/* 0, or 18 when another configuration run holds the lock (message 18 names
 * `program`) or the lock file cannot be written. With both DCF_PROCESSING_PRE_POST
 * and DCF_SEM_CHECK_NOT_REQ set, the run goes on without the lock. */
int init_dcedcf(const char *program);
/* Releases the lock when this process's init_dcedcf took it. 0. */
int term_dcedcf(void);
/* 1 when the lock cannot be taken now, else 0 (taken and released at once). */
int cfg_check_semaphore(void);
int cfg_return_or_exit(void); /* 1 */

/* ---- arguments ---- */
/* 1 when an argument after the command name is exactly `flag`. */
int CheckArgs(int argc, char **argv, const char *flag);
/* Null when `path` holds no '*'; else its last component, with *valid telling whether
 * that is a pattern the file commands take (message 1600 names `command` if not). */
const char *CheckForWildCards(const char *command, const char *path, int *valid);

/* ---- files ---- */
/* cfg_rm [-f] [-r] [-v] OPERAND: a file, a directory (-r: with its content), or the
 * entries matching a last component of the form x*, *x or *x* (without a directory
 * part: in the working directory init_dcedcf set). A missing operand is success. The
 * root directory, and the working directory when init_dcedcf could not set it, are
 * refused (3). */
int cfg_rm(int argc, char **argv);
/* cfg_rmdir [-f] [-v] DIR: an empty directory; "-r" is refused with 1601. */
int cfg_rmdir(int argc, char **argv);
int cfg_mkdir(const char *path, int report);
/* rename(2) with the library's reports: 0, 3 (no name, or no source), or -1. */
int cfg_rename(const char *src, const char *dst, int report);
/* Copies; into dst/<name of src> when dst is a directory. */
int cfg_copy(const char *src, const char *dst, int report);
/* Modes above 0777 are refused with 1603. */
int cfg_chmod(const char *path, unsigned mode, int report);
/* cfg_link SOURCE LINK [-s] [-f] [-v] */
int cfg_link(int argc, char **argv);
int cfg_sleep(int seconds);
/* SIGKILL when hard, else SIGTERM; pids of 1 or less are refused (daemon_control.h). */
int cfg_kill(int pid, const char *name, int hard, unsigned long report);

/* ---- queries ---- */
/* `out` (256 bytes) gets the host name of a dotted address, or the address of a name. */
int cfg_host(const char *in, char *out);
/* `out` (256 bytes) gets this host's name. */
int cfg_defhostname(char *out);
/* *pids: new text (the caller frees it with free()) of the ids of the processes running
 * `name`, each followed by a blank; `count` (at least 12 bytes) their number. */
int cfg_pids(const char *name, int flag, char **pids, char *count);
/* 1 when the local registry replica's state file says it is in propagation mode. */
int cfg_isLocalRepInPropMode(void);
/* Shows message `msg` with `arg` and reads a reply into `reply` (`size` bytes).
 * echo: 0 for a yes in the locale, else 1. No echo (passwords): the reader's status. */
int cfg_prompt(int msg, const char *arg, int echo, char *reply, int size);

/* ---- cfgarg.dat and cfg.dat (`flags`: the display action of the file) ---- */
int cfg_add_daemon_args(const char *daemon, const char *args, int flags);
int cfg_delete_daemon_args(const char *daemon, int flags);
/* *args: new text (FreeArgs) or null. */
int cfg_get_daemon_args(const char *daemon, char **args, int flags);
int cfg_set_comp_in_cfg_dat(const char *component, int state, int flags);
int cfg_get_comp_from_cfg_dat(const char *component, int *state, int flags);

/* ---- argument messages: each reports one message and returns 0 ---- */
int cfgmsg_parm_count_wrong(const char *func, int expected, int found);
int cfgmsg_parm_count_too_high(const char *func, int max, int found);
int cfgmsg_parm_count_too_low(const char *func, int min, int found);
int cfgmsg_expected_hex(const char *func, const char *text);
int cfgmsg_expected_numeric(const char *func, const char *text);
int cfgmsg_expected_octal(const char *func, const char *text);
int cfgmsg_invalid_operator(const char *func, const char *op);
int cfgmsg_parm_not_provided(const char *func, const char *keywords);

/* DFS work is done by the DFS hooks where DFS is supported: these do nothing. */
int MigrateDfs(void);
int ScrapeDfs(void);

#ifdef __cplusplus
}
#endif

#endif
