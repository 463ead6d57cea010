// Decoding one stored profile element (a value of RPC_Profile).
#include "profile_value.h"

// All checks precede the first write, so a false return leaves out untouched. ifUuid points into
// v, so v must outlive it.
bool DecodeProfileElement(const unsigned char *v, size_t length, ProfileElement &out)
{
    if (!v || length < 24)
        return false;
    size_t n = v[21];
    // The bound 24 + n also covers the two length octets read next.
    if (n < 1 || 24 + n > length || v[22 + n - 1] != 0)
        return false;
    size_t m = v[22 + n] | static_cast<size_t>(v[23 + n]) << 8;
    if (m < 1 || 24 + n + m > length || v[24 + n + m - 1] != 0)
        return false;
    out.ifUuid = v;
    out.major = v[16] | static_cast<unsigned>(v[17]) << 8;
    out.minor = v[18] | static_cast<unsigned>(v[19]) << 8;
    out.priority = v[20];
    out.annotation = reinterpret_cast<const char *>(v + 22);
    out.member = reinterpret_cast<const char *>(v + 24 + n);
    return true;
}
