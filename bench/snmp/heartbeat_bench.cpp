// The cost of one heartbeat poll's look at the host: the process table read from /proc
// and 15 configured servers matched in it, as the server list's refill does, beside the
// one process listing (ps -ef, forked and run) that the same poll would need if it asked
// a program. Prints both per poll and their ratio; the poll itself forks nothing.
#include "process_table.h"
#include "server_compare.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kServers[15] = {"dced", "cdsd",     "cdsadv",        "cdsclerk",       "gdad",
                                  "emsd", "auditd",   "secd",          "dtsd",           "dfsd",
                                  "nsid", "dceunixd", "pwd_strengthd", "pwd_strengthd2", "pwd_strengthd3"};

// one poll: the process listing, each server's row marked from it, then the comparison
int poll_once(SvrListHdr &previous, SvrListHdr &current)
{
    std::memcpy(previous.rows, current.rows, sizeof(SvrListRow) * SVR_LIST_MAX_ROWS);
    previous.row_count = current.row_count;
    std::vector<ProcessLine> lines = list_processes();
    for (int i = 0; i < 15; ++i) {
        SvrListRow &r = current.rows[i];
        std::snprintf(r.svr_name, sizeof r.svr_name, "Server %d", i);
        std::snprintf(r.process_name, sizeof r.process_name, "%s", kServers[i]);
        r.state_value = 1;
        r.pid = 0;
        for (const ProcessLine &l : lines)
            if (l.command.find(r.process_name) != std::string::npos) {
                r.state_value = 2;
                r.pid = l.pid;
            }
    }
    current.row_count = 15;
    return static_cast<int>(compare_server_lists(&previous, &current).size());
}

void ps_once()
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", 1);
        dup2(null, 1);
        execlp("ps", "ps", "-ef", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    SvrListRow prev_rows[SVR_LIST_MAX_ROWS]{}, cur_rows[SVR_LIST_MAX_ROWS]{};
    SvrListHdr previous{0, 0, prev_rows}, current{0, 0, cur_rows};
    poll_once(previous, current);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        poll_once(previous, current);
    double poll = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        ps_once();
    double ps = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("one heartbeat poll, 15 servers watched, %zu processes listed: %8.1f us, 0 processes forked\n",
                list_processes().size(), poll * 1e6);
    std::printf("one ps -ef (fork, exec, output discarded):                 %8.1f us, 1 process forked\n", ps * 1e6);
    std::printf("ratio poll / ps -ef: %.2f\n", poll / ps);
    return 0;
}
