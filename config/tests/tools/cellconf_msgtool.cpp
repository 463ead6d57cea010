// Test and demonstration driver: a program that loads libcellconf (with
// libfsconf and libdce, as every loading program does) and reports messages.
//
//   cellconf_msgtool [-i program | -s program] [-r] command [; command ...]
//     -i  InitializeLogging(program)     -s  InitializeLoggingSimple(program)
//     -r  enable the run log before starting
//   commands:
//     put N [arg ...]        PutMsg(N, args..., EndMsg)
//     log N BITS [arg ...]   PrintLogMsg(N, BITS, args..., EndMsg)
//     code 0xC [arg ...]     dcf_PutMsg(0xC, args..., EndMsg)
//     text BITS TEXT         PrintAndLog(TEXT, BITS)
//     done 0|1               DisplayCompletionMsg
//     append FILE            AppendFileToLog(FILE)
//     pending TEXT           leave TEXT to be shown at exit unless the run ends gracefully
//     rotate                 BackupDceLogIfNecessary
//     threshold              CheckForLogfileThreshold
//   An argument "#N" is passed as the integer N. Prints "rc=<n>" on standard
//   error after each command but done.
#include <cellconf/messages.h>
#include <cellconf/startup.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const void *arg(const char *a)
{
    if (a[0] == '#')
        return reinterpret_cast<const void *>(static_cast<intptr_t>(std::strtol(a + 1, nullptr, 0)));
    return a;
}

enum Mode { PUT, LOG, CODE };

int call_put(Mode mode, long which, int bits, const std::vector<const char *> &a)
{
    const void *v[10];
    size_t n = a.size() > 9 ? 9 : a.size();
    for (size_t i = 0; i < 10; ++i)
        v[i] = i < n ? arg(a[i]) : EndMsg;
    int index = static_cast<int>(which);
    if (mode == LOG)
        return PrintLogMsg(index, bits, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], EndMsg);
    if (mode == CODE)
        return dcf_PutMsg(static_cast<unsigned32>(which), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                          EndMsg);
    return PutMsg(index, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], EndMsg);
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "-r")) {
            sp.run_log_enabled = 1;
        } else if (!std::strcmp(argv[i], "-i") && i + 1 < argc) {
            sp.InitializeLogging(argv[++i]);
        } else if (!std::strcmp(argv[i], "-s") && i + 1 < argc) {
            InitializeLoggingSimple(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: see the source\n");
            return 2;
        }
    }
    while (i < argc) {
        std::vector<const char *> cmd;
        for (; i < argc && std::strcmp(argv[i], ";"); ++i)
            cmd.push_back(argv[i]);
        ++i;
        if (cmd.empty())
            continue;
        std::string c = cmd[0];
        int rc = -1;
        if (c == "put" && cmd.size() >= 2) {
            rc = call_put(PUT, std::atol(cmd[1]), 0, {cmd.begin() + 2, cmd.end()});
        } else if (c == "log" && cmd.size() >= 3) {
            rc = call_put(LOG, std::atol(cmd[1]), std::atoi(cmd[2]), {cmd.begin() + 3, cmd.end()});
        } else if (c == "code" && cmd.size() >= 2) {
            rc = call_put(CODE, static_cast<long>(std::strtoul(cmd[1], nullptr, 16)), 0, {cmd.begin() + 2, cmd.end()});
        } else if (c == "text" && cmd.size() == 3) {
            rc = PrintAndLog(cmd[2], std::atoi(cmd[1]));
        } else if (c == "append" && cmd.size() == 2) {
            AppendFileToLog(cmd[1]);
            rc = 0;
        } else if (c == "pending" && cmd.size() == 2) {
            sp.pending_message = new char[std::strlen(cmd[1]) + 1];
            std::strcpy(sp.pending_message, cmd[1]);
            sp.graceful_exit = 0;
            rc = 0;
        } else if (c == "rotate") {
            rc = sp.BackupDceLogIfNecessary();
        } else if (c == "threshold") {
            rc = sp.CheckForLogfileThreshold();
        } else if (c == "done" && cmd.size() == 2) {
            DisplayCompletionMsg(std::atoi(cmd[1]));
            continue;
        } else {
            std::fprintf(stderr, "unknown command %s\n", c.c_str());
            return 2;
        }
        std::fflush(stdout);
        std::fprintf(stderr, "rc=%d\n", rc);
    }
    return 0;
}
