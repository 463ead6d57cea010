// Value checks of parameter slots.
#include "cmc_output.h"

#include <cds/cmc_texts.h>
#include "cmd_internal.h"

#include <cctype>
#include <cstring>

// Judges the values that a command line put into parameter slots, with 0 meaning good.
// cmd_param_CheckItemsValid walks a slot's values and passes each to cmd_param_CheckDataValid,
// which asks the slot's own routine or else tries the help entries until one accepts. The literal
// and numeric checks serve those entries. The first bad value ends the walk with a message and a
// status.
int cmd_param_CheckStringNumeric(const char *value, int helpFlags)
{
    const char *c = value;
    if (*c == '+' || *c == '-') {
        if (!(helpFlags & CMD_HELP_SIGN))
            return 1;
        c++;
    }
    bool pointSeen = false;
    for (; *c; c++) {
        if (isdigit(static_cast<unsigned char>(*c)))
            continue;
        if (*c == '.') {
            if (!(helpFlags & CMD_HELP_POINT) || pointSeen)
                return 2;
            pointSeen = true;
            continue;
        }
        if (*c == ',' && (helpFlags & CMD_HELP_COMMA))
            continue;
        return 3;
    }
    return 0;
}

int cmd_param_CheckStringLiteral(const char *value, const char *keyword) { return strcmp(value, keyword) == 0 ? 0 : 1; }

int cmd_param_ValidateDecimalOrHexString(const char *text)
{
    const char *c = text;
    // The prefix selects the digit set: "0x1F" is checked as hexadecimal, while "1F" fails at the
    // F.
    if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
        for (c += 2; *c; c++)
            if (!isxdigit(static_cast<unsigned char>(*c)))
                return 1;
        return 0;
    }
    for (; *c; c++)
        if (!isdigit(static_cast<unsigned char>(*c)))
            return 1;
    return 0;
}

int cmd_param_CheckDataValid(cmd_Parm *slot, const char *value)
{
    // A validation routine replaces the help entries entirely; its answer is final.
    if (slot->validate)
        return slot->validate(value, slot);
    if (!slot->helpHead)
        return 1;
    for (const cmd_ParmHelp *h = slot->helpHead; h; h = h->next) {
        if (h->flags & CMD_HELP_LITERAL) {
            if (cmd_param_CheckStringLiteral(value, h->text.c_str()) == 0)
                return 0;
        } else if (h->flags & CMD_HELP_NUMERIC_ANY) {
            if (cmd_param_CheckStringNumeric(value, h->flags) == 0)
                return 0;
        } else {
            // An entry that is neither a keyword nor numeric only describes the value, so it
            // accepts any text, even when keyword entries before it did not match.
            return 0;
        }
    }
    return 1;
}

int cmd_param_CheckItemsValid(cmd_Parm *slot)
{
    if (slot->type != CMD_SINGLE && slot->type != CMD_LIST)
        return 0;
    // switchSeen tells a switch given without a value from a parameter that was not given at all;
    // the latter passes here.
    if (slot->switchSeen == 1 && !slot->items) {
        cmc_print(cmc_requires_value, slot->name.c_str(), slot->type == CMD_SINGLE ? " a" : " at least one");
        return cmd_s_bad_value;
    }
    for (cmd_Item *it = slot->items; it; it = it->next) {
        if (cmd_param_CheckDataValid(slot, it->text.c_str()) != 0) {
            cmc_print(cmc_illegal_value, it->text.c_str(), slot->name.c_str());
            return cmd_s_bad_value;
        }
    }
    return 0;
}
