// A user's yes or no at a prompt.
#include <dce/dce_prompt.h>

#include <stdlib.h>

extern "C" int dce_rpmatch(const char *response) { return response ? rpmatch(response) : -1; }
