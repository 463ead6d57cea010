// A session's DCE login ends with the security runtime's purge, which removes the
// login's credential files.
#include <web/session_database.h>

#include <dce/sec_login.h>

void purge_session_login(void **login_context, error_status_t *status)
{
    auto context = static_cast<sec_login_handle_t>(*login_context);
    sec_login_purge_context(&context, status);
    *login_context = context;
}
