// A new argument vector with the implicit command word inserted after the program name.
#include "cmc_output.h"
#include "cmd_internal.h"

#include <cds/cmc_texts.h>

#include <cstdlib>
#include <cstring>

// Builds a null-terminated pointer array with a fresh copy of the implicit command word after the
// program name. Only the array and that word are newly allocated; the other entries still point at
// argv's strings.
char **cmd_InsertInitcmd(int argc, char **argv, int *newArgc)
{
    const char *a0 = argc > 0 && argv[0] ? argv[0] : "";
    // The two extra entries hold the inserted word and the end mark: argc 3 fills four entries
    // plus the null.
    auto **out = static_cast<char **>(calloc(static_cast<size_t>(argc) + 2, sizeof(char *)));
    if (!out) {
        cmc_print(cmc_no_argv_space, a0, argc);
        return nullptr;
    }
    char *word = strdup(initcmd_opcode);
    if (!word) {
        cmc_print(cmc_no_opcode_space, a0);
        free(out);
        return nullptr;
    }
    int n = 0;
    if (argc > 0)
        out[n++] = argv[0];
    out[n++] = word;
    for (int i = 1; i < argc; i++)
        out[n++] = argv[i];
    out[n] = nullptr;
    if (newArgc)
        *newArgc = n;
    return out;
}
