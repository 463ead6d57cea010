// The directory: a file of entries, searched by distinguished name.
#include "et_internal.h"

#include <fstream>

namespace et {

namespace {

// Finds one entry in a text directory file by its distinguished name, reading the file afresh for
// each lookup. An entry opens with a dn line, continues with "name: value" lines and ends at an
// empty line or the end of the file. ETDirectorySearch narrows the attributes found and appends
// the result to the calling thread's list 0, while ETValidateRecipients uses directory_entry
// directly to find certificates.
std::string trim_field(const std::string &s)
{
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    // For " a b\r" the bounds are 1 and 3, giving length 3 and "a b". Removing the carriage return
    // lets blank lines in files with Windows line ends close an entry.
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Repeated names are gathered under one attribute, in the order they first appear, so two "mail"
// lines become one attribute with two values.
void add_value(std::vector<Attribute> *attributes, const std::string &name, const std::string &value)
{
    for (auto &a : *attributes)
        if (a.first == name) {
            a.second.push_back(value);
            return;
        }
    attributes->push_back({name, {value}});
}

} // namespace

ETResult directory_entry(const std::string &file, const std::string &dn, std::vector<Attribute> *attributes)
{
    std::ifstream in(file);
    if (!in)
        return ET_E_NO_DIRECTORY;
    std::string line;
    bool in_entry = false, found = false;
    while (std::getline(in, line)) {
        line = trim_field(line);
        if (line.empty() || line[0] == '#') {
            // An empty line ends the search once the entry was found, else it makes the next line
            // start a new entry. Comment lines do neither, so they may stand inside an entry.
            if (line.empty() && found)
                return ET_OK;
            if (line.empty())
                in_entry = false;
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Splitting at the first colon leaves later colons in the value.
        std::string name = trim_field(line.substr(0, colon)), value = trim_field(line.substr(colon + 1));
        // Only the first line of an entry is tested for the name, so dn must come first.
        if (!in_entry) {
            in_entry = true;
            found = name == "dn" && same_name(value, dn);
            continue;
        }
        if (found)
            add_value(attributes, name, value);
    }
    return found ? ET_OK : ET_E_NAME_NOT_FOUND;
}

} // namespace et

extern "C" {

ETResult ETDirectorySearch(ETLoginContext login, const char *filter, const char *base, const char *const *attributes,
                           int, int)
{
    if (login == nullptr || filter == nullptr || base == nullptr)
        return ET_E_NULL_POINTER;
    if (std::string(filter) != "objectclass=*")
        return ET_E_BAD_VALUE;
    const et::Profile &p = *login->profile;
    if (p.settings.directory.empty())
        return ET_E_NO_DIRECTORY;
    std::vector<et::Attribute> all, wanted;
    ETResult r = et::directory_entry(p.settings.directory, base, &all);
    if (r != ET_OK)
        return r;
    // A null array selects every attribute; otherwise it must end with a null pointer, and names
    // match with exact case. An attribute that is asked for but absent is simply left out.
    for (auto &a : all) {
        bool want = attributes == nullptr;
        for (int i = 0; !want && attributes[i] != nullptr; ++i)
            want = a.first == attributes[i];
        if (want)
            wanted.push_back(a);
    }
    std::lock_guard<std::mutex> g(login->lock);
    // Results add up over repeated searches until ETResetNameList clears the list.
    login->mine().lists[0].push_back(et::Name{base, {}, std::move(wanted), 0});
    return ET_OK;
}

ETResult ETDisconnectDirectory(ETLoginContext login) { return login != nullptr ? ET_OK : ET_E_NULL_POINTER; }

} // extern "C"
