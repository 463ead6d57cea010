// The site's .pkc_data and a user's .entrustrc and entrust.ini.
#include "certlogin.h"

#include "../common/pkc_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// Paths and the password for a login are gathered here from small text files and returned as heap
// strings that the caller frees. pkinit_cms_get_secd_data takes three lines in fixed order from
// the site's file. pkinit_cms_get_user_data finds the home directory, reads .entrustrc through
// next_pair, and turns to the ini file named there only if no profile was found. Both set their
// outputs to null once the arguments pass, and a later failure leaves them null.
std::string rtrim(std::string s, const char *chars)
{
    std::size_t e = s.find_last_not_of(chars);
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// One "key=value" line of at most 255 characters: the key with leading blanks
// skipped, the value with leading blanks skipped. False at the end of the file.
bool next_pair(std::FILE *f, std::string *key, std::string *value)
{
    char buf[256];
    if (std::fgets(buf, sizeof buf, f) == nullptr)
        return false;
    std::size_t len = std::strlen(buf);
    // No newline means an overlong line or a last line without one. The rest is discarded so that
    // it is not taken for a new line: of 300 characters, 255 are kept and 45 dropped.
    if (len > 0 && buf[len - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    std::string line = rtrim(buf, " \t\r\n");
    std::size_t eq = line.find('=');
    // A line without '=' gives an empty pair but still returns true, since false would end the
    // caller's loop.
    if (eq == std::string::npos) {
        key->clear();
        value->clear();
        return true;
    }
    // "  ENTRUSTDIR= /opt/x/ " gives the key "ENTRUSTDIR" and the value "/opt/x/". Blanks between
    // key and '=' stay in the key, and a line starting with '=' has an empty key.
    std::size_t k = line.find_first_not_of(" \t");
    *key = k < eq ? line.substr(k, eq - k) : std::string();
    std::size_t v = line.find_first_not_of(" \t", eq + 1);
    *value = v == std::string::npos ? std::string() : line.substr(v);
    return true;
}

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// A path without a slash is its own last component; one ending in a slash has an empty one.
std::string last_component(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

extern "C" {

error_status_t _pkinit_cms_home_path_init(char **home)
{
    if (home == nullptr)
        return pkc_s_bad_param;
    *home = nullptr;
    // read at every call: the process's environment may change between callers
    const char *env = secure_getenv("HOME");
    if (env == nullptr)
        return pkc_s_no_home;
    *home = ::strdup(env);
    return *home == nullptr ? pkc_s_no_memory : 0;
}

// Unlike HOME, the variable is read once, so later changes to the environment are not seen. Each
// caller gets its own copy to free.
error_status_t _pkinit_cms_ini_path_init(char **windir)
{
    static std::once_flag once;
    static const char *taken = nullptr; // the process's copy; null when unset
    if (windir == nullptr)
        return pkc_s_bad_param;
    *windir = nullptr;
    std::call_once(once, [] {
        if (const char *env = secure_getenv("windir"))
            taken = ::strdup(env);
    });
    if (taken == nullptr)
        return pkc_s_no_windir;
    *windir = ::strdup(taken);
    return *windir == nullptr ? pkc_s_no_memory : 0;
}

error_status_t pkinit_cms_get_secd_data(char **ini_path, char **profile_path, char **password)
{
    if (ini_path == nullptr || profile_path == nullptr || password == nullptr)
        return pkc_s_bad_param;
    *ini_path = *profile_path = *password = nullptr;
    std::FILE *f = pkc::open_pkc_data(pkc::pkc_data_path());
    if (f == nullptr)
        return pkc_s_pkc_data_open;
    char **lines[3] = {ini_path, profile_path, password};
    error_status_t st = 0;
    // The order of the array is the order of the lines in the file. Reading stops at the first
    // line that fails, and the pointers after it are still null.
    for (auto *line : lines) {
        int r = pkc::read_line(f, line);
        if (r != pkc::line_ok) {
            st = r == pkc::line_read_error  ? pkc_s_pkc_data_read
                 : r == pkc::line_no_memory ? pkc_s_no_memory
                                            : pkc_s_pkc_data_missing;
            break;
        }
    }
    std::fclose(f);
    if (st != 0) {
        // Lines read before the failure are released, so the caller gets all three or none. The
        // password goes through free_secret instead of plain free.
        std::free(*ini_path);
        std::free(*profile_path);
        pkc::free_secret(*password);
        *ini_path = *profile_path = *password = nullptr;
    }
    return st;
}

error_status_t pkinit_cms_get_user_data(const char *user, char **ini_path, char **profile_path)
{
    // the user's name becomes a file name: one component, nothing that leaves the directory
    if (user == nullptr || user[0] == '\0' || std::strchr(user, '/') != nullptr || std::strcmp(user, ".") == 0 ||
        std::strcmp(user, "..") == 0 || ini_path == nullptr || profile_path == nullptr)
        return pkc_s_bad_param;
    *ini_path = *profile_path = nullptr;
    const std::string profile_name = std::string(user) + ".epf";

    char *home_copy = nullptr;
    if (error_status_t st = _pkinit_cms_home_path_init(&home_copy); st != 0)
        return st;
    const std::string home = home_copy;
    std::free(home_copy);
    std::FILE *rc = std::fopen((home + "/.entrustrc").c_str(), "re");
    if (rc == nullptr)
        return pkc_s_rc_open;
    std::string profile, ini, key, value;
    error_status_t st = 0;
    // The first acceptable value of each kind wins, and reading stops once both are known.
    while ((profile.empty() || ini.empty()) && next_pair(rc, &key, &value)) {
        // An entry counts only if its file name is the user's: for user1,
        // LASTPROFILE1=/p/user2.epf is passed over and LASTPROFILE2=/p/user1.epf is taken.
        if (starts_with(key, "LASTPROFILE") && profile.empty()) {
            if (last_component(value) == profile_name)
                profile = value;
        } else if (starts_with(key, "ENTRUSTDIR") && ini.empty()) {
            // Trailing slashes are cut before one is added, so "/opt/x/" and "/opt/x" both give
            // "/opt/x/entrust.ini". If that file is missing the search ends with an error; later
            // ENTRUSTDIR lines are not tried.
            ini = rtrim(value, "/") + "/" + "entrust.ini";
            if (!exists(ini)) {
                st = pkc_s_ini_open;
                break;
            }
        }
    }
    std::fclose(rc);
    if (st == 0 && ini.empty())
        st = pkc_s_ini_open;
    // With no matching entry, the profile is looked for in the ini file's DefaultProfileLocation,
    // then assumed to be in the home directory.
    if (st == 0 && profile.empty()) {
        std::FILE *f = std::fopen(ini.c_str(), "re");
        if (f == nullptr)
            st = pkc_s_ini_open;
        else {
            while (next_pair(f, &key, &value))
                if (key == "DefaultProfileLocation") {
                    profile = rtrim(value, "/") + "/" + profile_name;
                    break;
                }
            std::fclose(f);
            if (profile.empty())
                profile = home + "/" + profile_name;
        }
    }
    if (st == 0) {
        *ini_path = ::strdup(ini.c_str());
        *profile_path = ::strdup(profile.c_str());
        // One copy may have succeeded; the clean-up below frees it, so the caller never gets half
        // a pair.
        if (*ini_path == nullptr || *profile_path == nullptr)
            st = pkc_s_no_memory;
    }
    if (st != 0) {
        std::free(*ini_path);
        std::free(*profile_path);
        *ini_path = *profile_path = nullptr;
    }
    return st;
}

} // extern "C"
