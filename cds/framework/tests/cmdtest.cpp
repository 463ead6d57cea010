// A program built on the command framework, for its tests. CMDTEST_TABLE selects the
// shape: 1 several named commands, 2 one command named "initcmd", 3 one unnamed command.
// Each command procedure prints the values it was given. The dispatch status goes to
// standard error so that tests can tell the failures apart.
#include <cds/cmd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Registers one of three command tables, chosen at build time, and hands the arguments to
// cmd_Dispatch. Most commands share one procedure that prints the values it received, so a test
// can compare parsing results as text. Environment variables turn on tracing in the before and
// after procedures and let the before procedure return a chosen status. The tables combine
// required, optional, list, flag and alternate parameters so that the different rules of the
// framework can be exercised.
void printValues(const cmd_Syntax *s)
{
    printf("run %s:", s->name.c_str());
    // A blank before the first parameter and a semicolon before the later ones, as in "run edit:
    // -name 'a'; -auto".
    const char *sep = " ";
    for (int i = 0; i < CMD_HELPPARM; i++) {
        const cmd_Parm &p = s->parms[i];
        if (p.type == CMD_FREE || !p.items)
            continue;
        printf("%s%s", sep, p.name.c_str());
        if (p.type != CMD_FLAG)
            for (const cmd_Item *it = p.items; it; it = it->next)
                printf(" '%s'", it->text.c_str());
        sep = "; ";
    }
    printf("\n");
}

int32_t showProc(cmd_Syntax *s, void *)
{
    printValues(s);
    return 0;
}

int32_t failProc(cmd_Syntax *s, void *)
{
    printValues(s);
    // Relies on slot 0 holding a value, which is why -status is registered first and without
    // CMD_OPTIONAL. The text "7" becomes the status 7.
    return static_cast<int32_t>(strtol(s->parms[0].items->text.c_str(), nullptr, 10));
}

bool tracing() { return getenv("CMDTEST_TRACE") != nullptr; }

int32_t beforeProc(cmd_Syntax *s, void *)
{
    if (tracing())
        printf("before %s\n", s->name.c_str());
    // Unset gives 0. Otherwise the decimal number in the variable is returned as the status, and
    // text that does not start with a number also gives 0.
    const char *refuse = getenv("CMDTEST_REFUSE");
    return refuse ? static_cast<int32_t>(strtol(refuse, nullptr, 10)) : 0;
}

int32_t afterProc(cmd_Syntax *s, void *)
{
    if (tracing())
        printf("after %s\n", s->name.c_str());
    return 99; // ignored by the framework
}

// Adds further literal words to a parameter whose first word came with cmd_AddParm. The parameter
// must already exist, as it is looked up by name.
void keywords(cmd_Syntax *s, const char *parm, std::initializer_list<const char *> more)
{
    for (const char *k : more)
        cmd_AddParamHelp(s, parm, k, CMD_HELP_LITERAL);
}

