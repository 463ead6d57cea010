// errtext: the text of a DCE status code given as an argument or on standard input.
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <dce/dce_error.h>
#include <dce/dce_msg.h>

namespace {

constexpr unsigned32 kBanner = 0x173caf9d;
constexpr unsigned32 kPrompt = 0x173caf9e;
constexpr unsigned32 kOutOfRange = 0x173caf9f;
constexpr unsigned32 kNotANumber = 0x173cafa0;
constexpr unsigned32 kUsage = 0x173cafa1;
constexpr unsigned32 kUsageCode = 0x173cafa2;

// Defaults for the catalogue texts; an installed catalogue takes precedence.
const dce_msg_table_t kTexts[] = {
    {kBanner, "DCE status code to text\n"},
    {kPrompt, "Status code: "},
    {kOutOfRange, "\nThe number is out of range for a status code.\n"},
    {kNotANumber, "\nThe status code is not a number.\n"},
    {kUsage, "Usage: %s [<status-code>]\n"},
    {kUsageCode, "  <status-code> : decimal, 0x hexadecimal or 0 octal; read from standard input when absent\n"},
};

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    unsigned32 st = 0;
    dce_msg_define_msg_table(kTexts, sizeof kTexts / sizeof *kTexts, &st);
    dce_printf(kBanner);

    // The whole text is kept, however long: a cut number would name another code.
    std::string text;
    if (argc > 1) {
        text = argv[1];
    } else {
        dce_printf(kPrompt);
        std::fflush(stdout);
        if (!std::getline(std::cin, text))
            text.clear();
    }

    // strtoul's rule at the 32 bits of a status code: a magnitude beyond 32 bits is out
    // of range, and a minus sign negates modulo 2^32 ("-1" is 0xffffffff).
    errno = 0;
    char *end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    const char *sign = text.c_str() + std::strspn(text.c_str(), " \t\n\v\f\r");
    bool negative = *sign == '-' && end != text.c_str();
    unsigned long magnitude = negative ? 0UL - value : value;
    bool out_of_range = errno == ERANGE || magnitude > UINT32_MAX;
    if (negative && !out_of_range)
        value = static_cast<unsigned32>(0U - static_cast<unsigned32>(magnitude));
    if (out_of_range || *end != '\0') {
        dce_printf(out_of_range ? kOutOfRange : kNotANumber);
        dce_printf(kUsage, argv[0]);
        dce_printf(kUsageCode);
    } else {
        unsigned char message[1024] = {};
        int ignored = 0;
        dce_error_inq_text(value, message, &ignored);
        std::printf("\n%d (0x%x) - %s\n", static_cast<int>(static_cast<unsigned32>(value)),
                    static_cast<unsigned>(value), reinterpret_cast<char *>(message));
    }
    std::printf("\n\n");
    return 0;
}
