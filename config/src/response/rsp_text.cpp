#include "rsp_text.h"

#include <cstring>

#include "cellconf/strutil.h"

char *rspDup(const char *text) { return Strdup(text); }

void rspReplace(char *&field, const char *text)
{
    char *copy = Strdup(text);
    delete[] field;
    field = copy;
}

void rspFree(char *&field)
{
    delete[] field;
    field = nullptr;
}

void rspFreeSecret(char *&field)
{
    if (field != nullptr)
        explicit_bzero(field, std::strlen(field));
    rspFree(field);
}

std::string rspLower(const char *text)
{
    std::string out = text != nullptr ? text : "";
    bool ascii = true;
    for (char &c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // keywords and values are nearly always ASCII; anything else goes through the
    // locale's wide-character classes
    if (!ascii) {
        out = text;
        mbs_wcstolwr(out.data());
        out.resize(std::strlen(out.c_str()));
    }
    return out;
}
