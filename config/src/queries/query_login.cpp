// Logging this process in as a principal from the default key table.
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "query_task.h"

#include <dce/sec_login.h>

#include <string>

using namespace queries;

namespace {

constexpr unsigned32 kLoginTimedOut = 0x171220ec;

struct LoginQuery {
    std::string principal;
};

unsigned long log_in(LoginQuery &q)
{
    error_status_t st;
    sec_login_handle_t context = nullptr;
    sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(q.principal.data()), sec_login_no_flags, &context,
                             &st);
    if (st != error_status_ok) {
        LogDceApiError("sec_login_setup_identity", static_cast<long>(st));
        return st;
    }
    unsigned32 used = 0;
    boolean32 reset = 0;
    sec_login_auth_src_t source;
    sec_login_valid_from_keytable(context, rpc_c_authn_dce_secret, nullptr, 0, &used, &reset, &source, &st);
    if (st != error_status_ok) {
        LogDceApiError("sec_login_valid_from_keytable", static_cast<long>(st));
    } else {
        sec_login_set_context(context, &st);
        if (st != error_status_ok)
            LogDceApiError("sec_login_set_context", static_cast<long>(st));
    }
    // the runtime keeps its own copy of the process's login: this handle is ours to
    // give back, whether or not it became the login
    error_status_t ignored;
    sec_login_release_context(&context, &ignored);
    return st;
}

void *login_as_self(void *task) { return Finish(task, log_in(BlockOf<LoginQuery>(task))); }

} // namespace

unsigned32 LoginAsSelf(const char *principal, unsigned32 *status)
{
    auto q = std::make_shared<LoginQuery>();
    q->principal = principal ? principal : "";
    bool finished = false;
    unsigned long result = RunTask("login_as_self", login_as_self, q, 20, &finished);
    unsigned32 st = finished ? static_cast<unsigned32>(result) : kLoginTimedOut;
    if (status)
        *status = st;
    return st;
}
