// A loading program that runs the configuration scripts' commands from the command
// line, one process for a whole run as a script would have it:
//
//   cellconf_script COMMAND [ARGS...] [-- COMMAND [ARGS...]]...
//
//   init PROGRAM            init_dcedcf          term               term_dcedcf
//   check                   cfg_check_semaphore  pause              waits for a line on stdin
//   rm [-f] [-r] [-v] X     cfg_rm               rmdir [-f] [-v] X  cfg_rmdir
//   mkdir DIR               cfg_mkdir            rename SRC DST     cfg_rename
//   copy SRC DST            cfg_copy             chmod PATH OCTAL   cfg_chmod
//   link SRC DST [-s] [-f]  cfg_link             sleep SECONDS      cfg_sleep
//   kill PID [hard]         cfg_kill             host NAME|ADDRESS  cfg_host
//   defhostname             cfg_defhostname      pids NAME [full]   cfg_pids
//   propmode                cfg_isLocalRepInPropMode
//   prompt MSG ARG [echo]   cfg_prompt (a reply read without echo is not shown)
//   args-set D A | args-get D | args-delete D      cfgarg.dat
//   state-set C N | state-get C                    cfg.dat
//   rbuildpe                rbuildpe_engn        scrape             ScrapeDce
//   migrate [ADMIN]         MigrateDce (with ADMIN, the password is a line on stdin)
//   migrate-web             MigrateSkyhold
//
// Prints "<command>: rc=<n>" after each command; exits with the last non-zero result.
#include <cellconf/config_base.h>
#include <cellconf/migration.h>
#include <cellconf/records.h>
#include <cellconf/scrape_dce.h>
#include <cellconf/script_commands.h>
#include <cellconf/security_sites.h>
#include <cellconf/startup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

const char *At(const Args &a, size_t i) { return i < a.size() ? a[i].c_str() : ""; }

// The words after the command as the argument vector of a file command.
int Vector(int (*command)(int, char **), const char *name, const Args &a)
{
    std::vector<char *> argv{const_cast<char *>(name)};
    for (size_t i = 1; i < a.size(); ++i)
        argv.push_back(const_cast<char *>(a[i].c_str()));
    argv.push_back(nullptr);
    return command(static_cast<int>(argv.size() - 1), argv.data());
}

int Run(const Args &a)
{
    const std::string &c = a[0];
    if (c == "init")
        return init_dcedcf(At(a, 1));
    if (c == "term")
        return term_dcedcf();
    if (c == "check")
        return cfg_check_semaphore();
    if (c == "pause") {
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }
    if (c == "rm")
        return Vector(cfg_rm, "cfg_rm", a);
    if (c == "rmdir")
        return Vector(cfg_rmdir, "cfg_rmdir", a);
    if (c == "link")
        return Vector(cfg_link, "cfg_link", a);
    if (c == "mkdir")
        return cfg_mkdir(At(a, 1), 1);
    if (c == "rename")
        return cfg_rename(At(a, 1), At(a, 2), 1);
    if (c == "copy")
        return cfg_copy(At(a, 1), At(a, 2), 1);
    if (c == "chmod")
        return cfg_chmod(At(a, 1), static_cast<unsigned>(std::strtoul(At(a, 2), nullptr, 8)), 1);
    if (c == "sleep")
        return cfg_sleep(std::atoi(At(a, 1)));
    if (c == "kill")
        return cfg_kill(std::atoi(At(a, 1)), "", std::strcmp(At(a, 2), "hard") == 0, 1);
    if (c == "host" || c == "defhostname") {
        char out[256] = "";
        int rc = c == "host" ? cfg_host(At(a, 1), out) : cfg_defhostname(out);
        std::printf("%s\n", out);
        return rc;
    }
    if (c == "pids") {
        char *pids = nullptr;
        char count[16] = "";
        int rc = cfg_pids(At(a, 1), std::strcmp(At(a, 2), "full") == 0, &pids, count);
        std::printf("count %s: %s\n", count, pids ? pids : "");
        std::free(pids);
        return rc;
    }
    if (c == "propmode")
        return cfg_isLocalRepInPropMode();
    if (c == "prompt") {
        char reply[256];
        bool echo = std::strcmp(At(a, 3), "echo") == 0;
        int rc = cfg_prompt(std::atoi(At(a, 1)), At(a, 2), echo, reply, sizeof reply);
        if (echo)
            std::printf("reply: %s\n", reply);
        else
            std::printf("reply of %zu characters\n", std::strlen(reply));
        return rc;
    }
    if (c == "args-set")
        return cfg_add_daemon_args(At(a, 1), At(a, 2), 1);
    if (c == "args-delete")
        return cfg_delete_daemon_args(At(a, 1), 1);
    if (c == "args-get") {
        char *args = nullptr;
        int rc = cfg_get_daemon_args(At(a, 1), &args, 0);
        std::printf("%s: %s\n", At(a, 1), args ? args : "");
        FreeArgs(args);
        return rc;
    }
    if (c == "state-set")
        return cfg_set_comp_in_cfg_dat(At(a, 1), std::atoi(At(a, 2)), 1);
    if (c == "state-get") {
        int state = 0;
        int rc = cfg_get_comp_from_cfg_dat(At(a, 1), &state, 0);
        std::printf("%s: %d\n", At(a, 1), state);
        return rc;
    }
    if (c == "rbuildpe")
        return rbuildpe_engn();
    if (c == "scrape")
        return ScrapeDce();
    if (c == "migrate") {
        std::string password;
        if (a.size() > 1)
            std::getline(std::cin, password);
        int rc = MigrateDce(nullptr, a.size() > 1 ? At(a, 1) : nullptr, a.size() > 1 ? password.c_str() : nullptr);
        std::fill(password.begin(), password.end(), '\0');
        return rc;
    }
    if (c == "migrate-web")
        return MigrateSkyhold();
    std::fprintf(stderr, "cellconf_script: unknown command %s\n", c.c_str());
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cellconf_script COMMAND [ARGS...] [-- COMMAND [ARGS...]]...\n");
        return 2;
    }
    InitializeLoggingSimple("cellconf_script");
    int last = 0;
    Args words;
    for (int i = 1; i <= argc; ++i) {
        if (i < argc && std::strcmp(argv[i], "--") != 0) {
            words.emplace_back(argv[i]);
            continue;
        }
        if (words.empty())
            continue;
        int rc = Run(words);
        std::printf("%s: rc=%d\n", words[0].c_str(), rc);
        std::fflush(stdout);
        if (rc)
            last = rc;
        words.clear();
    }
    return last & 0xff ? last & 0xff : (last ? 1 : 0);
}
