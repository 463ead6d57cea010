// Interactive mode: asks parameter by parameter for the values of a command.
#include "cmc_output.h"

#include <cds/cmc_texts.h>
#include "cmd_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Walks the user through a command's parameters at the terminal and stores the answers directly in
// its cmd_Syntax record. cmd_ProcessInteraction runs a loop over the slots, where each prompt
// function changes one parameter or one group of alternates and returns a Step saying whether to
// go on, jump to another slot or quit. When the slots are used up, the current values are shown
// and the user chooses to run, repeat, jump or quit. Replies pass through readLine and, in most
// prompts, cmd_ValidateInteractiveInput; a failed read leaves all of these layers at once by
// exception.
constexpr size_t inputBufferSize = 1024;
constexpr int maxValueWords = 512;

// replies a prompt may offer
constexpr unsigned offerEmpty = 1u << 0;
constexpr unsigned offerYes = 1u << 1;
constexpr unsigned offerNo = 1u << 2;
constexpr unsigned offerClear = 1u << 3;
constexpr unsigned offerQuit = 1u << 4;
constexpr unsigned offerHelp = 1u << 5;
constexpr unsigned offerSwitch = 1u << 6;
constexpr unsigned offerNumber = 1u << 7;

// Both invalid and retry make ask() prompt again. The difference is in what the user has seen:
// retry follows the list of ambiguous switches, invalid follows the "not a valid reply" message.
enum class Reply { invalid, retry, empty, yes, no, clear, quit, help, toSwitch, number };

// input ended or could not be read: the mode ends with cmd_s_internal
struct InputFailed {};

// what a prompt leads to
struct Step {
    // The default is next, so a prompt function that returns an empty Step moves the loop on to
    // the following slot.
    enum Kind { next, jump, quit } kind = next;
    // Has a meaning only with jump, where it is the slot to ask for next.
    int slot = -1;
};

enum class Line { ok, tooLong };

// one line from standard input without its line end
Line readLine(std::string &out)
{
    char buf[inputBufferSize];
    // Cleared first so that a number reported below does not come from some earlier call.
    errno = 0;
    // A null result means a read error or end of input before any character. Both end the mode,
    // because asking again could repeat forever on closed input.
    if (!fgets(buf, sizeof buf, stdin)) {
        if (ferror(stdin))
            fprintf(stderr, "\nUnable to read user input: %d\n", errno);
        else
            fputs("Unrecoverable error: unable to read input stream.\n", stderr);
        throw InputFailed{};
    }
    size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') {
        buf[len - 1] = '\0';
        out = buf;
        return Line::ok;
    }
    // No line end was found, so either the input stopped after its last line or the line did not
    // fit. fgets stores at most 1023 characters, so 1022 characters and a line end still fit,
    // while 1023 characters and a line end count as too long.
    out = buf;
    if (feof(stdin))
        return Line::ok;
    // longer than the buffer: drop the rest of the line
    int c;
    // Without this the remainder would be taken as the answer to the next prompt.
    while ((c = getchar()) != EOF && c != '\n') {
    }
    return Line::tooLong;
}

// A flag has no values of its own: it is set when items is not null, whatever it points to.
bool isFlagSet(const cmd_Parm &p) { return p.items != nullptr; }

void freeValues(cmd_Parm &p)
{
    // A set flag points at the shared cmd_dummy, which was not allocated and must not be deleted.
    // Other types own their list of items.
    if (p.type != CMD_FLAG) {
        for (cmd_Item *it = p.items; it;) {
            // Read the link before the item that holds it is deleted.
            cmd_Item *next = it->next;
            delete it;
            it = next;
        }
    }
    p.items = nullptr;
    p.switchSeen = 0;
}

void setFlag(cmd_Parm &p, bool on) { p.items = on ? &cmd_dummy : nullptr; }

bool isRequired(const cmd_Syntax *s, int slot) { return !(s->parms[slot].flags & CMD_OPTIONAL); }

// In-use slots named by the mask, in ascending order and without the help slot. promptGroup
// numbers its menu by position in this list.
std::vector<int> members(const cmd_Syntax *s, uint32_t mask)
{
    std::vector<int> out;
    for (int i = 0; i < CMD_HELPPARM; i++)
        if ((mask & cmd_bit(i)) && cmd_InUse(s->parms[i]))
            out.push_back(i);
    return out;
}

void invalidReply(const cmd_Syntax *s, const std::string &text)
{
    printf("%s%s is not a valid reply.\n", cmd_Prefix(s->a0name, ": ").c_str(), text.c_str());
}

} // namespace

