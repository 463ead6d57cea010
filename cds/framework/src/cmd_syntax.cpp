// Syntax records: creation, aliases, parameter slots, alternates and lookups.
#include "cmc_output.h"

#include <cds/cmc_texts.h>
#include "cmd_internal.h"

#include <cstring>

// Keeps the global list of command records and the operations that build and search it.
// cmd_CreateSyntax links a new record into the sorted list, and cmd_AddParm then fills its
// parameter slots one after another. Alternates, validation routines and extra help refer to
// parameters by name, so the parameter must be added first. The lookup functions serve both this
// set-up and the code that later interprets switches.
cmd_Syntax *allSyntax = nullptr;
int noOpcodes = 0;
cmd_Item cmd_dummy;
const char initcmd_opcode[] = "initcmd";
char programName[1024];

cmd_Proc beforeProc = nullptr;
void *beforeRock = nullptr;
cmd_Proc afterProc = nullptr;
void *afterRock = nullptr;
int implicitCommand = 1;

namespace {

bool tableRegistered = false;

// Keeps the list ordered by name. An equal name goes after the existing one, so an exact lookup
// finds the record registered first.
void insertSorted(cmd_Syntax *s)
{
    // Working on the link itself makes inserting at the head the same as inserting further on.
    cmd_Syntax **link = &allSyntax;
    while (*link && (*link)->name.compare(s->name) <= 0)
        link = &(*link)->next;
    s->next = *link;
    *link = s;
}

void appendHelp(cmd_Parm &p, const char *text, int helpFlags)
{
    if (!text)
        return;
    auto *h = new cmd_ParmHelp{text, helpFlags, nullptr};
    if (p.helpTail)
        p.helpTail->next = h;
    else
        p.helpHead = h;
    p.helpTail = h;
    p.helpCount++;
}

// Copies only the alternates masks, and only for slots in use in the source record.
void copyMasks(const cmd_Syntax *from, cmd_Syntax *to)
{
    for (int i = 0; i < CMD_MAXPARMS; i++)
        if (cmd_InUse(from->parms[i]))
            to->parms[i].alternates = from->parms[i].alternates;
}

} // namespace

// snprintf cuts an overlong name to 1023 characters and always ends it with a null.
void cmd_SetProgramName(const char *argv0) { snprintf(programName, sizeof programName, "%s", argv0 ? argv0 : ""); }

cmd_Syntax *cmd_CreateSyntax(const char *name, cmd_Proc proc, void *rock, const char *help)
{
    if (!tableRegistered) {
        tableRegistered = true;
        cmc_register_table();
    }
    // Once an unnamed command exists it has to be the only one, so later creations give null and
    // the caller must check for that.
    if (noOpcodes)
        return nullptr;
    auto *s = new cmd_Syntax;
    if (!name) {
        noOpcodes = 1;
        s->name = initcmd_opcode;
    } else {
        s->name = name;
    }
    if (help)
        s->help = help;
    s->proc = proc;
    s->rock = rock;
    insertSorted(s);
    // Each command gets the help switch in its reserved slot, outside the sequence that
    // cmd_AddParm fills.
    cmd_Parm &h = s->parms[CMD_HELPPARM];
    h.name = "-help";
    h.type = CMD_FLAG;
    h.flags = CMD_OPTIONAL;
    appendHelp(h, "get detailed help", CMD_OPTIONAL);
    return s;
}

int32_t cmd_CreateAlias(cmd_Syntax *syntax, const char *name)
{
    // The alias starts from the record as it stands now, so parameters should be added to the
    // command before its alias is made.
    auto *a = new cmd_Syntax(*syntax);
    a->name = name;
    a->flags |= CMD_ALIAS;
    a->next = nullptr;
    a->aliasOf = syntax;
    // Newest first: the old head must be saved in the alias before the alias takes its place.
    a->nextAlias = syntax->nextAlias;
    syntax->nextAlias = a;
    insertSorted(a);
    return 0;
}

int32_t cmd_Seek(cmd_Syntax *syntax, int slot)
{
    if (slot < 0 || slot >= CMD_MAXPARMS)
        return cmd_s_slot_range;
    syntax->seek = slot;
    return 0;
}

int32_t cmd_AddParm(cmd_Syntax *syntax, const char *name, int type, int flags, const char *help)
{
    if (syntax->seek < 0 || syntax->seek >= CMD_MAXPARMS)
        return cmd_s_slot_range;
    // Each call moves seek on by one. After cmd_Seek to slot 5, two calls fill slots 5 and 6.
    cmd_Parm &p = syntax->parms[syntax->seek++];
    p.name = name;
    p.type = type;
    // These two bits describe the help text and not the parameter. They are removed here but
    // passed on in full to the help entry.
    p.flags = flags & ~CMD_HELP_LITERAL & ~CMD_HELP_NUMERIC_ANY;
    p.items = nullptr;
    appendHelp(p, help, flags);
    return 0;
}

int32_t cmd_AddParamHelp(cmd_Syntax *syntax, const char *parmName, const char *text, int helpFlags)
{
    if (!text)
        return 0;
    int slot = cmd_FindParam(syntax, parmName);
    if (slot < 0)
        return cmd_s_unknown_switch;
    appendHelp(syntax->parms[slot], text, helpFlags);
    return 0;
}

