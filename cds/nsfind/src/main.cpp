// nsfind's command line: one command, no command word.
#include <cds/cdsaux.h>

#include <cstdlib>

// Sets up one command without a command word and lets cmd_Dispatch call nsfind_Main. That
// procedure reads its arguments by slot number, so the order of the cmd_AddParm calls matters: 0
// path, 1 type, 2 pattern, 3 anyserver, 4 master.
int32_t nsfind_Main(cmd_Syntax *syntax, void *rock);

namespace {

void nsfind_ui_SetUpSyntax()
{
    cmd_Syntax *s = cmd_CreateSyntax(initcmd_opcode, nsfind_Main, nullptr, "print names of specified CDS entries");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");
    cmd_AddParm(s, "-type", CMD_SINGLE, CMD_OPTIONAL, "any_subset_of_dlocbgp");
    cmd_AddValidationRoutine(s, "-type", ValidateTypeRestrictions);
    cmd_AddParm(s, "-pattern", CMD_SINGLE, CMD_OPTIONAL, "regular_expression");
    cmd_AddParm(s, "-anyserver", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-master", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_MakeAlternate(s, "-anyserver", "-master");
}

} // namespace

int main(int argc, char **argv)
{
    cmd_SetProgramName(argv[0]);
    cmd_SetBeforeProc(InitProc, nullptr);
    nsfind_ui_SetUpSyntax();
    // A non-zero result becomes exit status 1, whatever its number.
    return cmd_Dispatch(argc, argv) ? 1 : 0;
}
