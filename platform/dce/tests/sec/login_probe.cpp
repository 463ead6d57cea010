// A second process for login tests. It prints what the runtime says its current login
// context is, after an optional step:
//   sec_login_probe current
//   sec_login_probe import <credential reference> <generation>   (as a CGI wrapper does)
//   sec_login_probe unset <credential reference> <generation>    (import, then unset)
//   sec_login_probe rm                                           (remove the default)
// Output lines: "KRB5CCNAME=<value or (unset)>", then "<principal> <pag>" or
// "status 0x<status>".
#include <dce/sec_login.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void show_current()
{
    const char *cc = std::getenv("KRB5CCNAME");
    std::printf("KRB5CCNAME=%s\n", cc ? cc : "(unset)");
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    sec_login_get_current_context(&lc, &st);
    if (st != error_status_ok) {
        std::printf("status 0x%08x\n", st);
        return;
    }
    sec_login_passwd_t pw = nullptr;
    sec_login_get_pwent(lc, &pw, &st);
    unsigned32 pag = sec_login_inq_pag(lc, &st);
    std::printf("%s %08x\n", pw ? reinterpret_cast<char *>(pw->pw_name) : "?", pag);
    sec_login_release_context(&lc, &st);
}

bool import_args(int argc, char **argv)
{
    if (argc < 4)
        return false;
    std::string buf = std::string(argv[2]) + '\0' + argv[3] + '\0' + '\0';
    error_status_t st;
    sec_login_import_set_ctx_np(static_cast<unsigned32>(buf.size()), reinterpret_cast<idl_byte *>(buf.data()), &st);
    if (st != error_status_ok)
        std::printf("import status 0x%08x\n", st);
    return st == error_status_ok;
}

} // namespace

int main(int argc, char **argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    error_status_t st = 0;
    if (what == "import") {
        if (!import_args(argc, argv))
            return 1;
    } else if (what == "unset") {
        if (!import_args(argc, argv))
            return 1;
        sec_login_unset_context(&st);
    } else if (what == "rm") {
        sec_login_rm_default_ctx_np(&st);
    } else if (what != "current") {
        return 2;
    }
    if (st != error_status_ok)
        std::printf("step status 0x%08x\n", st);
    show_current();
    return 0;
}
