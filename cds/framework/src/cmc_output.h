// Output of cmc messages: the one place that turns a message id into text, through
// the DCE message facility (an installed catalogue text wins over the built-in one).
#ifndef CDS_CMC_OUTPUT_H
#define CDS_CMC_OUTPUT_H

#include <dce/dce_msg.h>

#include <cstdint>
#include <cstdlib>
#include <string>

/* Makes the family known to the message facility; called once, by the first
 * cmd_CreateSyntax. A failure is reported on standard error and is not fatal. */
void cmc_register_table();

/* Formats message id with the arguments onto standard output. */
template <typename... Args>
void cmc_print(uint32_t id, Args... args)
{
    (void)dce_printf(id, args...);
}

/* The formatted message as a text. */
template <typename... Args>
std::string cmc_format(uint32_t id, Args... args)
{
    unsigned char *text = dce_sprintf(id, args...);
    if (!text)
        return {};
    std::string out(reinterpret_cast<char *>(text));
    free(text);
    return out;
}

#endif
