// Profile files may be edited by hand or planted: every text must give each key's value
// (or the default) without reading past the text, and a value found lies inside it.
// The input is the file; the first line names the section and key looked for, so the
// fuzzer can steer the look-ups too ("section|key").
#include "fuzz_workdir.h"
#include <web/profile.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string file = [] {
        const char *tmpl = fuzz_workdir("fuzz_profile").c_str();
        return std::string(tmpl) + "/profile.ini";
    }();
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string first = input.substr(0, input.find('\n'));
    std::string section = first.substr(0, first.find('|'));
    std::string key = first.find('|') == std::string::npos ? "String Binding" : first.substr(first.find('|') + 1);
    section = section.substr(0, section.find('\0'));
    key = key.substr(0, key.find('\0'));

    std::string text = input.substr(0, input.find('\0'));
    std::size_t start = 0, end = 0;
    if (LocateTag(text.c_str(), section.c_str(), key.c_str(), &start, &end) && (start > end || end > text.size()))
        std::abort();
    LocateString(key.c_str(), text.c_str());

    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    char value[64];
    GetPrivateProfileString(value, sizeof value, file.c_str(), section.c_str(), key.c_str(), "none");
    if (std::strlen(value) >= sizeof value)
        std::abort();
    return 0;
}
