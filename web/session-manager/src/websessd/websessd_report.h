// How websessd tells the outcome of its start-up: status blocks in the string binding
// file, the system log, its pid file, and the stop of its control program.
#ifndef WEB_SRC_WEBSESSD_WEBSESSD_REPORT_H
#define WEB_SRC_WEBSESSD_WEBSESSD_REPORT_H

#include <dce/nbase.h>

#include <string>
#include <sys/types.h>

/* Appends text to file (never through a link or a FIFO); a file that cannot be opened
 * is only traced. */
void websessd_write_to_file(const char *file, const char *text);

/* Appends a status block: header ("\n\nERROR: \n" ...) and message n of the web message
 * table formatted with the arguments. */
void websessd_status_block(const char *file, const char *header, int n, ...);

/* Message n of the web message table formatted with the arguments. */
std::string websessd_message(int n, ...);

/* What a failed start tells; an empty part is left out. */
struct start_failure {
    std::string log_line;    /* the system log, error priority */
    std::string out_line;    /* standard output, for whoever started websessd by hand */
    std::string error_block; /* an "ERROR:" block in the binding file, for the plug-in */
};

/* Ends a failed start: tells the failure, stops the control program that started this
 * websessd, exits 1. binding_file is null while none is known. */
[[noreturn]] void websessd_fail_start(const char *binding_file, const start_failure &failure);

/* A failed RPC call: the system-log line naming the routine, the status and its text;
 * with an "ERROR:" block (message 14) while the plug-in still waits for the start's
 * outcome. */
start_failure websessd_rpc_failure(const char *routine, unsigned32 status, bool error_block);

/* The system-log line of a failed RPC call of a running websessd. */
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
