// Test and demonstration driver: a loading program that probes, starts and stops
// daemons through libcellconf, as a configuration script would.
//
//   cellconf_daemons map                      running_map of every daemon, with messages
//   cellconf_daemons start PROGRAM [ARGS]     StartDaemon(PROGRAM, ARGS, "> /dev/null 2>&1", 1)
//   cellconf_daemons stop NAME                StopDaemon(NAME)
//   cellconf_daemons state NAME               CheckDaemon(NAME)
//   cellconf_daemons extra                    CheckExtraDaemons of the DCE daemons
// Prints "rc=<n>" after each command, and exits with it.
#include <cellconf/daemon_control.h>
#include <cellconf/daemon_probes.h>
#include <cellconf/startup.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cellconf_daemons map|start PROGRAM [ARGS]|stop NAME|state NAME|extra\n");
        return 2;
    }
    InitializeLoggingSimple("cellconf_daemons");
    std::string cmd = argv[1];
    const char *arg = argc > 2 ? argv[2] : "";
    int rc;
    if (cmd == "map") {
        unsigned map = 0;
        rc = running_map(DAEMONS_ALL, &map, 0, 1);
        std::printf("running map: 0x%x\n", map);
    } else if (cmd == "start") {
        rc = static_cast<int>(StartDaemon(arg, argc > 3 ? argv[3] : "", "> /dev/null 2>&1", 1));
    } else if (cmd == "stop") {
        rc = static_cast<int>(StopDaemon(arg));
    } else if (cmd == "state") {
        int state = DAEMON_ABSENT;
        rc = CheckDaemon(arg, &state);
        static const char *const kStates[] = {"absent", "running", "unconfirmed"};
        std::printf("%s: %s\n", arg, kStates[state]);
    } else if (cmd == "extra") {
        rc = CheckExtraDaemonsWorker(DceExes, "DCE");
    } else {
        std::fprintf(stderr, "cellconf_daemons: unknown command %s\n", cmd.c_str());
        return 2;
    }
    std::printf("rc=%d\n", rc);
    return rc;
}
