// Attribute values byte by byte, for looking at what the directory holds.
#include <cds/cdsaux.h>

#include <cctype>

void DumpBytes(const void *bytes, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; ++i)
        // a control byte would act on the terminal: shown as '.'
        std::printf("0x%zx: 0x%x `%c'\n", i, p[i], std::isprint(p[i]) ? p[i] : '.');
}
