// Logins that prove themselves with a key from a key table: the key is read from the
// table and validated as any key record is.
#include "sec/login_context.h"

#include <dce/rpc_fault.h>
#include <dce/sec_key_mgmt.h>

extern "C" boolean32 sec_login_valid_from_keytable(sec_login_handle_t c, unsigned32 authn_service, void *arg,
                                                   unsigned32 try_kvno, unsigned32 *used_kvno, boolean32 *reset_passwd,
                                                   sec_login_auth_src_t *auth_src, error_status_t *status)
{
    if (used_kvno)
        *used_kvno = 0;
    if (reset_passwd)
        *reset_passwd = 0;
    if (dce_fault_check("sec_login_valid_from_keytable", status))
        return 0;
    if (!c) {
        *status = sec_login_s_context_invalid;
        return 0;
    }
    void *key = nullptr;
    sec_key_mgmt_get_key(authn_service, arg, reinterpret_cast<idl_char *>(c->principal.data()), try_kvno, &key, status);
    if (*status != error_status_ok)
        return 0;
    unsigned32 version = static_cast<sec_passwd_rec_t *>(key)->version_number;
    boolean32 ok = sec_login_validate_identity(c, static_cast<sec_passwd_rec_t *>(key), reset_passwd, auth_src, status);
    error_status_t ignored;
    sec_key_mgmt_free_key(key, &ignored);
    if (ok && used_kvno)
        *used_kvno = version;
    return ok;
}
