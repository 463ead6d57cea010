// Output of cmc messages: the one place that turns a message id into text.
#ifndef CDS_CMC_OUTPUT_H
#define CDS_CMC_OUTPUT_H

#include <cstdint>
#include <string>

/* Makes the family known to the message facility; called once, by the first
 * cmd_CreateSyntax. A failure is reported on standard error and is not fatal. */
void cmc_register_table();

/* Formats message id with the arguments onto standard output. */
void cmc_print(uint32_t id, ...);

/* The formatted message as a text. */
std::string cmc_format(uint32_t id, ...);

#endif
