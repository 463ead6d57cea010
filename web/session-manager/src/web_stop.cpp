// Stopping the process on a broken invariant of the web support library.
#include "web_stop.h"

#include <cstdio>
#include <cstdlib>

void web_stop(const char *assertion)
{
    std::fprintf(stderr, "Assertion failed: %s\n", assertion);
    std::fflush(stderr);
    std::abort();
}
