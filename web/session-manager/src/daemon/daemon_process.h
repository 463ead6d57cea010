// What websessd and websessd_control share as processes: dropping root for the run-as
// user, keeping secrets out of core files, reading the anonymous password line, telling
// whether a process id still names the program it should, and starting a program.
#ifndef WEB_SRC_DAEMON_DAEMON_PROCESS_H
#define WEB_SRC_DAEMON_DAEMON_PROCESS_H

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace webdaemon {

enum class drop_result { ok, unknown_user, root_user, failed };

/* Switches the whole process to `user`: supplementary groups, group and user ids (real,
 * effective and saved), then checks that root cannot be regained. root itself is
 * refused as the run-as user. On anything but ok the process still has its old ids
 * and must not go on serving; *uid gets the user's id when it was found. */
drop_result drop_privileges(const char *user, uid_t *uid);

/* No core files (they would hold passwords and the scrambler's tables), and no
 * inspection by other processes of the same user (CGI programs run as that user). */
void no_core_dumps();

/* Reads one line from descriptor fd into buf (at most size - 1 characters, the newline
 * not kept), byte by byte so nothing stays in a buffer. False when no line could be
 * read or the line is longer; buf is then wiped. */
bool read_secret_line(int fd, char *buf, std::size_t size);

/* Whether pid names a running process of `program` (a path): its executable, or, when
 * the kernel does not show that to this process, its first argument and owner. */
bool process_runs_program(pid_t pid, const std::string &program);

/* The executable of this process. */
std::string own_executable();

/* Starts program with argv (argv[0] included) and envp through the suite's process
 * runner (<common/process_runner.h>): a daemon's child gets an environment of its own and
 * inherits no descriptor from 3 up, open with close-on-exec or not (the control
 * program's syslog and trace descriptors among them). When stdin_text is not null it is
 * written to the child's standard input through a pipe, which is then closed. Returns
 * the child's pid, or -1 with *exec_errno set when it could not be started (an exec
 * failure among them; the child is reaped then). */
pid_t spawn(const std::string &program, const std::vector<std::string> &argv, const std::vector<std::string> &envp,
            const char *stdin_text, int *exec_errno);

} // namespace webdaemon

#endif
