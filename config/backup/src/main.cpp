// cellsave: backup and restore of a host's DCE data by component.
#include "cmdline.h"
#include "handlers.h"
#include "messages.h"
#include "params.h"

#include <clocale>
#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    // a reader that goes away makes the write fail, which is reported, not a silent death
    std::signal(SIGPIPE, SIG_IGN);
    SetupMessaging(argc > 0 ? argv[0] : "cellsave");
    cmdLine = new cellsaveCmdLine(argc, argv);
    unsigned short n = static_cast<unsigned short>(argc > 0xffff ? 0xffff : argc);
    int status = static_cast<int>(GatherParams(n, argv, ParamArray, param_rows));
    if (status == 0)
        status = CheckForUsageQuery(n, argv, ParamArray);
    if (status == 0)
        status = static_cast<int>(ValidateParams(n, argv, ParamArray, param_rows));
    if (status == 0)
        status = InitProc();
    if (status == 0)
        status = cmd_Dispatch(ParamArray) != 0 ? 1 : 0;
    std::fflush(stdout);
    delete cmdLine;
    cmdLine = nullptr;
    return status;
}
