// Scanners of host files from older installations; the library itself calls none.
#include "cellconf/system_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Reads old text configuration files line by line and takes single facts from them. GetLine cuts a
// piece out of the first line that holds a key, and Continue_TCP_Compare looks for an address
// among interface commands; a file that cannot be opened counts as no match in both. Found text
// goes back through new_text as a new[] array, which the receiver must release with delete[].
char *new_text(const std::string &s)
{
    char *out = new char[s.size() + 1];
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

} // namespace

char *GetLine(const char *path, const char *key)
{
    std::ifstream in(path ? path : "");
    std::string line;
    size_t key_len = key ? std::strlen(key) : 0;
    while (key_len && std::getline(in, line)) {
        size_t at = line.find(key);
        if (at == std::string::npos || line.compare(0, 3, "REM") == 0)
            continue;
        // from the drive letter before the nearest ':' to the end of the key
        size_t colon = line.rfind(':', at);
        // For the line "SET P=C:\opt\dce\bin" and the key "dce", the colon is at 7 and the key at
        // 13, so the cut runs from 6 for 10 characters: "C:\opt\dce". Without a colon before the
        // key it starts at the beginning of the line.
        size_t from = colon == std::string::npos || colon == 0 ? 0 : colon - 1;
        return new_text(line.substr(from, at + key_len - from));
    }
    return new_text("");
}

int Continue_TCP_Compare(const char *path, const char *address)
{
    std::ifstream in(path ? path : "");
    if (!in || !address)
        return 0;
    std::string table[32];
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        std::string text = line.substr(start);
        if (text.find("ifconfig") == std::string::npos || text.compare(0, 3, "rem") == 0)
            continue;
        size_t lan = text.find("lan");
        if (lan == std::string::npos)
            continue;
        long n = std::strtol(text.c_str() + lan + 3, nullptr, 10);
        // the word after the interface name is its address
        size_t name_end = text.find_first_of(" \t", lan);
        if (name_end == std::string::npos)
            continue;
        size_t word = text.find_first_not_of(" \t", name_end);
        if (word == std::string::npos || n < 0 || n > 31)
            continue;
        std::string value = text.substr(word, text.find_first_of(" \t", word) - word);
        // A later line for the same interface number replaces the earlier one, so only the final
        // setting is compared. "lan" without digits counts as number 0.
        table[n] = value.substr(0, 15);
    }
    for (const std::string &entry : table)
        if (!entry.empty() && entry == address)
            return 1;
    return 0;
}

int Compare_TCPIP_ID(const char *) { return 1; }
