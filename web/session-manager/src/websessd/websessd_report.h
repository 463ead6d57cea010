// How websessd tells the outcome of its start-up: status blocks in the string binding
// file, the system log, its pid file, and the stop of its control program.
#ifndef WEB_SRC_WEBSESSD_WEBSESSD_REPORT_H
#define WEB_SRC_WEBSESSD_WEBSESSD_REPORT_H

#include <dce/nbase.h>

#include <sys/types.h>

/* Appends text to file (never through a link or a FIFO); a file that cannot be opened
 * is only traced. */
void websessd_write_to_file(const char *file, const char *text);

/* Appends a status block: header ("\n\nERROR: \n" ...) and message n of the web message
 * table formatted with the arguments. */
void websessd_status_block(const char *file, const char *header, int n, ...);

/* A fatal RPC set-up failure: the system log, and an "ERROR:" block with message 14. */
void websessd_server_error(const char *routine, const char *file, unsigned32 status);
/* The same system-log line only. */
void websessd_server_error2(const char *routine, const char *file, unsigned32 status);

/* Writes "<pid> <parent pid>" to <binding file>_pid, mode 0644. */
void create_pid_file(const char *binding_file);

/* The control program that started this websessd (WEBSESSD_CONTROL_PID, read at start
 * up); 0 when none was named. */
void remember_control_program();
/* Sends SIGTERM to the control program, and only when it is still this process's
 * parent: a websessd started by hand, or orphaned, stops nobody. */
void kill_websessd_control();

#endif
