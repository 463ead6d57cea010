// A user's .entrustrc and entrust.ini are theirs to write, and root's login reads them:
// whatever they hold, the profile found is the user's own profile file (its last
// component is "<user>.epf") and the settings file found is an entrust.ini.
// Input: the user's name on the first line, then .entrustrc, then after a line "--" the
// entrust.ini of the home directory; "~" in .entrustrc stands for the home directory.
#include "fuzz_workdir.h"

#include <pkc/pkinit_cms.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *home = nullptr;

void write_file(const char *name, const std::string &text)
{
    std::FILE *f = std::fopen(name, "we");
    if (f == nullptr)
        std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    home = fuzz_workdir("fuzz_site_files").c_str();
    if (::setenv("HOME", home, 1) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t nl = input.find('\n');
    std::string user = input.substr(0, nl);
    user = user.substr(0, user.find('\0'));
    std::string rest = nl == std::string::npos ? "" : input.substr(nl + 1);
    std::size_t split = rest.find("\n--\n");
    std::string rc = rest.substr(0, split);
    for (std::size_t at = rc.find('~'); at != std::string::npos; at = rc.find('~', at + std::strlen(home)))
        rc.replace(at, 1, home);
    const std::string dir = home;
    write_file((dir + "/.entrustrc").c_str(), rc);
    if (split == std::string::npos)
        ::unlink((dir + "/entrust.ini").c_str());
    else
        write_file((dir + "/entrust.ini").c_str(), rest.substr(split + 4));

    char *ini = nullptr, *profile = nullptr;
    if (pkinit_cms_get_user_data(user.c_str(), &ini, &profile) == 0) {
        std::string p = profile, i = ini;
        if (p != user + ".epf" && !ends_with(p, "/" + user + ".epf"))
            std::abort();
        if (!ends_with(i, "/entrust.ini"))
            std::abort();
        std::free(ini);
        std::free(profile);
    } else if (ini != nullptr || profile != nullptr) {
        std::abort();
    }
    return 0;
}
