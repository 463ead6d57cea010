/* The cmc message family: ids and built-in texts of the command framework's messages.
 * Its own unit so that a program with its own command-line front end can carry the
 * texts (as defaults for the catalogue dcecmc.cat) without the framework. */
#ifndef CDS_CMC_TEXTS_H
#define CDS_CMC_TEXTS_H

#include <cstddef>
#include <cstdint>

struct cmc_text_t {
    uint32_t id;
    const char *text;
};

/* the 55 rows, ids 0x10e62001 to 0x10e62038 without 0x10e62026, in id order */
extern const cmc_text_t cmc__table[];
extern const size_t cmc__table_size;

/* catalogue that holds translations of the family: the one name, for the programs on
 * the framework (which name it to the DCE message facility) and for cellsave */
inline constexpr const char *cmc_catalogue_name = "dcecmc.cat";

/* Built-in text of a cmc id, or nullptr when the id is not in the table. */
const char *cmc_default_text(uint32_t id);

enum : uint32_t {
    cmc_usage_unnamed = 0x10e62001, /* "Usage: %s " */
    cmc_usage_named = 0x10e62002,   /* "Usage: %s%s " */
    cmc_alias_for = 0x10e62003,
    cmc_aliases = 0x10e62004,
    cmc_no_commands_found = 0x10e62005,
    cmc_commands_are = 0x10e62006,
    cmc_unknown_topic = 0x10e62007,
    cmc_ambiguous_topic = 0x10e62008,
    cmc_no_argv_space = 0x10e62009,
    cmc_no_opcode_space = 0x10e6200a,
    cmc_type_help_switch = 0x10e6200b,
    cmc_type_help_command = 0x10e6200c,
    cmc_cannot_insert_initcmd = 0x10e6200e,
    cmc_detail_help_switch = 0x10e62011,
    cmc_detail_help_command = 0x10e62012,
    cmc_internal_parse_error = 0x10e62013,
    cmc_too_many_arguments = 0x10e62014,
    cmc_too_many_values = 0x10e62015,
    cmc_missing_required = 0x10e62016,
    cmc_cannot_use_together = 0x10e62017,
    cmc_not_valid_reply = 0x10e62018,
    cmc_requires_value = 0x10e62024,
    cmc_illegal_value = 0x10e62025,
    cmc_ambiguous_operation = 0x10e62027,
    cmc_unrecognized_operation = 0x10e62028,
    cmc_apropos_help = 0x10e62035,
    cmc_help_help = 0x10e62036,
    cmc_ambiguous_switch = 0x10e62037,
    cmc_unrecognized_switch = 0x10e62038,
};

#endif
