// Test and demonstration driver: gathers this host's current configuration and shows
// it, or prints the component status table, as the configuration commands would.
//
//   cellconf_gather dump MODE [OPTION [HOST]]     get_current_config, then the record dump
//                                                 (OPTION "-" for none)
//   cellconf_gather display LETTER [list] [HOST]  display_component_states (A, D or F)
// Exits with the call's result (at most 255).
#include "cellconf/component_display.h"
#include "cellconf/current_config.h"
#include "cellconf/dcepath.h"
#include "cellconf/startup.h"
#include "record_dump.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: cellconf_gather dump MODE [OPTION [HOST]]\n"
                         "       cellconf_gather display LETTER [list] [HOST]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::strlen(argv[2]) != 1)
        return usage();
    std::setlocale(LC_ALL, "");
    InitializeLoggingSimple("cellconf_gather");
    std::string what = argv[1];
    if (what == "dump") {
        char option = argc > 3 && std::strcmp(argv[3], "-") != 0 ? argv[3][0] : '\0';
        const char *host = argc > 4 ? argv[4] : nullptr;
        dce_cell_data *cell = AllocCellStruct();
        unsigned rc = get_current_config(cell, argv[2][0], option, host);
        std::fputs(record_dump::cell_and_first_host(cell, GetDCEPath()).c_str(), stdout);
        FreeCellStruct(cell);
        return static_cast<int>(rc > 255 ? 255 : rc);
    }
    if (what == "display") {
        int next = 3;
        int list = argc > next && std::strcmp(argv[next], "list") == 0 ? (++next, 1) : 0;
        const char *host = argc > next ? argv[next] : nullptr;
        return display_component_states(host, argv[2][0], list);
    }
    return usage();
}
