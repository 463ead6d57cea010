// dcecp -c command...
//
// The stand-in of the cell administration command for what the configuration runs:
//   registry modify -version {secd.dce.1.1}   raise the registry's version (needs a
//                                             current login: KRB5CCNAME or celllogon's)
//   registry show -attributes                 "{version <version>}"
// The registry's version is kept in <DCELOCAL>/var/security/rgy_version ("secd.dce.1.0.2"
// until raised). Errors are "Error: <text>" on standard error with exit status 1.
#include "cell_session.h"

#include <common/file_writer.h>
#include <dce/dce_error.h>
#include <dce/dce_paths.h>
#include <dce/sec_login.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char *const versions[] = {"secd.dce.1.0.2", "secd.dce.1.1"}; // oldest first

int error(const std::string &text)
{
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    return 1;
}

std::string version_file() { return std::string(dcelocal_path) + "/var/security/rgy_version"; }

int rank(const std::string &v)
{
    for (int i = 0; i < static_cast<int>(sizeof versions / sizeof versions[0]); ++i)
        if (v == versions[i])
            return i;
    return -1;
}

std::string current_version()
{
    std::ifstream in(version_file());
    std::string v;
    if (in && std::getline(in, v) && rank(v) >= 0)
        return v;
    return versions[0];
}

// A word of a command line as dcecp reads it: one pair of braces around it is dropped.
std::string unbraced(std::string w)
{
    if (w.size() >= 2 && w.front() == '{' && w.back() == '}')
        w = w.substr(1, w.size() - 2);
    return w;
}

int modify_version(const std::string &wanted)
{
    cell_session::adopt();
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    sec_login_get_current_context(&lc, &st);
    if (st != error_status_ok) {
        dce_error_string_t text;
        int ignored;
        dce_error_inq_text(st, text, &ignored);
        return error(std::string("No currently established network identity: ") + reinterpret_cast<char *>(text));
    }
    sec_login_release_context(&lc, &st);
    int want = rank(wanted), now = rank(current_version());
    if (want < 0)
        return error("Unknown registry version \"" + wanted + "\"");
    if (want < now)
        return error("The registry version cannot be lowered from \"" + current_version() + "\"");
    dcehost::FileWriteOptions opts;
    opts.mode = 0644;
    if (int err = dcehost::replace_file(version_file(), wanted + "\n", opts))
        return error("Cannot write " + version_file() + ": " + std::strerror(err));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], "-c") != 0) {
        std::fprintf(stderr, "usage: dcecp -c registry modify -version {version}\n"
                             "       dcecp -c registry show -attributes\n");
        return 2;
    }
    std::vector<std::string> w;
    for (int i = 2; i < argc; ++i)
        w.push_back(argv[i]);
    if (w.size() == 4 && w[0] == "registry" && w[1] == "modify" && w[2] == "-version")
        return modify_version(unbraced(w[3]));
    if (w.size() == 3 && w[0] == "registry" && w[1] == "show" && w[2] == "-attributes") {
        std::printf("{version %s}\n", current_version().c_str());
        return 0;
    }
    std::string all;
    for (auto &s : w)
        all += (all.empty() ? "" : " ") + s;
    return error("Unrecognized command \"" + all +
                 "\" (the stand-in knows registry modify -version and registry show -attributes)");
}
