// celllogon [-s] principal
//
// Logs in to the cell as principal with the password read from standard input (never
// from the command line) and keeps the login for the user's later dcecp and celllogoff.
// -s: no prompt and no message on success. Exit 0 logged in, 1 refused, 2 usage.
#include "cell_session.h"

#include <dce/dce_error.h>
#include <dce/dce_prompt.h>
#include <dce/sec_login.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char *who, error_status_t st)
{
    dce_error_string_t text;
    int ignored;
    dce_error_inq_text(st, text, &ignored);
    std::fprintf(stderr, "celllogon: %s: %s\n", who, reinterpret_cast<char *>(text));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    bool silent = argc == 3 && std::strcmp(argv[1], "-s") == 0;
    if (!(argc == 2 && argv[1][0] != '-') && !silent) {
        std::fprintf(stderr, "usage: celllogon [-s] principal  (the password is read from standard input)\n");
        return 2;
    }
    char *principal = argv[argc - 1];
    char password[1024];
    int rc = _dce_TsOdHqnVWp(silent ? nullptr : "Password: ", 0, password, sizeof password);
    if (rc != 0) {
        std::fprintf(stderr, "celllogon: no password on standard input\n");
        return 1;
    }
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    if (!sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(principal), sec_login_no_flags, &lc, &st)) {
        explicit_bzero(password, sizeof password);
        return fail(principal, st);
    }
    sec_passwd_rec_t pw{};
    pw.key.key_type = sec_passwd_plain;
    pw.key.tagged_union.plain = reinterpret_cast<unsigned_char_p_t>(password);
    boolean32 ok = sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st);
    explicit_bzero(password, sizeof password);
    if (!ok) {
        error_status_t ignored;
        sec_login_purge_context(&lc, &ignored);
        return fail(principal, st);
    }
    sec_login_set_context(lc, &st);
    const char *ccname = std::getenv("KRB5CCNAME");
    if (st != error_status_ok || !ccname || !cell_session::save(ccname)) {
        error_status_t ignored;
        sec_login_purge_context(&lc, &ignored);
        return st != error_status_ok ? fail(principal, st) : (std::perror("celllogon: cannot keep the login"), 1);
    }
    sec_login_release_context(&lc, &st); // the handle only: the login stays for later commands
    if (!silent)
        std::printf("celllogon: logged in as %s\n", principal);
    return 0;
}
