// skyhold_addkrb: the CGI wrapper. Installed setuid root; the web server runs it through
// "send-cgi" for CGI requests of logged-in users. It takes the user's DCE login over from
// its environment, becomes the login's own user (or the server's user), and execs the
// real program.
//
// It serves only the web server's user and does one of two things (kModes): with a user
// name it runs the program as the local account of the login's principal, read from the
// imported login itself and never from the name; without one, as the server's user. It
// never makes anyone root or a system account, runs only programs inside a CGI directory
// (kept in a setting only root can change) that nobody but root or the target user can
// change, reached from "/" through directories only root can change, and starts them from
// the descriptors it checked; it sets the groups and every user and group id it changes,
// and hands the program an environment built from a fixed list of CGI variables. Whatever it refuses it refuses without running anything, with a
// line on standard error (the server's error log) and exit status 0.
#include "addkrb_dirs.h"
#include "addkrb_policy.h"
#include "addkrb_program.h"

#include <dce/sec_login.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

#ifndef SKYHOLD_WEB_SERVER_USER
#error "SKYHOLD_WEB_SERVER_USER names the web server's user"
#endif
#ifndef SKYHOLD_CGI_DIR
#error "SKYHOLD_CGI_DIR names the directory of the programs the wrapper may run without a setting"
#endif
#ifndef SKYHOLD_CGI_DIRS_FILE
#error "SKYHOLD_CGI_DIRS_FILE names the installation's setting of the CGI directories"
#endif
#ifndef SKYHOLD_MIN_UID
#error "SKYHOLD_MIN_UID is the lowest user id the wrapper switches to for a login"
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

// The local name of the imported login's principal; empty when it cannot be read.
std::string login_principal()
{
    sec_login_handle_t ctx = nullptr;
    error_status_t st;
    sec_login_get_current_context(&ctx, &st);
    if (st != error_status_ok)
        return {};
    std::string name;
    sec_login_net_info_t info;
    sec_login_inquire_net_info(ctx, &info, &st);
    if (st == error_status_ok || st == sec_login_s_not_certified) {
        if (info.pac.principal.name)
            name = reinterpret_cast<const char *>(info.pac.principal.name);
        sec_login_free_net_info(&info);
    }
    sec_login_release_context(&ctx, &st);
    return name;
}

// What the wrapper may be asked, and nothing else: whose program runs is decided by
// whether the plug-in named a user, never by what the name says.
enum class Mode { login_user, server_user };
struct ModeRow {
    bool user_named;
    Mode mode;
};
constexpr ModeRow kModes[] = {{true, Mode::login_user}, {false, Mode::server_user}};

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

// Starts the checked program from its descriptor: what runs is what was checked, whatever
// its name means by now. The kernel hands a script's interpreter /dev/fd/N to read the
// script by, which a descriptor closed on exec no longer is (ENOENT): a script gets it
// left open.
void exec_checked(int fd, char **argv, char **envp)
{
    ::execveat(fd, "", argv, envp, AT_EMPTY_PATH);
    if (errno == ENOENT && ::fcntl(fd, F_SETFD, 0) == 0)
        ::execveat(fd, "", argv, envp, AT_EMPTY_PATH);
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
    // one name twice: a client's header may pose as the plug-in's
    std::string twice = addkrb::duplicated_name(caller_env);
    if (!twice.empty())
        refuse("the environment holds this variable twice: ", twice.c_str());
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
    // the login's principal is read the same way, before root is taken back; no refusal
    // comes before that, so the process never ends with half-changed ids
    std::string principal = st == error_status_ok && named_user ? login_principal() : std::string();
    if (seteuid(0) != 0 || setegid(own_egid) != 0)
        refuse("cannot regain privileges after reading the login");
    if (st != error_status_ok)
        refuse("the login context cannot be imported");
    // the program holds the login through KRB5CCNAME, never through these
    addkrb::set(env, "HTTP_KESTRA_CONTEXT_CRED", "");
    addkrb::set(env, "HTTP_KESTRA_CONTEXT_GENID", "");
    if (const char *cc = getenv("KRB5CCNAME"))
        addkrb::set(env, "KRB5CCNAME", cc);

    Mode mode = Mode::server_user;
    for (const ModeRow &row : kModes)
        if (row.user_named == named_user)
            mode = row.mode;
    explicit_bzero(user.data(), user.size());
    std::string target_name = server_name;
    uid_t target_uid = server_uid;
    gid_t target_gid = server_gid;
    std::string target_home;
    if (mode == Mode::login_user) {
        // the login's own principal: a global name of this cell was made local at login
        if (principal.empty())
            refuse("the login's principal cannot be read");
        struct passwd *pw = getpwnam(principal.c_str());
        if (!pw)
            refuse("no local account for the login's principal ", principal.c_str());
        target_name = pw->pw_name;
        target_uid = pw->pw_uid;
        target_gid = pw->pw_gid;
        target_home = pw->pw_dir;
        if (const char *why = addkrb::account_refusal(*pw, SKYHOLD_MIN_UID, server_uid))
            refuse(why, principal.c_str());
    }

    if (program.empty())
        refuse("no program named");
    std::vector<std::string> cgi_dirs;
    std::string detail;
    if (const char *why = addkrb::cgi_dirs_refusal(SKYHOLD_CGI_DIRS_FILE, SKYHOLD_CGI_DIR, cgi_dirs, detail))
        refuse(why, (": " + detail).c_str());
    addkrb::CheckedProgram checked;
    if (const char *why = addkrb::program_refusal(cgi_dirs, program, target_uid, checked, detail))
        refuse(why, (": " + detail).c_str());
    if (!become(target_name.c_str(), target_uid, target_gid))
        refuse("cannot give up privileges");
    if (mode == Mode::login_user) {
        addkrb::set(env, "USER", target_name);
        addkrb::set(env, "LOGNAME", target_name);
        addkrb::set(env, "HOME", target_home);
        addkrb::set(env, "HTTP_KESTRA_USER_NAME", principal);
    }

    if (fchdir(checked.dir.get()) != 0)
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
    exec_checked(checked.file.get(), args.data(), envp.data());
    refuse("cannot run ", program.c_str());
}
