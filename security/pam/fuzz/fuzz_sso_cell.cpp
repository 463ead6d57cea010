// The sso_cell parser: values never hold white space and never exceed a cell name's size;
// an alternate cell never holds the list's comma.
#include "pamcell/sso_cell.h"

#include <cctype>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pamcell::sso_config c = pamcell::parse_sso_text(std::string_view(reinterpret_cast<const char *>(data), size));
    auto check = [](const std::string &v, bool in_list) {
        if (v.empty() || v.size() > 1024)
            std::abort();
        for (char ch : v)
            if (std::isspace(static_cast<unsigned char>(ch)) || (in_list && ch == ','))
                std::abort();
    };
    if (!c.default_cell.empty())
        check(c.default_cell, false);
    for (const auto &a : c.alt_cells)
        check(a, true);
    return 0;
}