void namedCommands()
{
    cmd_Syntax *s = cmd_CreateSyntax("mkdirectory", showProc, nullptr, "create a directory");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");
    cmd_AddParm(s, "-master", CMD_SINGLE, CMD_OPTIONAL, "clearinghouse_name");
    cmd_AddParm(s, "-replica", CMD_LIST, CMD_OPTIONAL, "clearinghouse_name");
    cmd_AddParm(s, "-convergence", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_LITERAL, "low");
    keywords(s, "-convergence", {"medium", "high"});
    cmd_AddParm(s, "-recursive", CMD_FLAG, CMD_OPTIONAL, "");
    // Made after the parameters so that the alias is copied from a complete record.
    cmd_CreateAlias(s, "md");

    s = cmd_CreateSyntax("mkgroup", showProc, nullptr, "create a group");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");

    s = cmd_CreateSyntax("mklink", showProc, nullptr, "create a soft link");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");
    cmd_AddParm(s, "-target", CMD_SINGLE, 0, "CDS_pathname");

    s = cmd_CreateSyntax("addmembers", showProc, nullptr, "add members to a group");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "group_name");
    cmd_AddParm(s, "-members", CMD_LIST, 0, "member_name");

    s = cmd_CreateSyntax("rmgroup", showProc, nullptr, "remove a group");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "group_name");
    cmd_AddParm(s, "-objuuid", CMD_SINGLE, 0, "uuid");
    cmd_AddParm(s, "-allobjuuids", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-expunge", CMD_FLAG, 0, "");
    cmd_CreateAlias(s, "rg");
    // The two calls share -allobjuuids, so all three switches end up in one group. That member is
    // optional, which makes -objuuid and -expunge optional as well.
    cmd_MakeAlternate(s, "-objuuid", "-allobjuuids");
    cmd_MakeAlternate(s, "-allobjuuids", "-expunge");

    s = cmd_CreateSyntax("addelement", showProc, nullptr, "add an element to a server entry");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");
    cmd_AddParm(s, "-ifuuid", CMD_SINGLE, 0, "uuid_string");
    cmd_AddParm(s, "-default", CMD_FLAG, 0, "");
    // Neither member is optional, so the group stays required and one of the two has to be given.
    cmd_MakeAlternate(s, "-ifuuid", "-default");

    s = cmd_CreateSyntax("setlimits", showProc, nullptr, "set numeric limits");
    cmd_AddParm(s, "-count", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_NUMERIC, "count");
    cmd_AddParm(s, "-offset", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_NUMERIC | CMD_HELP_SIGN, "offset");
    cmd_AddParm(s, "-ratio", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_POINT, "ratio");
    cmd_AddParm(s, "-sizes", CMD_LIST, CMD_OPTIONAL | CMD_HELP_COMMA, "size");
    cmd_AddParm(s, "-mask", CMD_SINGLE, CMD_OPTIONAL, "mask");
    // The lambda only adapts the signature: the framework also passes the parameter, which the
    // checking function does not take.
    cmd_AddValidationRoutine(s, "-mask",
                             [](const char *v, cmd_Parm *) { return cmd_param_ValidateDecimalOrHexString(v); });
    cmd_AddParm(s, "-level", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_LITERAL, "none");
    // A second help entry of another kind, so this parameter has both a literal word and a numeric
    // form.
    cmd_AddParamHelp(s, "-level", "level", CMD_HELP_NUMERIC);
    // With a null text no help entry is created at all, unlike the empty string given for the
    // flags.
    cmd_AddParm(s, "-note", CMD_SINGLE, CMD_OPTIONAL, nullptr);

    s = cmd_CreateSyntax("fail", failProc, nullptr, "end with a given status");
    cmd_AddParm(s, "-status", CMD_SINGLE, 0, "number");

    // a command without a help text
    cmd_CreateSyntax("quiet", showProc, nullptr, nullptr);

    s = cmd_CreateSyntax("edit", showProc, nullptr, "edit an entry, asking for what is missing");
    // Set on this command alone; the other commands in the table leave the field as it was
    // created.
    s->interactiveAllowed = 1;
    cmd_AddParm(s, "-name", CMD_SINGLE, 0, "entry_name");
    // Slot 0 is -name, the first parameter added. The text is what showHelp prints when the user
    // answers "?".
    s->parms[0].interactiveHelp = "The name of the entry to edit.";
    cmd_AddParm(s, "-values", CMD_LIST, CMD_OPTIONAL, "value");
    cmd_AddParm(s, "-mode", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_LITERAL, "fast");
    keywords(s, "-mode", {"slow"});
    cmd_AddParm(s, "-auto", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-verbose", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_MakeAlternate(s, "-mode", "-auto");
}

void initCommand()
{
    cmd_Syntax *s = cmd_CreateSyntax("initcmd", showProc, nullptr, "find entries");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");
    cmd_AddParm(s, "-name", CMD_LIST, CMD_OPTIONAL, "pattern");
    cmd_AddParm(s, "-type", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_LITERAL, "object");
    keywords(s, "-type", {"directory", "link"});
    cmd_AddParm(s, "-count", CMD_FLAG, CMD_OPTIONAL, "");
}

void unnamedCommand()
{
    // The null name gives the record the implicit command word and blocks the creation of further
    // commands.
    cmd_Syntax *s = cmd_CreateSyntax(nullptr, showProc, nullptr, "show an entry");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");
    cmd_AddParm(s, "-all", CMD_FLAG, CMD_OPTIONAL, "");
}

} // namespace

int main(int argc, char **argv)
{
    cmd_SetProgramName(argv[0]);
    cmd_SetBeforeProc(beforeProc, nullptr);
    cmd_SetAfterProc(afterProc, nullptr);
    // Fixed when the program is built, so each test program registers just one of the tables.
    constexpr int table = CMDTEST_TABLE;
    if (table == 1)
        namedCommands();
    else if (table == 2)
        initCommand();
    else
        unnamedCommand();
    int32_t status = cmd_Dispatch(argc, argv);
    // Pushes out the printed values before the status line, which keeps the order right when both
    // streams go to the same place.
    fflush(stdout);
    if (status)
        fprintf(stderr, "status 0x%08x\n", static_cast<unsigned>(status));
    // The exit code only tells success from failure; the exact number is in the line above, where
    // 7 appears as 0x00000007.
    return status ? 1 : 0;
}
