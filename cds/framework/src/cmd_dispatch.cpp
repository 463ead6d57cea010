// cmd_Dispatch: one command line from words to the command procedure.
#include "cmc_output.h"

#include <cds/cmc_texts.h>
#include "cmd_internal.h"

#include <cctype>
#include <cstring>
#include <unistd.h>

namespace {

// Set at the first dispatch, so the decision about the built-in commands is taken once, from the
// commands that exist by then.
bool builtinsMade = false;

// These words count as a request for usage only where they did not select a command; cmd_Dispatch
// then turns them into the "-help" flag.
bool isHelpWord(const char *w)
{
    return !strcmp(w, "help") || !strcmp(w, "apropos") || !strcmp(w, "-help") || !strcmp(w, "-apropos");
}

// The built-in commands need a command word to select them, so a program with no commands, with an
// unnamed command or with an initcmd goes without them.
bool haveNamedCommands()
{
    for (const cmd_Syntax *s = allSyntax; s; s = s->next)
        if (s->name == initcmd_opcode)
            return false;
    return allSyntax != nullptr && !noOpcodes;
}

void makeBuiltins()
{
    std::string helpText = cmc_format(cmc_help_help);
    cmd_Syntax *help = cmd_CreateSyntax("help", HelpProc, nullptr, helpText.c_str());
    // HelpProc and AproposProc read their topics from slot 0, so "-topic" has to be the first
    // parameter added. It is optional here because help without a topic lists the commands.
    cmd_AddParm(help, "-topic", CMD_LIST, CMD_OPTIONAL, "string");
    cmd_CreateAlias(help, "-help");

    std::string aproposText = cmc_format(cmc_apropos_help);
    cmd_Syntax *apropos = cmd_CreateSyntax("apropos", AproposProc, nullptr, aproposText.c_str());
    cmd_AddParm(apropos, "-topic", CMD_SINGLE, 0, "string");
    cmd_CreateAlias(apropos, "-apropos");
}

// the list slot with the highest index takes all remaining positional words,
// unless the program already marked one
void setExpandingList(cmd_Syntax *s)
{
    // With lists in slots 1 and 4, slot 4 gets the mark. The mark stays in the record, so later
    // dispatches of the same command return early.
    int last = -1;
    for (int i = 0; i < CMD_MAXPARMS; i++) {
        if (s->parms[i].type != CMD_LIST)
            continue;
        if (s->parms[i].flags & CMD_EXPANDS)
            return;
        last = i;
    }
    if (last >= 0)
        s->parms[last].flags |= CMD_EXPANDS;
}

// Picks the slot for the next positional word. If slots 0 and 1 are alternates and slot 0 has just
// been filled, taken holds both bits and the cursor moves from 0 to 2, provided slot 2 takes
// values. With no slot left the cursor stays, so a further word for a single-value slot is
// reported as one value too many.
int advanceCursor(const cmd_Syntax *s, int cur)
{
    if (s->parms[cur].flags & CMD_EXPANDS)
        return cur;
    uint32_t taken = 0; // alternates of slots at or below cur that already have values
    for (int i = 0; i <= cur; i++)
        if (cmd_HasValues(s->parms[i]))
            taken |= s->parms[i].alternates;
    for (int j = cur + 1; j < CMD_MAXPARMS; j++) {
        int type = s->parms[j].type;
        if ((type == CMD_SINGLE || type == CMD_LIST) && !(taken & cmd_bit(j)))
            return j;
    }
    return cur;
}

// the slot a switch word names: exact name, else a unique prefix; -1 none, -2 several
int matchSwitch(const cmd_Syntax *s, const char *word)
{
    size_t len = strlen(word);
    int found = -1, count = 0;
    for (int i = 0; i < CMD_MAXPARMS; i++) {
        const cmd_Parm &p = s->parms[i];
        if (!cmd_InUse(p))
            continue;
        // An exact match wins at once, even after several prefix matches, so "-name" can be used
        // beside "-names".
        if (p.name == word)
            return i;
        if (p.name.compare(0, len, word) == 0) {
            found = i;
            count++;
        }
    }
    if (count == 1)
        return found;
    return count == 0 ? -1 : -2;
}

bool bothTerminals() { return isatty(0) && isatty(1); }

struct Words {
    int32_t status = 0;
    bool interactive = false;
};

// Sorts the words into slots from left to right. Words go by position until the first switch that
// takes values; from then on they go to the latest such switch. In "a b -x c d" with a list "-x",
// a and b are placed by position and both c and d go to "-x". On an error the values stored so far
// remain, and the caller clears them.
Words assignWords(cmd_Syntax *s, int argc, char **argv, int first, const std::string &a0)
{
    Words out;
    int cur = 0;
    bool positional = true;
    for (int w = first; w < argc; w++) {
        const char *word = argv[w];
        if (!strcmp(word, "+")) {
            out.interactive = true;
            continue;
        }
        // A minus sign followed by a digit is a value, so "-5" can be given as a number.
        if (word[0] == '-' && !isdigit(static_cast<unsigned char>(word[1]))) {
            int slot = matchSwitch(s, word);
            if (slot < 0) {
                cmc_print(slot == -2 ? cmc_ambiguous_switch : cmc_unrecognized_switch, cmd_Prefix(a0, ": ").c_str(),
                          word);
                if (!noOpcodes && s->name != initcmd_opcode)
                    cmc_print(cmc_detail_help_command, cmd_Prefix(a0, " ").c_str(), s->name.c_str());
                else
                    cmc_print(cmc_detail_help_switch, a0.c_str());
                out.status = cmd_s_unknown_switch;
                return out;
            }
            cmd_Parm &p = s->parms[slot];
            // A flag takes no value, so it leaves the cursor and the positional mode as they were.
            if (p.type == CMD_FLAG) {
                p.items = &cmd_dummy;
            } else {
                p.switchSeen = 1;
                positional = false;
                cur = slot;
            }
            continue;
        }
        // a value for the current slot; free slots and flags are passed over
        for (;;) {
            // Reached when no slot from the cursor onward takes values, as in a command that has
            // only flags.
            if (cur >= CMD_MAXPARMS) {
                cmc_print(cmc_too_many_arguments, cmd_Prefix(a0, ": ").c_str());
                out.status = cmd_s_too_many_args;
                return out;
            }
            int type = s->parms[cur].type;
            if (type == CMD_SINGLE || type == CMD_LIST)
                break;
            cur++;
        }
        cmd_Parm &p = s->parms[cur];
        if (p.type == CMD_SINGLE && p.items) {
            cmc_print(cmc_too_many_values, cmd_Prefix(a0, ": ").c_str(), p.name.c_str());
            out.status = cmd_s_too_many_values;
            return out;
        }
        // A leading backslash is dropped, which lets a value look like a switch: "\-all" is stored
        // as "-all".
        cmd_AppendValue(&p, word[0] == '\\' ? word + 1 : word);
        // This has to follow the append, because advanceCursor looks at which slots already have
        // values.
        if (positional)
            cur = advanceCursor(s, cur);
    }
    return out;
}

// required parameters, conflicting alternates, values; the failing slot in *slotOut
int32_t checkSlots(cmd_Syntax *s, const std::string &a0, int *slotOut)
{
    // Slots are checked in ascending order and the first failure ends the loop, so *slotOut names
    // the lowest failing slot, where interactive mode then starts.
    for (int i = 0; i < CMD_MAXPARMS; i++) {
        cmd_Parm &p = s->parms[i];
        if (!cmd_InUse(p))
            continue;
        *slotOut = i;
        if (!(p.flags & CMD_OPTIONAL) && !cmd_CheckAlternateUsage(s, i)) {
            cmc_print(cmc_missing_required, cmd_Prefix(a0, ": ").c_str(), p.name.c_str());
            return cmd_s_missing_required;
        }
        int other = cmd_CheckConflictingUsage(s, i);
        if (other >= 0) {
            // The lower slot is named first, whichever of the two the loop reached.
            int lo = other < i ? other : i, hi = other < i ? i : other;
            cmc_print(cmc_cannot_use_together, s->parms[lo].name.c_str(), s->parms[hi].name.c_str());
            return cmd_s_conflict;
        }
        if (int32_t st = cmd_param_CheckItemsValid(&p))
            return st;
    }
    return 0;
}

} // namespace

