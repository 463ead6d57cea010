// Prints the gencat source of one of cellsave's message families from its built-in
// texts, so that the installed catalogues hold exactly those texts.
//   cellsave_msgsrc bak|cmc
#include "../src/messages.h"

#include <cds/cmc_texts.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string escaped(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += *p;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "bak") != 0 && std::strcmp(argv[1], "cmc") != 0)) {
        std::fprintf(stderr, "usage: cellsave_msgsrc bak|cmc\n");
        return 2;
    }
    std::printf("$set 1\n");
    if (std::strcmp(argv[1], "bak") == 0) {
        for (std::size_t i = 0; i < bak_msg_table_size; ++i)
            std::printf("%u %s\n", bak_msg_table[i].id & 0xfff, escaped(bak_msg_table[i].text).c_str());
    } else {
        for (std::size_t i = 0; i < cmc__table_size; ++i)
            std::printf("%u %s\n", cmc__table[i].id & 0xfff, escaped(cmc__table[i].text).c_str());
    }
    return 0;
}
