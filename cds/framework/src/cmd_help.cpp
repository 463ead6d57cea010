// Usage lines and the built-in commands help and apropos.
#include "cmc_output.h"

#include <cds/cmc_texts.h>
#include "cmd_internal.h"

#include <cstdio>

namespace {

// one help entry inside a usage line: keywords as they are, anything else in <>
void printEntry(const cmd_ParmHelp *h)
{
    if (!h)
        fputs("<arg>", stdout);
    else if (h->flags & CMD_HELP_LITERAL)
        fputs(h->text.c_str(), stdout);
    else
        printf("<%s>", h->text.c_str());
}

// A flag with fewer than two entries prints nothing here. A single-value parameter with the
// keywords on and off prints " {on | off}", and a list adds "..." after its entry or group.
void printHelpPart(const cmd_Parm &p)
{
    if (p.helpCount < 2) {
        if (p.type != CMD_FLAG) {
            fputs(" ", stdout);
            printEntry(p.helpHead);
        }
    } else {
        fputs(" {", stdout);
        printEntry(p.helpHead);
        for (const cmd_ParmHelp *h = p.helpHead->next; h; h = h->next) {
            fputs(" | ", stdout);
            printEntry(h);
        }
        fputs("}", stdout);
    }
    if (p.type == CMD_LIST)
        fputs("...", stdout);
}

// A group of alternates is printed once, at its lowest slot in use. If slots 2 and 5 exclude each
// other, this is true for 5 and false for 2.
bool isLowerAlternate(const cmd_Syntax *s, int slot)
{
    for (int i = 0; i < slot; i++)
        if (cmd_InUse(s->parms[i]) && (s->parms[slot].alternates & cmd_bit(i)))
            return true;
    return false;
}

// Finishes the heading line that HelpProc began, so both branches must end it: the alias message
// carries its own newline, the other branch prints one. Only a command that is not an alias lists
// its aliases.
void printAliasLine(const cmd_Syntax *s)
{
    if (s->flags & CMD_ALIAS) {
        cmc_print(cmc_alias_for, s->aliasOf->name.c_str());
        return;
    }
    fputs("\n", stdout);
    if (s->nextAlias) {
        cmc_print(cmc_aliases);
        for (const cmd_Syntax *a = s->nextAlias; a; a = a->nextAlias)
            printf("%s ", a->name.c_str());
        fputs("\n", stdout);
    }
}

} // namespace

// Takes the program name from a0name, which the caller must have set in this record.
void PrintSyntax(cmd_Syntax *s)
{
    if (noOpcodes || s->name == initcmd_opcode)
        cmc_print(cmc_usage_unnamed, s->a0name.c_str());
    else
        cmc_print(cmc_usage_named, cmd_Prefix(s->a0name, " ").c_str(), s->name.c_str());
    for (int i = 0; i < CMD_MAXPARMS; i++) {
        const cmd_Parm &p = s->parms[i];
        if (!cmd_InUse(p) || isLowerAlternate(s, i))
            continue;
        bool optional = p.flags & CMD_OPTIONAL;
        fputs(optional ? " [" : " ", stdout);
        // An optional "-a" with the alternate "-b", each described as "name", prints " [{-a <name>
        // | -b <name>}]". The brackets follow the optional flag of the lowest slot alone.
        if (!p.alternates) {
            fputs(p.name.c_str(), stdout);
            printHelpPart(p);
        } else {
            printf("{%s", p.name.c_str());
            printHelpPart(p);
            // Starting above i is enough, because a slot with a lower alternate in use was skipped
            // before.
            for (int j = i + 1; j < CMD_MAXPARMS; j++) {
                if (!(p.alternates & cmd_bit(j)) || !cmd_InUse(s->parms[j]))
                    continue;
                printf(" | %s", s->parms[j].name.c_str());
                printHelpPart(s->parms[j]);
            }
            fputs("}", stdout);
        }
        if (optional)
            fputs("]", stdout);
    }
    if (s->interactiveAllowed)
        printf(" [%c]", '+');
    fputs("\n", stdout);
}

int32_t HelpProc(cmd_Syntax *self, void *)
{
    const cmd_Item *topics = self->parms[0].items;
    if (!topics) {
        cmc_print(cmc_commands_are, cmd_Prefix(self->a0name, ": ").c_str());
        // The list is sorted by name, so the commands come out in that order; aliases show up only
        // in the help on a topic.
        for (const cmd_Syntax *s = allSyntax; s; s = s->next)
            if (!(s->flags & CMD_ALIAS))
                printf("%-15s %s\n", s->name.c_str(), s->help.c_str());
        return 0;
    }
    for (const cmd_Item *t = topics; t; t = t->next) {
        int ambiguous = 0;
        cmd_Syntax *s = cmd_FindSyntax(t->text.c_str(), &ambiguous);
        if (!s) {
            cmc_print(ambiguous ? cmc_ambiguous_topic : cmc_unknown_topic, cmd_Prefix(self->a0name, ": ").c_str(),
                      t->text.c_str());
            // The first topic that cannot be resolved ends the command; help on the topics before
            // it has already been printed.
            return 1;
        }
        printf("%s%s: %s ", cmd_Prefix(self->a0name, " ").c_str(), s->name.c_str(), s->help.c_str());
        // The topic's command is not the one being dispatched, so its record may hold no program
        // name; PrintSyntax would then print the usage line without it.
        s->a0name = self->a0name;
        printAliasLine(s);
        PrintSyntax(s);
    }
    return 0;
}

// Prints the commands whose help text or name contains the topic, and returns a status of its own
// when there are none, so a caller can tell an empty search from a successful one.
int32_t AproposProc(cmd_Syntax *self, void *)
{
    const char *topic = self->parms[0].items ? self->parms[0].items->text.c_str() : "";
    bool found = false;
    for (const cmd_Syntax *s = allSyntax; s; s = s->next) {
        // An alias is skipped even when its own name contains the topic, so only main commands are
        // found.
        if (s->flags & CMD_ALIAS)
            continue;
        if (SubString(s->help.c_str(), topic) || SubString(s->name.c_str(), topic)) {
            printf("%s: %s\n", s->name.c_str(), s->help.c_str());
            found = true;
        }
    }
    if (!found) {
        cmc_print(cmc_no_commands_found);
        return cmd_s_apropos_nothing;
    }
    return 0;
}