// Copies the text into a new item at the end of the list, which keeps the values in command line
// order. The item belongs to the slot until cmd_ClearValues deletes it.
void cmd_AppendValue(cmd_Parm *slot, const char *text)
{
    auto *item = new cmd_Item{nullptr, text};
    cmd_Item **link = &slot->items;
    while (*link)
        link = &(*link)->next;
    *link = item;
}

// Syntax records outlive a dispatch, so values left behind would count as given in the next one.
// Pointers into the items are dead after this call; a command procedure must copy what it wants to
// keep.
void cmd_ClearValues(cmd_Syntax *s)
{
    for (int i = 0; i < CMD_MAXPARMS; i++) {
        cmd_Parm &p = s->parms[i];
        // cmd_dummy is a shared global and not from new, so it must not be deleted.
        if ((p.type == CMD_SINGLE || p.type == CMD_LIST) && p.items != &cmd_dummy) {
            for (cmd_Item *it = p.items; it;) {
                cmd_Item *next = it->next;
                delete it;
                it = next;
            }
        }
        p.items = nullptr;
        p.switchSeen = 0;
    }
}

int32_t cmd_Dispatch(int argc, char **argv)
{
    if (!builtinsMade) {
        builtinsMade = true;
        if (haveNamedCommands())
            makeBuiltins();
    }
    const std::string a0 = argc > 0 && argv[0] ? argv[0] : "";

    cmd_Syntax *s = nullptr;
    int first = 1;
    bool helpWord = false;
    if (noOpcodes) {
        s = allSyntax;
        // Run without arguments, an unnamed command with a required parameter gets a short hint;
        // one with only optional parameters goes on and runs.
        bool anyRequired = false;
        for (const cmd_Parm &p : s->parms)
            if (cmd_InUse(p) && !(p.flags & CMD_OPTIONAL))
                anyRequired = true;
        if (argc <= 1 && anyRequired) {
            cmc_print(cmc_type_help_switch, a0.c_str(), a0.c_str());
            return cmd_s_no_command;
        }
        if (argc > 1 && isHelpWord(argv[1])) {
            helpWord = true;
            first = 2;
        }
    } else {
        cmd_Syntax *initcmd = cmd_FindSyntax(initcmd_opcode, nullptr);
        // Only the exact name counts; a lookup result with another name is dropped.
        if (initcmd && initcmd->name != initcmd_opcode)
            initcmd = nullptr;
        if (argc < 2 && (!implicitCommand || !initcmd)) {
            cmc_print(cmc_type_help_command, a0.c_str(), a0.c_str(), a0.c_str());
            return cmd_s_no_command;
        }
        int ambiguous = 0;
        if (argc >= 2)
            s = cmd_FindSyntax(argv[1], &ambiguous);
        if (s) {
            first = 2;
        } else {
            bool fellBack = false;
            // The fallback works once: implicitCommand is cleared here, so a later dispatch with
            // an unknown word ends in the error below. When initcmd takes over, first stays 1
            // unless the word asks for help, so the unmatched word becomes its first argument.
            if (implicitCommand) {
                implicitCommand = 0;
                if (initcmd) {
                    s = initcmd;
                    fellBack = true;
                    if (argc > 1 && isHelpWord(argv[1])) {
                        helpWord = true;
                        first = 2;
                    }
                }
            }
            if (!fellBack) {
                fputs(cmd_Prefix(a0, ": ").c_str(), stdout);
                cmc_print(ambiguous ? cmc_ambiguous_operation : cmc_unrecognized_operation, argc >= 2 ? argv[1] : "",
                          cmd_Prefix(a0, " ").c_str());
                return cmd_s_unknown_command;
            }
        }
    }

    setExpandingList(s);
    if (helpWord)
        s->parms[CMD_HELPPARM].items = &cmd_dummy;
    Words words = assignWords(s, argc, argv, first, a0);
    if (words.status) {
        cmd_ClearValues(s);
        return words.status;
    }

    // PrintSyntax and the built-in procedures read the program name from the record, so it must be
    // stored before either runs.
    s->a0name = a0;
    // Help comes before checkSlots, so usage can be shown even when required parameters are
    // missing.
    if (s->parms[CMD_HELPPARM].items) {
        PrintSyntax(s);
        cmd_ClearValues(s);
        return 0;
    }

    int failedSlot = 0;
    int32_t status = checkSlots(s, a0, &failedSlot);
    // After a failed check the interaction starts at the failing slot; after a plain "+" it starts
    // at slot 0. If it returns 0, the command runs as if the line had been complete. A failed
    // check without "+" keeps its own status when interaction is not possible.
    if (status || words.interactive) {
        if (s->interactiveAllowed && bothTerminals()) {
            status = cmd_ProcessInteraction(s, status ? failedSlot : 0);
        } else if (words.interactive) {
            if (bothTerminals())
                fputs("Error: interactive mode not allowed for this command.\n", stderr);
            status = cmd_s_interactive_refused;
        }
        if (status) {
            cmd_ClearValues(s);
            return status;
        }
    }

    if (beforeProc) {
        // A nonzero result cancels the command: neither its procedure nor the after procedure
        // runs.
        if (int32_t st = beforeProc(s, beforeRock)) {
            cmd_ClearValues(s);
            return st;
        }
    }
    int32_t result = s->proc ? s->proc(s, s->rock) : 0;
    // Runs whatever the command returned, and its own result is ignored. It gets the same record,
    // so the values may be cleared only afterwards.
    if (afterProc)
        afterProc(s, afterRock);
    cmd_ClearValues(s);
    return result;
}
