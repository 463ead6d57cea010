// The text of a DCE status code, for the messages of the platform's small tools.
#pragma once

#include <dce/dce_error.h>

#include <string>

inline std::string status_text(unsigned32 st)
{
    dce_error_string_t t;
    int ignored;
    dce_error_inq_text(st, t, &ignored);
    return reinterpret_cast<char *>(t);
}
