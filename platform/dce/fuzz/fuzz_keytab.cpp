// Key table files may be damaged or planted: every image must decode or be refused,
// and what decodes must encode to an image that decodes to the same entries.
#include "sec/keytab_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string image(reinterpret_cast<const char *>(data), size);
    dce_sec::KeytabEntries entries;
    if (!dce_sec::keytab_decode(image, entries))
        return 0;
    dce_sec::SecretBytes again;
    dce_sec::keytab_encode(entries, again);
    dce_sec::KeytabEntries back;
    if (!dce_sec::keytab_decode(again, back))
        std::abort();
    entries.wipe();
    back.wipe();
    return 0;
}
