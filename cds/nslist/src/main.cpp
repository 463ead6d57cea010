// nslist's command line: one command, no command word.
#include <cds/cdsaux.h>

int32_t nslist_Main(cmd_Syntax *syntax, void *rock);

namespace {

void nslist_ui_SetUpSyntax()
{
    cmd_Syntax *s =
        cmd_CreateSyntax(initcmd_opcode, nslist_Main, nullptr, "list information about specified CDS entries");
    // nslist_Main reads the parameters by position, from parms[0] for -path to parms[6] for
    // -master, so the order of these calls must agree with it. A parameter put in the middle
    // shifts all those after it.
    cmd_AddParm(s, "-path", CMD_LIST, 0, "CDS_pathname");
    cmd_AddParm(s, "-type", CMD_SINGLE, CMD_OPTIONAL, "any_subset_of_dlocbgp");
    cmd_AddValidationRoutine(s, "-type", ValidateTypeRestrictions);
    cmd_AddParm(s, "-long", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-followlink", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-recursive", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-anyserver", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-master", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_MakeAlternate(s, "-long", "-followlink");
    cmd_MakeAlternate(s, "-anyserver", "-master");
}

} // namespace

int main(int argc, char **argv)
{
    cmd_SetProgramName(argv[0]);
    cmd_SetBeforeProc(InitProc, nullptr);
    nslist_ui_SetUpSyntax();
    // Any nonzero result of the dispatch becomes exit status 1, so callers of the program can tell
    // only success from failure here.
    return cmd_Dispatch(argc, argv) ? 1 : 0;
}