int32_t cmd_MakeAlternate(cmd_Syntax *syntax, const char *nameA, const char *nameB)
{
    int a = cmd_FindParam(syntax, nameA);
    int b = cmd_FindParam(syntax, nameB);
    if (a < 0 || b < 0)
        return cmd_s_unknown_switch;
    cmd_Parm *parms = syntax->parms;
    // Bits of both slots plus the groups they already belong to. With slots 1 and 2 joined, the
    // mask is 2 + 4 = 6; joining slot 3 to slot 2 then gives 4 + 8 + 6 = 14, which covers all
    // three.
    uint32_t mask = cmd_bit(a) | cmd_bit(b) | parms[a].alternates | parms[b].alternates;
    // join the members' masks until nothing new comes in: alternates are transitive
    for (;;) {
        uint32_t grown = mask;
        for (int i = 0; i < CMD_MAXPARMS; i++)
            if (mask & cmd_bit(i))
                grown |= parms[i].alternates;
        if (grown == mask)
            break;
        mask = grown;
    }
    // One optional member makes the whole group optional, so leaving out all the alternates is
    // then not an error.
    bool anyOptional = false;
    for (int i = 0; i < CMD_MAXPARMS; i++)
        if ((mask & cmd_bit(i)) && (parms[i].flags & CMD_OPTIONAL))
            anyOptional = true;
    for (int i = 0; i < CMD_MAXPARMS; i++) {
        if (!(mask & cmd_bit(i)))
            continue;
        parms[i].alternates = mask;
        if (anyOptional)
            parms[i].flags |= CMD_OPTIONAL;
    }
    // Aliases hold their own parameter slots, so the new masks have to be copied to them, and back
    // to the command when the call was made on an alias.
    for (cmd_Syntax *alias = syntax->nextAlias; alias; alias = alias->nextAlias)
        copyMasks(syntax, alias);
    if (syntax->aliasOf)
        copyMasks(syntax, syntax->aliasOf);
    return 0;
}

int32_t cmd_AddValidationRoutine(cmd_Syntax *syntax, const char *parmName, cmd_ValidateProc routine)
{
    int slot = cmd_FindParam(syntax, parmName);
    if (slot < 0)
        return cmd_s_unknown_switch;
    syntax->parms[slot].validate = routine;
    return 0;
}

int32_t cmd_SetBeforeProc(cmd_Proc proc, void *rock)
{
    beforeProc = proc;
    beforeRock = rock;
    return 0;
}

int32_t cmd_SetAfterProc(cmd_Proc proc, void *rock)
{
    afterProc = proc;
    afterRock = rock;
    return 0;
}

cmd_Syntax *cmd_FindSyntax(const char *name, int *ambiguousOut)
{
    if (ambiguousOut)
        *ambiguousOut = 0;
    if (!name)
        return nullptr;
    size_t len = strlen(name);
    cmd_Syntax *only = nullptr;
    int matches = 0;
    for (cmd_Syntax *s = allSyntax; s; s = s->next) {
        // An exact name wins at once, even when several earlier names matched as prefixes.
        if (s->name == name)
            return s;
        if (s->name.compare(0, len, name) == 0) {
            only = s;
            matches++;
        }
    }
    // A prefix counts only if it is unique. With mkdirectory, mkgroup and mklink registered, "mkg"
    // finds one record while "mk" gives null and sets the ambiguity mark.
    if (matches == 1)
        return only;
    if (matches > 1 && ambiguousOut)
        *ambiguousOut = 1;
    return nullptr;
}

int cmd_FindParam(const cmd_Syntax *syntax, const char *name)
{
    for (int i = 0; i < CMD_MAXPARMS; i++)
        if (cmd_InUse(syntax->parms[i]) && syntax->parms[i].name == name)
            return i;
    return -1;
}

// Returns the lowest matching slot and puts the other prefix matches in the mask. A result of 0 or
// more is therefore a clear match only if the mask is zero.
int cmd_FindAllParams(const cmd_Syntax *syntax, const char *prefix, uint32_t *maskOut)
{
    size_t len = strlen(prefix);
    int first = -1;
    uint32_t others = 0;
    for (int i = 0; i < CMD_MAXPARMS; i++) {
        const cmd_Parm &p = syntax->parms[i];
        if (!cmd_InUse(p))
            continue;
        if (p.name == prefix) {
            first = i;
            // An exact name is never ambiguous, so the prefix matches collected so far are
            // forgotten.
            others = 0;
            break;
        }
        if (p.name.compare(0, len, prefix) == 0) {
            if (first < 0)
                first = i;
            else
                others |= cmd_bit(i);
        }
    }
    if (maskOut)
        *maskOut = others;
    return first;
}

// True when the slot or one of its alternates has a value, which is what satisfies a required
// parameter.
int cmd_CheckAlternateUsage(const cmd_Syntax *syntax, int slot)
{
    const cmd_Parm &p = syntax->parms[slot];
    if (cmd_HasValues(p))
        return 1;
    for (int i = 0; i < CMD_MAXPARMS; i++)
        if ((p.alternates & cmd_bit(i)) && cmd_HasValues(syntax->parms[i]))
            return 1;
    return 0;
}

// Gives the first other member of the group that also has a value. Slot 0 is a possible answer, so
// "no conflict" is -1.
int cmd_CheckConflictingUsage(const cmd_Syntax *syntax, int slot)
{
    const cmd_Parm &p = syntax->parms[slot];
    if (!cmd_HasValues(p) || !p.alternates)
        return -1;
    for (int i = 0; i < CMD_MAXPARMS; i++)
        if (i != slot && (p.alternates & cmd_bit(i)) && cmd_HasValues(syntax->parms[i]))
            return i;
    return -1;
}

std::string cmd_Prefix(const std::string &name, const char *suffix)
{
    return name.empty() ? std::string() : name + suffix;
}

const char *NName(const char *name, const char *suffix)
{
    // Shared by all calls: the returned pointer is good only until the next call changes the text.
    static std::string text;
    text = cmd_Prefix(name ? name : "", suffix ? suffix : "");
    return text.c_str();
}

int SubString(const char *text, const char *part) { return (text && part && strstr(text, part)) ? 1 : 0; }
