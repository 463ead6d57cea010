// cellsave's parameter table and its parser: switches by prefix, operations, help and usage.
#include "params.h"

#include "cmdline.h"
#include "handlers.h"
#include "messages.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns the command's words into a filled parameter table, checks it and runs the chosen
// operation. GatherParams matches each word by prefix against the rows and records its position
// and values; CheckForUsageQuery then answers requests for help, ValidateParams applies the rules
// held in the operation's row, and cmd_Dispatch calls its handler. These steps share the table and
// depend on that order, because a row counts as not given until GatherParams sets its position.
// The parser and the checks print their own message before they return 1.
const char *const allowedSecComps[] = {"common", "master", nullptr};
const char *const allowedDfsComps[] = {"admin", "bakdb", "config", "dfstab", "fldb", nullptr};
// These lists hold row indexes and end at 0, so row 0, -help, can never be an entry.
const unsigned short allowedDestSwitches[] = {row_destfile, row_stdout, row_host, 0};
const unsigned short allowedDestSwitchesComp[] = {row_destfile, row_stdout, row_host, row_component, 0};
const unsigned short allowedRestSwitches[] = {row_sourcefile, row_stdin, row_destdir, row_host, 0};
const unsigned short allowedRestSwitchesComp[] = {row_sourcefile, row_stdin, row_destdir, row_host, row_component, 0};
const unsigned short allowedAproposSwitches[] = {row_topic, 0};
const unsigned short reqAproposSwitches[] = {row_topic, 0};
// At least one of these has to be given; the first entry is the one named in the message when none
// is.
const unsigned short reqDestSwitchesEx[] = {row_destfile, row_stdout, 0};
const unsigned short reqRestSwitchesEx[] = {row_sourcefile, row_stdin, 0};

