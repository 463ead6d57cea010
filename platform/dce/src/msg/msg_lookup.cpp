// Lookup of message texts: the registered tables and the installed catalogues.
#include "msg_lookup.h"

#include <dce/dce_msg.h>

#include <nl_types.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

namespace dce_msg {
namespace {

// Function-local statics: libraries that do not link libdce register their
// tables from their own constructors, whatever order the loader runs them in.
struct Registry {
    std::mutex lock;
    std::unordered_map<unsigned32, std::string> defaults;
    // catalogue names given for families (code >> 12)
    std::unordered_map<unsigned32, std::string> catalogueNames;
    // open catalogues by name and NLSPATH at the time of opening
    std::map<std::string, nl_catd> catalogues;
};

Registry &registry()
{
    static Registry *r = new Registry; // never destroyed: used from other destructors
    return *r;
}

std::optional<std::string> from_catalogue(unsigned32 code)
{
    char name[256];
    dce_msg_cat_name(code, name, sizeof name);
    const char *nlspath = std::getenv("NLSPATH");
    std::string key = std::string(name) + '\n' + (nlspath ? nlspath : "");
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.catalogues.find(key);
    if (it == r.catalogues.end()) {
        nl_catd cd = catopen(name, NL_CAT_LOCALE);
        if (cd == (nl_catd)-1)
            return std::nullopt; // not cached: a catalogue installed later is found
        it = r.catalogues.emplace(key, cd).first;
    }
    static const char missing[] = "";
    const char *text = catgets(it->second, 1, dce_msg_cat_number(code), missing);
    if (text == missing || text == nullptr)
        return std::nullopt;
    return std::string(text);
}

} // namespace

std::optional<std::string> conversions(const std::string &f)
{
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        size_t j = i + 1;
        if (j < f.size() && f[j] == '%') {
            i = j;
            continue;
        }
        while (j < f.size() && std::string_view("-+ #0").find(f[j]) != std::string_view::npos)
            ++j;
        while (j < f.size() && ((f[j] >= '0' && f[j] <= '9') || f[j] == '.'))
            ++j;
        std::string len;
        while (j < f.size() && (f[j] == 'l' || f[j] == 'h'))
            len += f[j++];
        if (j >= f.size() || len.size() > 2)
            return std::nullopt;
        char c = f[j];
        if (std::string_view("sdiuxXoc").find(c) == std::string_view::npos)
            return std::nullopt; // no %n, no positional or width-from-argument forms
        if (c == 's' && !len.empty())
            return std::nullopt;
        out += '%';
        out += len;
        out += (c == 'i') ? 'd' : c;
        i = j;
    }
    return out;
}

std::optional<std::string> lookup_default(unsigned32 code)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.defaults.find(code);
    if (it == r.defaults.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> lookup(unsigned32 code)
{
    auto def = lookup_default(code);
    auto cat = from_catalogue(code);
    if (!cat)
        return def;
    // a catalogue text is used as a format for the caller's arguments: it must
    // ask for the same arguments as the built-in text, or it is not used
    auto cat_conv = conversions(*cat);
    if (!cat_conv)
        return def;
    if (def) {
        auto def_conv = conversions(*def);
        if (!def_conv || *def_conv != *cat_conv)
            return def;
    }
    return cat;
}

void define_catalogue(unsigned32 family, const std::string &name)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.catalogueNames[family] = name;
}

std::string catalogue_of(unsigned32 family)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.catalogueNames.find(family);
    return it == r.catalogueNames.end() ? std::string() : it->second;
}

void define(const dce_msg_table_t *table, unsigned32 count)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (unsigned32 i = 0; i < count; ++i)
        r.defaults[table[i].message] = table[i].text ? table[i].text : "";
}

} // namespace dce_msg
