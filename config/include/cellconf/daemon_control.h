/* Starting and stopping DCE daemons; the process listing tells when they are up or gone. */
#ifndef CELLCONF_DAEMON_CONTROL_H
#define CELLCONF_DAEMON_CONTROL_H

#include <cstdarg>

/* Runs `command` with /bin/sh -c and waits for it: 0 for status 0; 101 (reported)
 * when the shell cannot be started; 102 (reported with the raw status word) else. */
extern "C" int RunProgram(const char *command);

/* SIGKILL when hard, else SIGTERM. Returns kill()'s result; a failure is reported
 * (message 113) when logFailure. Pids of 1 or less are refused (-1, EINVAL): they
 * would signal init, a process group or every process. The name is not read. */
unsigned PerformKill(int pid, const char *name, int hard, unsigned long logFailure);
extern "C" int cfg_kill(int pid, const char *name, int hard, unsigned long report);

/* Stops every process running as `name` (full command when it begins with '/', else
 * last path components): SIGTERM, up to 60 s, then SIGKILL and up to 60 s more.
 * 0 when none is left; 1421 (reported) when one outlives SIGKILL, or a listing
 * error. Run as root, only processes owned by root, and, for a full path, running
 * that very program (/proc/PID/exe), are signalled; others are logged and left.
 * The further arguments are not read. */
extern "C" unsigned StopDaemon(va_list, const char *name);
unsigned StopDaemon(const char *name, ...);

/* Starts `program` in the background with the words of `arguments` (split as the
 * shell would, without any expansion, and passed literally), then runs the shell
 * text `tail` (the caller's own; null is empty), and waits up to 60 s for the
 * program to show in the listing. logCommand 1 logs the command first.
 * 0 running; 1 for no program; 101/102 when the start fails; 1422 on time-out. */
unsigned StartDaemon(const char *program, const char *arguments, const char *tail, int logCommand);

#endif
