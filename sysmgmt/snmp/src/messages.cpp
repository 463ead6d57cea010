#include <cellmib/agent_services.h>

#include <cstdio>

// serviceability output of the agent; the one place it is written
static void cellmib_print(unsigned long id, const char *text)
{
    std::fprintf(stderr, "cellmibd: 0x%08lx: %s\n", id, text);
}

void cellmib_report_api_failure(const char *api, int rc)
{
    char text[256];
    std::snprintf(text, sizeof text, "The DCE API, %s, failed with return code equal to %d.", api, rc);
    cellmib_print(0x17350036UL, text);
}
