// Owned texts of the response-file classes: copies, replacement, lower-case keys and printable forms.
#include "rsp_text.h"
#include "cellconf/rsp_element.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "cellconf/strutil.h"

char *rspDup(const char *text) { return Strdup(text); }

// The copy is made before the old text is freed, so `text` may point into `field` itself. A null
// `text` leaves the field null.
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
    // The wipe needs the terminator to find its length, so it runs before the free. explicit_bzero
    // is used because a plain memset ahead of a free may be optimised away.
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
        // The loop may already have changed letters ahead of the first high byte, so the work
        // starts again from the input. `text` cannot be null here, since a null gives an empty
        // string with no high byte.
        out = text;
        mbs_wcstolwr(out.data());
        // The conversion works in the string's own buffer and may shorten the text, so the length
        // is cut back to the new terminator.
        out.resize(std::strlen(out.c_str()));
    }
    return out;
}

namespace {

// Texts made from keywords, kept for the life of the process (the set of keywords is fixed).
const char *keepText(std::string text)
{
    static std::mutex lock;
    // The map is never deleted, so the pointers handed out stay valid even while static objects
    // are destroyed. Its keys are views into the owned strings, whose addresses do not change when
    // the map rehashes.
    static auto *kept = new std::unordered_map<std::string_view, std::unique_ptr<std::string>>();
    std::lock_guard<std::mutex> hold(lock);
    auto found = kept->find(text);
    if (found != kept->end())
        return found->second->c_str();
    auto owned = std::make_unique<std::string>(std::move(text));
    const char *result = owned->c_str();
    kept->emplace(std::string_view(*owned), std::move(owned));
    return result;
}

} // namespace

const char *rspKeyLower(const char *keyword)
{
    if (keyword == nullptr)
        return "";
    // A keyword without capitals or high bytes comes back as the caller's own pointer, so it must
    // live as long as the result is used. "Name" gives a kept "name", while "name" gives itself.
    for (const char *p = keyword; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || c >= 0x80)
            return keepText(rspLower(keyword));
    }
    return keyword;
}

const char *rspKeyLine(const char *name, const char *open)
{
    return keepText(std::string(name != nullptr ? name : "") + "=" + (open != nullptr ? open : ""));
}

const char *rspKeep(const char *text) { return text != nullptr ? keepText(text) : nullptr; }

std::string rspPrintable(const std::string &text)
{
    std::string out = text.substr(0, 200);
    for (char &c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (u < 0x20 && c != '\t'))
            c = '?';
    }
    return out;
}

bool rspIsLocaleText(const std::string &text)
{
    if (MB_CUR_MAX == 1)
        return true; // every byte is a character
    std::mbstate_t state{};
    const char *p = text.c_str();
    // With no destination the call only checks and counts, and an invalid sequence yields -1.
    return std::mbsrtowcs(nullptr, &p, 0, &state) != static_cast<size_t>(-1);
}

bool rspCarriesValue(const char *text)
{
    if (text == nullptr || *text == '\0')
        return true;
    size_t n = std::strlen(text);
    auto leading = [](char c) { return c == ' ' || c == '\t' || c == '='; };
    auto trailing = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    // The empty text has returned above, so `text[n - 1]` exists. "a b" passes, while " a", "=a"
    // and "a " do not.
    if (std::strchr(text, '\n') != nullptr || leading(text[0]) || trailing(text[n - 1]))
        return false;
    if (std::strcmp(text, "(") == 0)
        return false;
    return rspIsLocaleText(text);
}

bool rspHasText(const CStringElement *e) { return e->text != nullptr && e->text[0] != '\0'; }
