// A PAM module for the tests: sets PAM_AUTHTOK and PAM_OLDAUTHTOK, which Linux-PAM lets
// only modules touch, and shows them to the test through the PAM environment.
//   set=<text>  setold=<text>  setlong=<n> (n times 'x')  show
#include <security/pam_modules.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string item(pam_handle_t *h, int which)
{
    const void *v = nullptr;
    if (pam_get_item(h, which, &v) != PAM_SUCCESS || !v)
        return "(none)";
    return static_cast<const char *>(v);
}

int probe(pam_handle_t *h, int argc, const char **argv)
{
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("set=", 0) == 0)
            pam_set_item(h, PAM_AUTHTOK, a.c_str() + 4);
        else if (a.rfind("setold=", 0) == 0)
            pam_set_item(h, PAM_OLDAUTHTOK, a.c_str() + 7);
        else if (a.rfind("setlong=", 0) == 0)
            pam_set_item(h, PAM_AUTHTOK, std::string(std::strtoul(a.c_str() + 8, nullptr, 10), 'x').c_str());
        else if (a == "show") {
            pam_putenv(h, ("PROBE_AUTHTOK=" + item(h, PAM_AUTHTOK)).c_str());
            pam_putenv(h, ("PROBE_OLDAUTHTOK=" + item(h, PAM_OLDAUTHTOK)).c_str());
        }
    }
    return PAM_IGNORE;
}

} // namespace

extern "C" {
PAM_EXTERN int pam_sm_authenticate(pam_handle_t *h, int, int argc, const char **argv) { return probe(h, argc, argv); }
PAM_EXTERN int pam_sm_setcred(pam_handle_t *h, int, int argc, const char **argv) { return probe(h, argc, argv); }
PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *h, int flags, int argc, const char **argv)
{
    // the second pass only: the first one of pam_cell clears PAM_AUTHTOK
    return (flags & PAM_UPDATE_AUTHTOK) ? probe(h, argc, argv) : PAM_IGNORE;
}
}
