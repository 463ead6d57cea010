// websessd's side of the session manager interface: the two operations, the per-session
// DCE login, and the key-file gate that guards logins from key tables.
#ifndef WEB_SRC_WEBSESSD_SESSION_MANAGER_H
#define WEB_SRC_WEBSESSD_SESSION_MANAGER_H

#include <web/ras_trace.h>
#include <web/websess_if.h>

#include <dce/sec_login.h>

#include <sys/types.h>

/* websessd's trace records: component SMGR, level 5. */
inline constexpr RAS_origin kWebsessdTrace{"SMGR", "websessd_main", 5};

/* The anonymous pair: web users named "anonymous", "Anonymous" or "ANONYMOUS" are logged
 * in as this DCE user. The password is held scrambled; an empty name disables the
 * mapping. */
extern char anonymous_user_name[512];
extern char anonymous_user_password[512];

/* Logs `user` in with the scrambled `password` (validated and certified); null on
 * failure with *failure_id and *status set. A "KEYFILE:" password is honoured only when
 * `key_table_allowed` says the key-file gate let this very password through. */
sec_login_handle_t dce_login(const char *user, const char *password, bool key_table_allowed, idl_long_int *failure_id,
                             error_status_t *status);

/* The key-file gate, passed once per create_session call. A login from a key table is
 * made only for a caller on this host
 * whose call proves the host's own DCE login (hosts/<host>/self), and only from a
 * table that is a regular file (not a link) owned by root or websessd's user and
 * writable by nobody else, in a directory of the same owners that nobody else may
 * write. Returns true when the login may go on. */
bool keyfile_login_allowed(handle_t caller, const char *keytable);

/* The parts of the gate, for tests. */
bool caller_is_local(handle_t caller);
bool caller_is_host_principal(handle_t caller);
bool keytable_is_trusted(const char *keytable, uid_t own_uid);
bool address_is_local(const char *address);

#endif
