// A CGI program: who runs it, which DCE login it holds, and its environment.
#include <dce/sec_login.h>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *user_name(uid_t uid)
{
    struct passwd *pw = getpwuid(uid);
    return pw ? pw->pw_name : "?";
}

} // namespace

int main()
{
    // The blank line ends the CGI header, so this must be printed before anything else.
    std::printf("Content-type: text/plain\r\n\r\n");
    std::printf("uid=%s euid=%s gid=%u groups=", user_name(getuid()), user_name(geteuid()), getgid());
    gid_t groups[64];
    int n = getgroups(64, groups);
    // With more than 64 groups getgroups returns -1, so the loop body never runs and the list
    // stays empty.
    for (int i = 0; i < n; ++i)
        std::printf("%s%u", i ? "," : "", groups[i]);
    std::printf("\n");
    sec_login_handle_t ctx = nullptr;
    error_status_t st;
    sec_login_get_current_context(&ctx, &st);
    if (st == error_status_ok) {
        sec_login_net_info_t info;
        sec_login_inquire_net_info(ctx, &info, &st);
        // An uncertified login still yields its network identity, so that status counts as
        // readable too.
        if (st == error_status_ok || st == sec_login_s_not_certified) {
            std::printf("principal=%s\n",
                        info.pac.principal.name ? reinterpret_cast<char *>(info.pac.principal.name) : "?");
            // Freed only after printing, because the principal name points into info.
            sec_login_free_net_info(&info);
        } else {
            std::printf("principal=(unreadable %x)\n", st);
        }
        // This call overwrites st, so the inquiry's status has to be printed before it.
        sec_login_release_context(&ctx, &st);
    } else {
        std::printf("principal=(none %x)\n", st);
    }
    for (char **e = environ; *e; ++e)
        std::printf("env %s\n", *e);
    return 0;
}
