// Built-in texts of the cmc message family.
#include <cds/cmc_texts.h>

#include <algorithm>
#include <iterator>

// Supplies the wording of the framework's messages as printf-style formats, each keyed by its id.
// cmc_default_text finds a row by binary search, so the rows must stay in ascending id order,
// while cmc_register_table walks the same array to hand the rows to the message facility. Callers
// pass arguments that fit the conversions in number, order and type, so a changed format needs
// matching changes at the calls that print it.
const cmc_text_t cmc__table[] = {
    {0x10e62001, "Usage: %s "},
    {0x10e62002, "Usage: %s%s "},
    {0x10e62003, "(alias for %s)\n"},
    {0x10e62004, "aliases: "},
    {0x10e62005, "Sorry, no commands found\n"},
    {0x10e62006, "%sCommands are:\n"},
    {0x10e62007, "%sUnknown topic '%s'\n"},
    {0x10e62008, "%sAmbiguous topic '%s'; use 'apropos' to list\n"},
    {0x10e62009, "%s: Can't create new argv array with %d+2 slots\n"},
    {0x10e6200a, "%s: Can't malloc initial opcode space\n"},
    {0x10e6200b, "%s: Type '%s -help' for help\n"},
    {0x10e6200c, "%s: Type '%s help' or '%s help <topic>' for help\n"},
    {0x10e6200d, "%s operation '%s'; type '%shelp' for list\n"},
    {0x10e6200e, "%sCan't insert implicit init opcode into command line\n"},
    {0x10e6200f, "%s operation '%s'; type '%shelp' for list\n"},
    {0x10e62010, "%s%s switch '%s'; type "},
    {0x10e62011, "'%s -help' for detailed help\n"},
    {0x10e62012, "'%shelp %s' for detailed help\n"},
    {0x10e62013, "%sInternal parsing error\n"},
    {0x10e62014, "%sToo many arguments\n"},
    {0x10e62015, "%sToo many values after switch %s\n"},
    {0x10e62016, "%sMissing required parameter '%s'\n"},
    {0x10e62017, "The parameters \"%s\" and \"%s\" cannot be used together.\n"},
    {0x10e62018, "%s%s is not a valid reply."},
    {0x10e62019, "Unable to read user input: %d."},
    {0x10e6201a, "Interactive mode not allowed for this command."},
    {0x10e6201b, "Some value must be entered. Try again."},
    {0x10e6201c, "Too many values entered. Enter one argument."},
    {0x10e6201d, "Please respond 'y' or 'n'."},
    {0x10e6201e, "Failed to allocate memory."},
    {0x10e6201f, "Failed to allocate memory."},
    {0x10e62020, "\nUnable to parse entry: %s. Try again."},
    {0x10e62021, "%s%s illegal for the parameter %s"},
    {0x10e62022, "Unable to read input."},
    {0x10e62023, "\nUnable to read user input: %d."},
    {0x10e62024, "The parameter, %s, requires%s non-null argument value.\n"},
    {0x10e62025, "The argument, %s, does not represent a legal value for the parameter %s.\n"},
    {0x10e62027, "Ambiguous operation '%s'; type '%shelp' for list\n"},
    {0x10e62028, "Unrecognized operation '%s'; type '%shelp' for list\n"},
    {0x10e62029, "%sAmbiguous switch '%s'; type '%s -help' for detailed help\n"},
    {0x10e6202a, "%sAmbiguous switch '%s'; type '%shelp %s' for detailed help\n"},
    {0x10e6202b, "%sUnrecognized switch '%s'; type '%s -help' for detailed help\n"},
    {0x10e6202c, "%sUnrecognized switch '%s'; type '%shelp %s' for detailed help\n"},
    {0x10e6202d, "The parameter, %s, requires a non-null argument value.\n"},
    {0x10e6202e, "The parameter, %s, requires at least one non-null argument value.\n"},
    {0x10e6202f, "get help on commands"},
    {0x10e62030, "string"},
    {0x10e62031, "search by help text"},
    {0x10e62032, "string"},
    {0x10e62033, "filename"},
    {0x10e62034, "directory_name"},
    {0x10e62035, "\tsearch by help text"},
    {0x10e62036, "\tget help on commands"},
    {0x10e62037, "%sAmbiguous switch '%s'; type "},
    {0x10e62038, "%sUnrecognized switch '%s'; type "},
};

// The size is worked out here because only this unit sees the array's length; users of the header
// see an array of unknown bound and rely on this constant.
const size_t cmc__table_size = std::size(cmc__table);
// The ids run over 0x38 = 56 numbers with one gap, which leaves 55 rows. Adding or dropping a row
// stops the build until this count is changed too.
static_assert(std::size(cmc__table) == 55, "the cmc family has 55 texts");

// The result points at a string literal, so it stays valid for the whole run and must not be
// freed. It is the raw format, with its conversions not yet filled in.
const char *cmc_default_text(uint32_t id)
{
    auto end = cmc__table + cmc__table_size;
    auto it = std::lower_bound(cmc__table, end, id, [](const cmc_text_t &row, uint32_t want) { return row.id < want; });
    // The search stops at the first row whose id is not below the wanted one, so a hit still needs
    // the equality test: 0x10e62026 lands on the row 0x10e62027 and gives nullptr. An id above the
    // last row gives end, which must be ruled out before it is read.
    return (it != end && it->id == id) ? it->text : nullptr;
}
