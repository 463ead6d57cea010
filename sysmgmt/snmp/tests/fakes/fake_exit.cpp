// Agent start-up's exit, for programs that test the accessors without the start-up.
#include "fake_collectors.h"

#include <cellmib/agent_services.h>

#include <cstdio>
#include <cstdlib>

int fake_exit_calls;

void exit_handler(int line, const char *file)
{
    ++fake_exit_calls;
    std::fprintf(stderr, "fake exit_handler from %s (%d)\n", file ? file : "?", line);
    if (line != 0)
        std::_Exit(0);
}
