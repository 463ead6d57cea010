// One stored profile element (a value of RPC_Profile), as the name service writes it:
//   0..15   interface UUID (the name service's UUID form)
//   16..19  major and minor version, 16 bits each, least significant octet first
//   20      priority
//   21      n: length of the annotation with its terminating zero
//   22..    the annotation and its zero
//   22+n    length of the member name with its zero (16 bits, least significant first)
//   24+n..  the member name and its zero
#pragma once

#include <cstddef>
#include <string>

struct ProfileElement {
    const unsigned char *ifUuid; // 16 octets inside the value
    unsigned major, minor, priority;
    std::string annotation, member;
};

/* False when the value is cut short, a length runs past its end or a text lacks its zero. */
bool DecodeProfileElement(const unsigned char *value, size_t length, ProfileElement &out);