/* Classifies one reply line against what the prompt offers. A switch reply gives its
 * slot, a number reply its value, in *value. */
Reply cmd_ValidateInteractiveInput(const cmd_Syntax *s, const std::string &line, unsigned offers, int maxNumber,
                                   int *value)
{
    // Only leading blanks are dropped. A trailing blank stays part of the reply, so "y " has two
    // characters and is not taken as yes.
    size_t start = line.find_first_not_of(" \t");
    std::string r = start == std::string::npos ? std::string() : line.substr(start);
    if (r.empty())
        return (offers & offerEmpty) ? Reply::empty : (invalidReply(s, r), Reply::invalid);
    // A letter that the prompt does not offer leaves the switch and ends as an invalid reply
    // below.
    if (r.size() == 1) {
        switch (r[0]) {
        case 'y':
        case 'Y':
            if (offers & offerYes)
                return Reply::yes;
            break;
        case 'n':
        case 'N':
            if (offers & offerNo)
                return Reply::no;
            break;
        case 'x':
        case 'X':
            if (offers & offerClear)
                return Reply::clear;
            break;
        case 'q':
        case 'Q':
            if (offers & offerQuit)
                return Reply::quit;
            break;
        case '?':
            if (offers & offerHelp)
                return Reply::help;
            break;
        default:
            break;
        }
    }
    if (r[0] == '-' && (offers & offerSwitch)) {
        uint32_t others = 0;
        // slot is the first match and others holds the further ones, so a prefix is ambiguous
        // exactly when others is not zero. An exact name comes back with others empty.
        int slot = cmd_FindAllParams(s, r.c_str(), &others);
        // The help switch cannot be jumped to, so it must not make a prefix ambiguous either: "-h"
        // still selects a lone "-host".
        others &= ~cmd_bit(CMD_HELPPARM);
        if (slot >= 0 && slot != CMD_HELPPARM && others) {
            fprintf(stderr, "The string '%s' is ambiguous; it could match any of:\n", r.c_str());
            fprintf(stderr, "\t%s\n", s->parms[slot].name.c_str());
            for (int i : members(s, others))
                fprintf(stderr, "\t%s\n", s->parms[i].name.c_str());
            fputs("Please enter enough characters for an unambiguous match.\n", stderr);
            return Reply::retry;
        }
        if (slot >= 0 && slot != CMD_HELPPARM) {
            *value = slot;
            return Reply::toSwitch;
        }
    }
    // At most eight digits get through, so the largest number atoi sees is 99999999, which fits in
    // an int.
    if ((offers & offerNumber) && r.find_first_not_of("0123456789") == std::string::npos && r.size() < 9) {
        int n = atoi(r.c_str());
        if (n >= 1 && n <= maxNumber) {
            *value = n;
            return Reply::number;
        }
    }
    invalidReply(s, r);
    return Reply::invalid;
}

void cmd_PrintCurrentArgValues(const cmd_Parm *slot, FILE *stream)
{
    // The items pointer of a flag is only a marker, so there is no text to print.
    if (slot->type == CMD_FLAG)
        return;
    bool firstValue = true;
    for (const cmd_Item *it = slot->items; it; it = it->next) {
        // Quotes show that a text with a space in it is one value and not two.
        const char *q = strchr(it->text.c_str(), ' ') ? "\"" : "";
        fprintf(stream, firstValue ? "%s%s%s" : " %s%s%s", q, it->text.c_str(), q);
        firstValue = false;
    }
}

