// skyhold_addkrb: the CGI wrapper. Installed setuid root; the web server runs it through
// "send-cgi" for CGI requests of logged-in users. It takes the user's DCE login over from
// its environment, becomes the user (or the server's user), and execs the real program.
//
// It serves only the web server's user, never makes anyone root, sets the groups and
// every user and group id it changes, and hands the program an environment built from a
// fixed list of CGI variables. Whatever it refuses it refuses without running anything,
// with a line on standard error (the server's error log) and exit status 0.
#include "addkrb_policy.h"

#include <dce/sec_login.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

#ifndef SKYHOLD_WEB_SERVER_USER
#error "SKYHOLD_WEB_SERVER_USER names the web server's user"
#endif

namespace {

[[noreturn]] void refuse(const char *why, const char *detail = "")
{
    std::fprintf(stderr, "skyhold_addkrb: %s%s\n", why, detail);
    std::exit(0);
}

std::string value_of(const std::vector<std::string> &env, const char *name)
{
    std::string prefix = std::string(name) + "=";
    for (const std::string &e : env)
        if (e.compare(0, prefix.size(), prefix) == 0)
            return e.substr(prefix.size());
    return {};
}

bool has(const std::vector<std::string> &env, const char *name)
{
    std::string prefix = std::string(name) + "=";
    for (const std::string &e : env)
        if (e.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Becomes uid/gid for good: groups, then real, effective and saved ids; root must be gone.
bool become(const char *name, uid_t uid, gid_t gid)
{
    if (initgroups(name, gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return false;
    return uid != 0 && setuid(0) != 0 && geteuid() == uid;
}

} // namespace

int main(int argc, char **argv)
{
    // only the web server's user may ask
    struct passwd *server = getpwnam(SKYHOLD_WEB_SERVER_USER);
    if (!server || server->pw_uid == 0 || getuid() != server->pw_uid)
        refuse("not called by the web server's user ", SKYHOLD_WEB_SERVER_USER);
    uid_t server_uid = server->pw_uid;
    gid_t server_gid = server->pw_gid;
    std::string server_name = server->pw_name;

    // the program's environment, from the list; nothing else of the caller's is kept
    std::vector<std::string> caller_env;
    for (char **e = environ; e && *e; ++e)
        caller_env.emplace_back(*e);
    std::vector<std::string> env = addkrb::allowed_environment(caller_env);
    std::string cred = value_of(caller_env, "HTTP_KESTRA_CONTEXT_CRED");
    std::string genid = value_of(caller_env, "HTTP_KESTRA_CONTEXT_GENID");
    bool have_context = has(caller_env, "HTTP_KESTRA_CONTEXT_CRED") && has(caller_env, "HTTP_KESTRA_CONTEXT_GENID");
    std::string program = value_of(caller_env, "HTTP_KESTRA_CGIPATH");
    bool named_user = has(caller_env, "HTTP_KESTRA_USER_NAME");
    std::string user = value_of(caller_env, "HTTP_KESTRA_USER_NAME");
    for (std::string &e : caller_env)
        explicit_bzero(e.data(), e.size());
    clearenv();
    for (std::string &e : env)
        if (e.compare(0, 5, "LANG=") == 0 || e.compare(0, 3, "LC_") == 0)
            putenv(e.data());
    std::setlocale(LC_ALL, "");

    if (!have_context)
        refuse("no login context");
    // the import buffer: credential name, NUL, generation id, NUL, NUL
    std::vector<idl_byte> buffer(cred.size() + genid.size() + 3, 0);
    std::memcpy(buffer.data(), cred.data(), cred.size());
    std::memcpy(buffer.data() + cred.size() + 1, genid.data(), genid.size());
    // The import proves the login against the cell store, which belongs to the server's
    // user (websessd's logins are made as that user); root reads no store another user
    // wrote, so the import runs with the server's user's effective ids.
    gid_t own_egid = getegid();
    if (setegid(server_gid) != 0 || seteuid(server_uid) != 0)
        refuse("cannot take the server's user's ids to read the login");
    error_status_t st;
    sec_login_import_set_ctx_np(static_cast<unsigned32>(buffer.size()), buffer.data(), &st);
    explicit_bzero(buffer.data(), buffer.size());
    if (seteuid(0) != 0 || setegid(own_egid) != 0)
        refuse("cannot regain privileges after reading the login");
    if (st != error_status_ok)
        refuse("the login context cannot be imported");
    // the program holds the login through KRB5CCNAME, never through these
    addkrb::set(env, "HTTP_KESTRA_CONTEXT_CRED", "");
    addkrb::set(env, "HTTP_KESTRA_CONTEXT_GENID", "");
    if (const char *cc = getenv("KRB5CCNAME"))
        addkrb::set(env, "KRB5CCNAME", cc);

    if (named_user) {
        struct passwd *pw = getpwnam(user.c_str());
        if (pw && pw->pw_uid == 0)
            refuse("will not run a program as root for ", user.c_str());
        if (!pw || !become(pw->pw_name, pw->pw_uid, pw->pw_gid)) {
            if (!become(server_name.c_str(), server_uid, server_gid))
                refuse("cannot give up privileges");
        } else {
            addkrb::set(env, "USER", pw->pw_name);
            addkrb::set(env, "LOGNAME", pw->pw_name);
            addkrb::set(env, "HOME", pw->pw_dir);
        }
    } else if (!become(server_name.c_str(), server_uid, server_gid)) {
        refuse("cannot give up privileges");
    }

    if (program.empty())
        refuse("no program named");
    std::string dir = program.substr(0, program.rfind('/'));
    if (chdir(dir.empty() ? "/" : dir.c_str()) != 0)
        refuse("cannot change to the directory of ", program.c_str());
    std::vector<char *> args;
    args.push_back(program.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(program.c_str(), args.data(), envp.data());
    refuse("cannot run ", program.c_str());
}