// Builds a switch row that starts as not given. display must begin with "-", because match points
// one character into the same string. minimum counts the letters after the dash: 5 for "-destfile"
// accepts "-destf" but not "-dest", which would fit "-destdir" as well.
PARAM_STRUCT sw(const char *display, unsigned short minimum, unsigned short takes, unsigned short multi)
{
    return {display, display + 1, 1, minimum, {},      multi,   0,       takes,
            -1,      0,           0, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Builds an operation row. It takes no value, so the parser moves on by one word after it. A null
// list means no restriction, and a null handler makes cmd_Dispatch do nothing.
PARAM_STRUCT op(const char *name, unsigned short minimum, uint32_t help, uint32_t usage, const char *const *values,
                const unsigned short *allowed, const unsigned short *required, const unsigned short *oneOf,
                param_handler_t handler)
{
    return {name, name, 0, minimum, {}, 0, 0, 0, -1, help, usage, values, allowed, required, oneOf, handler};
}

// Writes the text as it stands: no line end is added, and a "%" in it has no special meaning.
void out(const char *text) { std::fputs(text, stdout); }

void dspMsgWithPrefix(const char *text) { std::printf("%s%s", cmdLine->prefix().c_str(), text); }

// word may be null, as argv[1] is when the command has no arguments; it is then shown as empty
// text.
void dspUnrecogOpMsg(const char *word)
{
    msgData md;
    dspMsgWithPrefix(md.GetMessage(0x10e62028, word ? word : "", (cmdLine->programName() + " ").c_str()));
}

// A word fits when it is the beginning of the name and has at least minimum letters. With a
// minimum of 5, "dumpc" gives dumpcds while "dump" fits nothing.
bool isMatch(const char *word, const PARAM_STRUCT &row)
{
    std::size_t n = std::strlen(word);
    return n >= row.minimum && n <= std::strlen(row.match) && std::strncmp(row.match, word, n) == 0;
}

// An empty word is not a switch, so "" can be the value of one. A lone "-" is a switch, but with
// no letters left it fits no row.
bool isSwitch(const char *word) { return word[0] == '-'; }

bool listed(const unsigned short *list, unsigned short row)
{
    for (; list && *list; ++list)
        if (*list == row)
            return true;
    return false;
}

int GetLongestName(PARAM_STRUCT *table)
{
    std::size_t longest = 0;
    for (unsigned short r = first_operation; r < param_rows; ++r)
        longest = std::max(longest, std::strlen(table[r].match));
    return static_cast<int>(longest);
}

// Pads the name to one column past the longest operation name: restoresecurity has 15 letters, so
// dumpcds with 7 gets 15 - 7 + 1 = 9 spaces. The row must be an operation of this table, since a
// name longer than the measured ones could make the unsigned difference wrap.
void printHelpLine(PARAM_STRUCT *table, const PARAM_STRUCT &row)
{
    msgData md;
    const char *text = md.GetMessage(row.help);
    std::string line = row.match;
    line.append(static_cast<std::size_t>(GetLongestName(table)) - std::strlen(row.match) + 1, ' ');
    if (IsCmcMsg(row.help))
        line += '\t';
    line += text;
    line += '\n';
    out(line.c_str());
}

// Gives 0, the -help row, when no operation was given. That row has only null lists, so the checks
// built on this lookup would then pass.
unsigned short operation_row(PARAM_STRUCT *table) { return GetCmdIndex(table, param_rows); }

} // namespace

// The order must follow the row_ constants, because rows are reached by index. It also settles
// short forms: "-h" fits both -help and -host and goes to -help, which comes first, while "-ho"
// gives -host.
PARAM_STRUCT ParamArray[param_rows] = {
    sw("-help", 1, 0, 0),
    sw("-destdir", 5, 1, 0),
    sw("-destfile", 5, 1, 0),
    sw("-sourcefile", 1, 1, 0),
    sw("-component", 1, 1, 1),
    sw("-topic", 1, 1, 0),
    sw("-host", 1, 1, 0),
    sw("-stdout", 4, 0, 0),
    sw("-stdin", 4, 0, 0),
    op("apropos", 1, 0x10e62031, 0x1064a08a, nullptr, allowedAproposSwitches, reqAproposSwitches, nullptr,
       cellsave_DoApropos),
    op("dumpcds", 5, 0x1064a004, 0x1064a082, nullptr, allowedDestSwitches, nullptr, reqDestSwitchesEx,
       cellsave_DoBackupCDS),
    op("dumpdfs", 5, 0x1064a005, 0x1064a083, allowedDfsComps, allowedDestSwitchesComp, nullptr, reqDestSwitchesEx,
       cellsave_DoBackupDFS),
    op("dumpmisc", 5, 0x1064a006, 0x1064a084, nullptr, allowedDestSwitches, nullptr, reqDestSwitchesEx,
       cellsave_DoBackupMisc),
    op("dumpsecurity", 5, 0x1064a007, 0x1064a085, allowedSecComps, allowedDestSwitchesComp, nullptr, reqDestSwitchesEx,
       cellsave_DoBackupSecurity),
    op("help", 1, 0x10e6202f, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
    op("restorecds", 8, 0x1064a008, 0x1064a086, nullptr, allowedRestSwitches, nullptr, reqRestSwitchesEx,
       cellsave_DoRestoreCDS),
    op("restoredfs", 8, 0x1064a009, 0x1064a087, allowedDfsComps, allowedRestSwitchesComp, nullptr, reqRestSwitchesEx,
       cellsave_DoRestoreDFS),
    op("restoremisc", 8, 0x1064a00a, 0x1064a088, nullptr, allowedRestSwitches, nullptr, reqRestSwitchesEx,
       cellsave_DoRestoreMisc),
    op("restoresecurity", 8, 0x1064a00b, 0x1064a089, allowedSecComps, allowedRestSwitchesComp, nullptr,
       reqRestSwitchesEx, cellsave_DoRestoreSecurity),
};

int cmd_IsParamPresent(PARAM_STRUCT *table, unsigned short row) { return table[row].position != -1; }

// Null covers both a switch that was not given and one without values. The result points into argv
// and is not a copy.
const char *cmd_FirstData(PARAM_STRUCT *table, unsigned short row)
{
    return cmd_IsParamPresent(table, row) && !table[row].values.empty() ? table[row].values.front() : nullptr;
}

// Goes by table order, not by the order typed, so of two operations the lower row is returned. 0
// can stand for "none" because row 0 is a switch.
unsigned short GetCmdIndex(PARAM_STRUCT *table, unsigned short count)
{
    for (unsigned short r = first_operation; r < count; ++r)
        if (cmd_IsParamPresent(table, r))
            return r;
    return 0;
}

// Goes through the words once and fills the rows as it goes; on failure the rows matched so far
// stay filled. The values are pointers into argv, which must therefore outlive the use of the
// table. The table has to come in fresh, as positions from an earlier run would count as repeats.
unsigned long GatherParams(unsigned short argc, char **argv, PARAM_STRUCT *table, unsigned short count)
{
    msgData md;
    for (int i = 1; i < argc;) {
        const char *word = argv[i];
        bool isw = isSwitch(word);
        const char *typed = isw ? word + 1 : word;
        int found = -1;
        // The first row that fits wins. A word with a dash is tried on switch rows, one without on
        // operation rows, and kind 2 takes both.
        for (unsigned short r = 0; r < count; ++r) {
            unsigned short kind = table[r].kind;
            if ((kind == 2 || kind == (isw ? 1 : 0)) && isMatch(typed, table[r])) {
                found = r;
                break;
            }
        }
        if (found < 0) {
            if (isw)
                out(md.GetMessage(0x10e6202b, cmdLine->prefix().c_str(), word, cmdLine->programName().c_str()));
            else if (table[row_help].position == 1)
                out(md.GetMessage(0x10e62007, cmdLine->prefix().c_str(), word));
            else
                dspUnrecogOpMsg(word);
            return 1;
        }
        PARAM_STRUCT &row = table[found];
        // A row without a value uses up one word. A repeat is only marked here, and
        // CheckForDuplicates passes over such rows, so "-stdout -stdout" is accepted.
        if (!row.takesValue) {
            if (row.position != -1)
                row.repeated = 1;
            row.position = i++;
            continue;
        }
        // A value cannot begin with "-": in "-destfile -stdout" the second word is read as a
        // switch and the value is reported as missing.
        if (i + 1 >= argc || isSwitch(argv[i + 1])) {
            dspMsgWithPrefix(md.GetMessage(0x10e6202d, word));
            return 1;
        }
        if (row.position != -1)
            row.repeated = 1;
        // A repeated switch loses its earlier values here; the mark set above lets
        // CheckForDuplicates refuse the command later.
        row.values.assign(1, argv[i + 1]);
        row.position = i;
        i += 2;
        if (i < argc) {
            // After a single value only a switch or the end may follow, so "-destfile f dumpcds"
            // fails at dumpcds while "dumpcds -destfile f" passes.
            if (!row.multi) {
                if (!isSwitch(argv[i])) {
                    out(md.GetMessage(0x10e62015, cmdLine->prefix().c_str(), row.display));
                    return 1;
                }
            } else {
                // Takes words up to the next switch. In "dumpsecurity -component common master
                // -stdout" the loop starts at word 4, adds master and stops at 5. An operation
                // typed after the values would be taken as one more value.
                while (i < argc && !isSwitch(argv[i]))
                    row.values.push_back(argv[i++]);
            }
        }
    }
    return 0;
}

// Returns 1 when the command is finished with, either because help was asked for or because there
// were no words, and 0 when the work should go on.
int CheckForUsageQuery(unsigned short argc, char **argv, PARAM_STRUCT *table)
{
    msgData md;
    const std::string &name = cmdLine->programName();
    if (argc <= 1) {
        out(md.GetMessage(0x10e6200c, name.c_str(), name.c_str(), name.c_str()));
        return 1;
    }
    if (!cmd_IsParamPresent(table, row_help) && !cmd_IsParamPresent(table, row_help_op))
        return 0;
    // The single word was the request for help itself, so the operations are listed.
    if (argc == 2) {
        out(md.GetMessage(0x10e62006, cmdLine->prefix().c_str()));
        for (unsigned short r = first_operation; r < param_rows; ++r)
            printHelpLine(table, table[r]);
        return 1;
    }
    // The earlier of the two help words decides how much is shown. "help dumpcds" gives 1 and
    // prints the description and the usage; "dumpcds -help" gives 2 and prints the usage alone.
    int helppos = -1;
    for (unsigned short r : {row_help, row_help_op})
        if (cmd_IsParamPresent(table, r) && (helppos == -1 || table[r].position < helppos))
            helppos = table[r].position;
    for (int i = 1; i < argc; ++i) {
        for (unsigned short r = first_operation; r < param_rows; ++r) {
            if (!cmd_IsParamPresent(table, r) || !isMatch(argv[i], table[r]))
                continue;
            // The help operation has usage 0, so its own word prints nothing.
            if (table[r].usage) {
                if (helppos == 1) {
                    msgData help;
                    std::printf("%s %s: %s\n", name.c_str(), argv[i], help.GetMessage(table[r].help));
                }
                out(md.GetMessage(table[r].usage, name.c_str()));
            }
            break;
        }
    }
    return 1;
}

namespace {

int CheckOperation(char **argv, PARAM_STRUCT *table)
{
    int given = 0;
    // Counts rows, not words: the same operation typed twice counts once and passes.
    for (unsigned short r = first_operation; r < param_rows; ++r)
        given += cmd_IsParamPresent(table, r);
    if (given == 0) {
        dspUnrecogOpMsg(argv[1]);
        return 1;
    }
    if (given > 1) {
        msgData md;
        const std::string &name = cmdLine->programName();
        out(md.GetMessage(bak_one_operation, name.c_str(), name.c_str()));
        return 1;
    }
    return 0;
}

// Looks only at switches with a value, where a second use has replaced the first value; repeating
// the others changes nothing.
int CheckForDuplicates(PARAM_STRUCT *table)
{
    for (unsigned short r = 0; r < param_rows; ++r)
        if (table[r].takesValue && table[r].repeated) {
            msgData md;
            out(md.GetMessage(bak_switch_twice, cmdLine->programName().c_str(), table[r].display));
            return 1;
        }
    return 0;
}

int CheckAllowedSwitches(PARAM_STRUCT *table)
{
    const PARAM_STRUCT &opr = table[operation_row(table)];
    if (!opr.allowedSwitches)
        return 0;
    // -help beside an operation would be refused here, since 0 cannot be listed.
    // CheckForUsageQuery has to run earlier to answer such a command.
    for (unsigned short r = 0; r < first_operation; ++r)
        if (cmd_IsParamPresent(table, r) && !listed(opr.allowedSwitches, r)) {
            msgData md;
            out(md.GetMessage(0x10e6202c, cmdLine->prefix().c_str(), table[r].display,
                              (cmdLine->programName() + " ").c_str(), opr.display));
            return 1;
        }
    return 0;
}

// Reports every missing required switch before failing. The group of alternatives is looked at
// only when none is missing, and one member is enough: dumpcds with neither -destfile nor -stdout
// fails with a message naming -destfile.
int CheckForRequiredSwitches(PARAM_STRUCT *table)
{
    const PARAM_STRUCT &opr = table[operation_row(table)];
    msgData md;
    int failed = 0;
    for (const unsigned short *r = opr.required; r && *r; ++r)
        if (!cmd_IsParamPresent(table, *r)) {
            out(md.GetMessage(0x10e62016, cmdLine->prefix().c_str(), table[*r].display));
            failed = 1;
        }
    if (failed)
        return 1;
    if (opr.requiredOneOf) {
        for (const unsigned short *r = opr.requiredOneOf; *r; ++r)
            if (cmd_IsParamPresent(table, *r))
                return 0;
        out(md.GetMessage(0x10e62016, cmdLine->prefix().c_str(), table[opr.requiredOneOf[0]].display));
        return 1;
    }
    return 0;
}

int CheckComps(PARAM_STRUCT *table)
{
    const PARAM_STRUCT &opr = table[operation_row(table)];
    if (!opr.allowedValues || !cmd_IsParamPresent(table, row_component))
        return 0;
    // Components are compared whole, unlike operations and switches: "admin" passes for dumpdfs,
    // "adm" does not.
    for (const char *value : table[row_component].values) {
        bool ok = false;
        for (const char *const *a = opr.allowedValues; *a && !ok; ++a)
            ok = std::strcmp(*a, value) == 0;
        if (!ok) {
            msgData md;
            std::printf("%s %s", cmdLine->prefix().c_str(), md.GetMessage(0x10e62025, value, "-component"));
            return 1;
        }
    }
    return 0;
}

// CheckForRequiredSwitches is content with one alternative or both, so giving both is caught here.
int CheckForExclusives(PARAM_STRUCT *table)
{
    int failed = 0;
    msgData md;
    if (cmd_IsParamPresent(table, row_sourcefile) && cmd_IsParamPresent(table, row_stdin)) {
        dspMsgWithPrefix(md.GetMessage(0x10e62017, "-sourcefile", "-stdin"));
        failed = 1;
    }
    if (cmd_IsParamPresent(table, row_destfile) && cmd_IsParamPresent(table, row_stdout)) {
        dspMsgWithPrefix(md.GetMessage(0x10e62017, "-destfile", "-stdout"));
        failed = 1;
    }
    return failed;
}

int CheckMiscParams(PARAM_STRUCT *table)
{
    msgData md;
    const char *host = cmd_FirstData(table, row_host);
    if (host && std::strcmp(host, "local") != 0) {
        out(md.GetMessage(bak_host_only_local));
        return 1;
    }
    const char *destdir = cmd_FirstData(table, row_destdir);
    // An empty value is refused too, as its first character is not "/".
    if (destdir && destdir[0] != '/') {
        dspMsgWithPrefix(md.GetMessage(0x10e62025, destdir, "-destdir"));
        out(md.GetMessage(bak_full_path, "-destdir"));
        return 1;
    }
    return 0;
}

} // namespace

unsigned long ValidateParams(unsigned short argc, char **argv, PARAM_STRUCT *table, unsigned short count)
{
    (void)argc;
    (void)count;
    // The chain stops at the first check that fails. CheckOperation must stay first, because the
    // checks that read the operation's row rely on there being exactly one.
    if (CheckOperation(argv, table) || CheckForDuplicates(table) || CheckAllowedSwitches(table) ||
        CheckForRequiredSwitches(table) || CheckComps(table) || CheckForExclusives(table) || CheckMiscParams(table))
        return 1;
    return 0;
}

// An operation without a handler, such as help, gives 0.
long cmd_Dispatch(PARAM_STRUCT *table)
{
    PARAM_STRUCT &row = table[GetCmdIndex(table, param_rows)];
    return row.handler ? row.handler(table) : 0;
}

void RunApropos(PARAM_STRUCT *table)
{
    // A missing topic becomes empty text, which strstr finds in every string, so all operations
    // are listed.
    const char *topic = cmd_FirstData(table, row_topic);
    if (!topic)
        topic = "";
    bool any = false;
    for (unsigned short r = first_operation; r < param_rows; ++r) {
        msgData md;
        // Upper and lower case differ here. A hit in either the name or the help text is enough.
        if (std::strstr(table[r].match, topic) || std::strstr(md.GetMessage(table[r].help), topic)) {
            printHelpLine(table, table[r]);
            any = true;
        }
    }
    if (!any) {
        msgData md;
        out(md.GetMessage(0x10e62005));
    }
}