namespace {

// asks until a reply comes that the prompt offers
template <typename PrintPrompt>
Reply ask(const cmd_Syntax *s, PrintPrompt prompt, unsigned offers, int maxNumber, int *value)
{
    for (;;) {
        prompt();
        fflush(stdout);
        std::string line;
        // The first part of an overlong line is never interpreted, even if it would have been a
        // valid reply on its own.
        if (readLine(line) == Line::tooLong) {
            invalidReply(s, line);
            continue;
        }
        Reply r = cmd_ValidateInteractiveInput(s, line, offers, maxNumber, value);
        if (r != Reply::invalid && r != Reply::retry)
            return r;
    }
}

void showHelp(const cmd_Parm &p)
{
    if (p.interactiveHelp)
        printf("\n%s:\n%s\n", p.name.c_str(), p.interactiveHelp);
    else
        printf("Sorry, no interactive help available for %s.\n", p.name.c_str());
    if (p.type == CMD_FLAG) {
        if (isFlagSet(p))
            printf("\n%s flag is currently set.\n", p.name.c_str());
    } else {
        printf("\nCurrent value%s of %s: ", p.type == CMD_LIST ? "s" : "", p.name.c_str());
        cmd_PrintCurrentArgValues(&p, stdout);
        fputs("\n", stdout);
    }
}

// reads new values for a valued parameter; an empty answer keeps what is there
void enterValues(const cmd_Syntax *s, cmd_Parm &p, bool required)
{
    // A single parameter differs from a list in the wording of the prompt and in the limit of one
    // word; parsing, checking and storing are the same.
    bool single = p.type == CMD_SINGLE;
    for (;;) {
        printf("Please enter a%s value%s for %s [", single ? " single" : " (space separated) list of",
               single ? "" : "s", p.name.c_str());
        cmd_PrintCurrentArgValues(&p, stdout);
        fputs("]: ", stdout);
        fflush(stdout);
        std::string line;
        if (readLine(line) == Line::tooLong) {
            invalidReply(s, line);
            continue;
        }
        char *argv[maxValueWords];
        int argc = 0;
        if (cmd_ParseLine(line.c_str(), argv, &argc, maxValueWords) != 0) {
            printf("\nUnable to parse the entry: %s.  Please try again.\n", line.c_str());
            continue;
        }
        // Releases the parsed words on every way out of this pass, whether return, continue or
        // exception. It is set up only after a successful parse because cmd_ParseLine frees its
        // words itself when it fails.
        struct Guard {
            char **v;
            ~Guard() { cmd_FreeArgv(v); }
        } guard{argv};
        // The first entry is the empty word that cmd_ParseLine puts in place of a program name, so
        // the line "a b" gives argc 3 and two values.
        int words = argc - 1;
        if (words == 0) {
            // An empty answer is refused only when the parameter is required and has no value yet.
            if (p.items)
                return;
            if (required) {
                fputs("Some value must be entered.  Please try again.\n", stdout);
                continue;
            }
            return;
        }
        if (single && words > 1) {
            fputs("Too many values entered.  Please only enter only one argument.\n", stdout);
            continue;
        }
        // Every word is checked before the old values are freed, so a line with one bad word
        // leaves the parameter as it was.
        bool good = true;
        for (int i = 1; i < argc && good; i++) {
            if (cmd_param_CheckDataValid(&p, argv[i]) != 0) {
                printf("The argument, %s%s, does not represent a legal value for the parameter %s.\n", argv[i], "",
                       p.name.c_str());
                good = false;
            }
        }
        if (!good)
            continue;
        // The new words replace the old list; without this they would be added to its end.
        freeValues(p);
        for (int i = 1; i < argc; i++)
            cmd_AppendValue(&p, argv[i]);
        return;
    }
}

Step promptFlag(cmd_Syntax *s, int slot)
{
    cmd_Parm &p = s->parms[slot];
    for (;;) {
        int value = 0;
        // The default shown is the present state, which is why an empty reply below can return
        // without changing anything.
        char def = isFlagSet(p) ? 'y' : 'n';
        Reply r = ask(
            s, [&] { printf("\nUse %s flag {y, n, x, q, <option_name>, ?} [%c]? ", p.name.c_str(), def); },
            offerEmpty | offerYes | offerNo | offerClear | offerQuit | offerSwitch | offerHelp, 0, &value);
        switch (r) {
        case Reply::empty:
            return {};
        case Reply::yes:
            setFlag(p, true);
            return {};
        // A flag has just two states, so clearing it and answering no come to the same thing.
        case Reply::no:
        case Reply::clear:
            setFlag(p, false);
            return {};
        case Reply::quit:
            return {Step::quit};
        case Reply::toSwitch:
            return {Step::jump, value};
        case Reply::help:
            showHelp(p);
            continue;
        default:
            continue;
        }
    }
}

Step promptValued(cmd_Syntax *s, int slot)
{
    cmd_Parm &p = s->parms[slot];
    bool list = p.type == CMD_LIST;
    for (;;) {
        bool has = p.items != nullptr;
        bool required = isRequired(s, slot);
        // Yes is the default only when a required value is still absent. In the other cases a bare
        // return leaves the parameter alone.
        char def = (!has && required) ? 'y' : 'n';
        printf("\nCurrent value%s of %s %s: ", list ? "s" : "", required ? "required" : "optional", p.name.c_str());
        cmd_PrintCurrentArgValues(&p, stdout);
        int value = 0;
        Reply r = ask(
            s,
            [&] {
                printf("\n%s%s argument %s {y,%s q,%s ?} [%c]? ", has ? "Change" : "Enter", list ? " list" : "",
                       p.name.c_str(), has ? " n, x," : " n,", " <option_name>,", def);
            },
            offerEmpty | offerYes | offerNo | (has ? offerClear : 0) | offerQuit | offerSwitch | offerHelp, 0, &value);
        // Turn the empty reply into the displayed default first, so the switch needs no case for
        // it.
        if (r == Reply::empty)
            r = def == 'y' ? Reply::yes : Reply::no;
        switch (r) {
        case Reply::yes:
            enterValues(s, p, required);
            return {};
        // Accepted for a required parameter too. The gap shows up in reportMissing, which then
        // withholds the offer to run the command.
        case Reply::no:
            return {};
        case Reply::clear:
            freeValues(p);
            return {};
        case Reply::quit:
            return {Step::quit};
        case Reply::toSwitch:
            return {Step::jump, value};
        case Reply::help:
            showHelp(p);
            continue;
        default:
            continue;
        }
    }
}

// the chosen member of a group of alternates, asked for like a single parameter
void enterChosen(cmd_Syntax *s, cmd_Parm &p)
{
    // Passing true makes an empty answer acceptable only if the member already has a value, since
    // choosing it from the menu calls for one.
    if (p.type != CMD_FLAG) {
        enterValues(s, p, true);
        return;
    }
    for (;;) {
        printf("\nUse %s flag {y, n} [%c]? ", p.name.c_str(), 'y');
        fflush(stdout);
        std::string line;
        Line got = readLine(line);
        size_t start = line.find_first_not_of(" \t");
        std::string r = start == std::string::npos ? std::string() : line.substr(start);
        if (got == Line::ok && (r.empty() || r == "y" || r == "Y")) {
            setFlag(p, true);
            return;
        }
        // Refusing the flag here leaves the whole group without a selection, as promptGroup has
        // already cleared the other members.
        if (got == Line::ok && (r == "n" || r == "N")) {
            setFlag(p, false);
            return;
        }
        fputs("Please respond 'y' or 'n'.\n", stdout);
    }
}

Step promptGroup(cmd_Syntax *s, uint32_t mask)
{
    std::vector<int> group = members(s, mask);
    int count = static_cast<int>(group.size());
    for (;;) {
        int selected = -1;
        // The first member that holds a value counts as the current selection.
        for (int k = 0; k < count; k++)
            if (s->parms[group[k]].items) {
                selected = k;
                break;
            }
        printf("\n%s of the following alternatives:\n", selected >= 0 ? "Change" : "Enter");
        if (selected >= 0) {
            const cmd_Parm &sp = s->parms[group[selected]];
            printf("Current selection is %s", sp.name.c_str());
            if (sp.type != CMD_FLAG) {
                printf(", value%s ", sp.type == CMD_LIST ? "s" : "");
                cmd_PrintCurrentArgValues(&sp, stdout);
            }
            fputs(".\n", stdout);
        }
        for (int k = 0; k < count; k++)
            printf("\t%2d. %s\n", k + 1, s->parms[group[k]].name.c_str());
        printf("\t %d. None of the above.\n", count + 1);
        // Menu numbers start at 1 and the last one means none. In a group of three, the default is
        // 2 when the second member is set and 4 when no member is.
        int def = selected >= 0 ? selected + 1 : count + 1;
        int value = 0;
        Reply r = ask(
            s,
            [&] {
                printf("\nEnter number {1..%d,%s q,%s ?} [", count + 1, selected >= 0 ? " x," : "", " <option_name>,");
                printf("%d]: ", def);
            },
            offerEmpty | offerNumber | (selected >= 0 ? offerClear : 0) | offerQuit | offerSwitch | offerHelp,
            count + 1, &value);
        if (r == Reply::empty) {
            r = Reply::number;
            value = def;
        }
        switch (r) {
        case Reply::number:
            // Clears the members that were not chosen, so only one alternative can keep values.
            // The number for "none" matches no k and therefore clears them all. The chosen member
            // keeps its values so that enterChosen can offer them as current.
            for (int k = 0; k < count; k++)
                if (k != value - 1)
                    freeValues(s->parms[group[k]]);
            if (value <= count)
                enterChosen(s, s->parms[group[value - 1]]);
            return {};
        case Reply::clear:
            for (int slot : group)
                freeValues(s->parms[slot]);
            return {};
        case Reply::quit:
            return {Step::quit};
        case Reply::toSwitch:
            return {Step::jump, value};
        case Reply::help:
            for (int slot : group)
                showHelp(s->parms[slot]);
            continue;
        default:
            continue;
        }
    }
}

// Names each required parameter that has neither a value nor an alternate with one. The result
// decides whether the final prompt offers to run the command.
bool reportMissing(cmd_Syntax *s)
{
    bool complete = true;
    for (int i = 0; i < CMD_HELPPARM; i++) {
        if (cmd_InUse(s->parms[i]) && isRequired(s, i) && !cmd_CheckAlternateUsage(s, i)) {
            cmc_print(cmc_missing_required, cmd_Prefix(s->a0name, ": ").c_str(), s->parms[i].name.c_str());
            complete = false;
        }
    }
    return complete;
}

void showCurrentSet(const cmd_Syntax *s)
{
    fputs("\nThe current set of parameter values is:\n", stdout);
    for (int i = 0; i < CMD_HELPPARM; i++) {
        const cmd_Parm &p = s->parms[i];
        if (!cmd_InUse(p) || !p.items)
            continue;
        printf("\t%s", p.name.c_str());
        if (p.type != CMD_FLAG) {
            fputs(" ", stdout);
            cmd_PrintCurrentArgValues(&p, stdout);
        }
        fputs("\n", stdout);
    }
}

int32_t interact(cmd_Syntax *s, int startSlot)
{
    // A start slot outside the ordinary parameters means starting from the first one.
    int slot = startSlot < 0 || startSlot >= CMD_HELPPARM ? 0 : startSlot;
    uint32_t done = 0; // groups of alternates already asked for on this pass
    for (;;) {
        while (slot < CMD_HELPPARM) {
            cmd_Parm &p = s->parms[slot];
            // Skips unused slots and those already dealt with, such as later members of a group
            // whose menu was shown at its first member.
            if (!cmd_InUse(p) || (done & cmd_bit(slot))) {
                slot++;
                continue;
            }
            Step step;
            if (p.alternates) {
                // Mark the whole group before asking, so that its other slots do not bring up the
                // same menu again on this pass.
                done |= p.alternates;
                step = promptGroup(s, p.alternates);
            } else if (p.type == CMD_FLAG) {
                step = promptFlag(s, slot);
            } else {
                step = promptValued(s, slot);
            }
            if (step.kind == Step::quit)
                return cmd_s_quit;
            if (step.kind == Step::jump) {
                slot = step.slot;
                // A slot the user names must be asked for even if it was done before, so its mark
                // and those of its alternates are removed. The pass then continues upwards from
                // there; slots jumped over are not visited.
                done &= ~(s->parms[slot].alternates | cmd_bit(slot));
                continue;
            }
            slot++;
        }

        showCurrentSet(s);
        // Checked anew each time the slots run out, because a jump or a cleared value may have
        // changed the answer.
        bool complete = reportMissing(s);
        int value = 0;
        Reply r = ask(
            s,
            [&] {
                printf("\nExecute this command {%sn, q, %s<option_name>, ?} [%c]? ", complete ? "y, " : "", "",
                       complete ? 'y' : 'n');
            },
            offerEmpty | (complete ? offerYes : 0) | offerNo | offerQuit | offerSwitch | offerHelp, 0, &value);
        // A bare return runs the command when it is complete and otherwise starts another pass
        // through the parameters.
        if (r == Reply::empty)
            r = complete ? Reply::yes : Reply::no;
        switch (r) {
        case Reply::yes:
            return 0;
        case Reply::quit:
            return cmd_s_quit;
        case Reply::toSwitch:
            slot = value;
            // Marks everything done except this slot and its alternates. For slot 2 without
            // alternates only bit 2 is clear, so the loop asks for that one parameter and comes
            // straight back to this prompt.
            done = ~(s->parms[slot].alternates | cmd_bit(slot));
            break;
        case Reply::help:
            fputs("y runs the command, n goes through the parameters again, q quits, "
                  "a switch name goes to that parameter.\n",
                  stdout);
            // Leaves the loop over the slots nothing to do, so the current set and this question
            // are simply shown again.
            slot = CMD_HELPPARM;
            break;
        default: // n: back to the first slot
            slot = 0;
            done = 0;
            break;
        }
    }
}

} // namespace

// Turns the exceptions that end the dialogue into status codes: 0 means run the command,
// cmd_s_quit that the user left. Values entered before a failure are not rolled back and stay in
// the record.
int32_t cmd_ProcessInteraction(cmd_Syntax *s, int startSlot)
{
    try {
        return interact(s, startSlot);
    } catch (const InputFailed &) {
        return cmd_s_internal;
    } catch (const std::bad_alloc &) {
        fputs("Unrecoverable error: memory allocation failed.\n", stderr);
        return cmd_s_internal;
    }
}
