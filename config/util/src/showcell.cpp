// showcell: the local cell's name.
#include <cstdio>
#include <cstdlib>

#include <dce/dce_cf.h>

// Prints the local cell name on standard output; any argument, or a failed lookup, gives a message
// on standard error and exit status 1 instead.
int main(int argc, char **argv)
{
    if (argc > 1) {
        std::fprintf(stderr, "Usage: %s\n", argv[0]);
        return 1;
    }
    char *cell = nullptr;
    unsigned32 st = 0;
    dce_cf_get_cell_name(&cell, &st);
    // A null name counts as failure even with a good status, since the printf below needs a
    // string.
    if (st != dce_cf_st_ok || !cell) {
        std::fprintf(stderr, "%s: cannot get cell name, 0x%08x\n", argv[0], static_cast<unsigned>(st));
        std::free(cell);
        return 1;
    }
    std::printf("%s\n", cell);
    std::free(cell);
    return 0;
}
