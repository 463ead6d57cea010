// celllogoff: ends the cell login celllogon kept for this user, destroying its
// credentials. Exit 0 logged off, 1 when there was no login.
#include "cell_session.h"

#include <dce/sec_login.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: celllogoff\n");
        return 2;
    }
    std::string saved = cell_session::saved();
    if (saved.empty()) {
        std::fprintf(stderr, "celllogoff: not logged in\n");
        return 1;
    }
    setenv("KRB5CCNAME", saved.c_str(), 1);
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    sec_login_get_current_context(&lc, &st);
    if (st == error_status_ok)
        sec_login_purge_context(&lc, &st);
    cell_session::forget();
    return 0;
}
