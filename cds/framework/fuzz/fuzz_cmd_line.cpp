// Command lines come from users and scripts, and interactive mode reads them from
// standard input: every line must split into words and dispatch against a table of
// commands, or be refused, with no read past a word and no command run with a value
// its parameter does not allow. The table: several named commands with single, list and
// flag parameters, keywords, numbers, alternates and a validation routine.
#include <cds/cmd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int32_t run(cmd_Syntax *s, void *)
{
    // a single-valued parameter a command runs with holds one value
    for (int i = 0; i < CMD_HELPPARM; i++) {
        const cmd_Parm &p = s->parms[i];
        if (p.type == CMD_SINGLE && p.items && p.items->next)
            std::abort();
    }
    return 0;
}

void make_table()
{
    cmd_SetProgramName("fuzzcmd");
    cmd_Syntax *s = cmd_CreateSyntax("mkdirectory", run, nullptr, "create a directory");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname");
    cmd_AddParm(s, "-replica", CMD_LIST, CMD_OPTIONAL, "clearinghouse_name");
    cmd_AddParm(s, "-convergence", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_LITERAL, "low");
    cmd_AddParamHelp(s, "-convergence", "high", CMD_HELP_LITERAL);
    cmd_AddParm(s, "-recursive", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_CreateAlias(s, "md");

    s = cmd_CreateSyntax("rmgroup", run, nullptr, "remove a group");
    cmd_AddParm(s, "-path", CMD_SINGLE, 0, "group_name");
    cmd_AddParm(s, "-objuuid", CMD_SINGLE, 0, "uuid");
    cmd_AddParm(s, "-allobjuuids", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_MakeAlternate(s, "-objuuid", "-allobjuuids");

    s = cmd_CreateSyntax("setlimits", run, nullptr, "set numeric limits");
    cmd_AddParm(s, "-count", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_NUMERIC, "count");
    cmd_AddParm(s, "-offset", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_NUMERIC | CMD_HELP_SIGN, "offset");
    cmd_AddParm(s, "-ratio", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_POINT, "ratio");
    cmd_AddParm(s, "-sizes", CMD_LIST, CMD_OPTIONAL | CMD_HELP_COMMA, "size");
    cmd_AddParm(s, "-mask", CMD_SINGLE, CMD_OPTIONAL, "mask");
    cmd_AddValidationRoutine(s, "-mask",
                             [](const char *v, cmd_Parm *) { return cmd_param_ValidateDecimalOrHexString(v); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // usage texts and complaints go to the target's standard streams: run it with
    // -close_fd_mask=3 (as scripts/fuzz.sh does) to keep them off the fuzzer's report
    static const bool ready = [] {
        make_table();
        return true;
    }();
    (void)ready;
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\0'));
    constexpr int max_words = 64;
    char *argv[max_words];
    int argc = 0;
    if (cmd_ParseLine(line.c_str(), argv, &argc, max_words) != 0)
        return 0;
    if (argc < 1 || argc >= max_words || argv[argc] != nullptr)
        std::abort();
    for (int i = 0; i < argc; i++)
        if (!argv[i])
            std::abort();
    char *first = argv[0];
    argv[0] = const_cast<char *>("fuzzcmd"); // the program's name in place of the empty word
    cmd_Dispatch(argc, argv);
    argv[0] = first;
    cmd_FreeArgv(argv);
    return 0;
}
