// nsscelld: answers passwd, group and shadow look-ups from the registry on 127.0.0.1.
#include "nsscelld.h"

#include <common/detach.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using namespace nsscell;

// Settles options, root identity and working directory while errors can still reach the terminal,
// then detaches and hands over to nsscelld_listen with the configured thread count.
int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    messages_init("nsscelld");
    bool help = false;
    if (!parse_options(argc, argv, &g_settings, &help)) {
        print_usage(stderr, argv[0]);
        return 1;
    }
    if (help) {
        print_usage(stdout, argv[0]);
        return 0;
    }
    if (geteuid() != 0) {
        NSS_SAY(SC_GENERAL, 0xa010, "You must be root to run %s.", argv[0]);
        return 1;
    }
    // An effective uid of 0 can come with another real uid; these calls make both root, group
    // first.
    if (setgid(0) != 0 || setuid(0) != 0)
        return 1;
    if (chdir("/opt/dcelocal/var/security") != 0) {
        std::perror("chdir(/opt/dcelocal/var/security)");
        return 1;
    }
    umask(0);
    // detach returns the error number, which perror reads from errno.
    if (int err = dcehost::detach()) {
        errno = err;
        std::perror("fork");
        return 1;
    }
    nsscelld_listen(g_settings.threads);
}
