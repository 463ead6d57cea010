// Parsing an interface id text into an rpc_if_id_t.
#include "interface_id.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int convert_if_id(rpc_if_id_t *id, const char *text)
{
    if (text == nullptr || std::strlen(text) > 255)
        return 1;
    const char *comma = std::strchr(text, ',');
    if (comma == nullptr)
        return 1;
    // The search starts after the comma, so a dot in the uuid part does not count.
    const char *dot = std::strchr(comma + 1, '.');
    if (dot == nullptr)
        return 1;
    char uuid_text[256];
    // The 255-character limit above guarantees that the part before the comma fits with its
    // terminator.
    std::snprintf(uuid_text, sizeof uuid_text, "%.*s", static_cast<int>(comma - text), text);
    unsigned32 st;
    uuid_from_string(reinterpret_cast<unsigned_char_p_t>(uuid_text), &id->uuid, &st);
    if (st != uuid_s_ok)
        return 1;
    id->vers_major = static_cast<unsigned16>(std::strtoul(comma + 1, nullptr, 10));
    id->vers_minor = static_cast<unsigned16>(std::strtoul(dot + 1, nullptr, 10));
    // digits up to the first non-digit; none gives 0
    if (comma[1] < '0' || comma[1] > '9')
        id->vers_major = 0;
    if (dot[1] < '0' || dot[1] > '9')
        id->vers_minor = 0;
    return 0;
}
