// The operations of the session manager interface: create_session hands out a DCE
// login per user and password, reusing the session's login while its credential files
// exist and it has more than 900 seconds to live; destroy_session forgets a session.
#include "session_manager.h"

#include <web/ras_trace.h>
#include <web/scrambler.h>
#include <web/session_database.h>

#include <dce/dce_clock.h>
#include <dce/dce_error.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

char anonymous_user_name[512];
char anonymous_user_password[512];

namespace {

constexpr std::int64_t kReuseMargin = 900;

// A counted string that holds a text of at most SESSION_NAME_MAX characters ended by a
// NUL within its length.
bool usable_text(const counted_string *s)
{
    if (s == nullptr || s->length <= 0 || s->length > static_cast<idl_long_int>(SESSION_NAME_MAX + 1))
        return false;
    return std::memchr(s->string, 0, static_cast<std::size_t>(s->length)) != nullptr;
}

bool is_anonymous(const char *user)
{
    return std::strcmp(user, "anonymous") == 0 || std::strcmp(user, "Anonymous") == 0 ||
           std::strcmp(user, "ANONYMOUS") == 0;
}

// The credential cache still exists: its name less the five-character type prefix
// ("FILE:") names a file.
bool credentials_exist(const session *s)
{
    if (std::strlen(s->credential_file) <= 5)
        return false;
    struct stat st;
    return ::stat(s->credential_file + 5, &st) == 0;
}

counted_string *allocate_counted(std::size_t length)
{
    auto *c = static_cast<counted_string *>(rpc_ss_allocate(static_cast<idl_ulong_int>(COUNTED_STRING_SIZE(length))));
    if (c != nullptr) {
        std::memset(c, 0, COUNTED_STRING_SIZE(length));
        c->length = static_cast<idl_long_int>(length);
    }
    return c;
}

void log_status_text(const char *format, error_status_t status)
{
    unsigned char text[dce_c_error_string_len];
    int st;
    dce_error_inq_text(status, text, &st);
    syslog(LOG_ERR, format, static_cast<int>(status), reinterpret_cast<char *>(text));
}

// Exports the session's fresh login and records its credential cache; false after a
// failure (logged, failure id set), the session to be deleted by the caller.
bool record_login(session *s, sec_login_handle_t login, idl_long_int *failure_id, error_status_t *status)
{
    auto *buffer = static_cast<unsigned char *>(websessd_malloc(WEBSESS_EXPORT_SIZE));
    std::memset(buffer, 0, WEBSESS_EXPORT_SIZE);
    unsigned32 used = 0, needed = 0;
    error_status_t st = 0;
    sec_login_gen_export_context_np(login, WEBSESS_EXPORT_SIZE, buffer, &used, &needed, &st);
    // the session owns the login from here: deleting it purges the login
    s->login_context = login;
    s->export_buffer = buffer;
    s->export_length = WEBSESS_EXPORT_SIZE;
    if (st != 0) {
        syslog(LOG_ERR, "Skyhold Session Manager - Failure of sec_login_export_context with status code = %d",
               static_cast<int>(st));
        *failure_id = WEBSESS_FAIL_GEN_EXPORT_CONTEXT;
        *status = st;
        return false;
    }
    sec_login_net_info_t info{};
    sec_login_inquire_net_info(login, &info, &st);
    if (st != 0) {
        log_status_text("Skyhold Session Manager - Failure of sec_login_inquire_net_info with status code = %d.  "
                        "This status code means:  %s",
                        st);
        *failure_id = WEBSESS_FAIL_INQUIRE_NET_INFO;
        *status = st;
        return false;
    }
    s->expiration = info.identity_expiration_date != 0 ? info.identity_expiration_date : SESSION_NO_EXPIRATION;
    sec_login_free_net_info(&info);
    std::snprintf(s->credential_file, sizeof s->credential_file, "%s", reinterpret_cast<char *>(buffer));
    const char *number = std::strstr(s->credential_file, "dcecred_");
    s->credential_number = number != nullptr ? static_cast<std::int32_t>(std::strtoul(number + 8, nullptr, 16)) : -1;
    return true;
}

} // namespace

extern "C" error_status_t create_session(handle_t binding, counted_string *user_in, counted_string *password_in,
                                         counted_string **export_context, counted_string **credential_file,
                                         idl_long_int *credential_number, idl_long_int *failure_id)
{
    *export_context = nullptr;
    *credential_file = nullptr;
    *credential_number = 0;
    *failure_id = WEBSESS_FAIL_NONE;
    // names and passwords that do not fit the session record are refused before the
    // password is touched (the scrambler's area holds 511 characters)
    if (!usable_text(user_in) || !usable_text(password_in)) {
        *failure_id = WEBSESS_FAIL_CREATE_SESSION;
        return WEBSESS_STATUS_REFUSED;
    }
    char *password_text = reinterpret_cast<char *>(password_in->string);
    // a key-table login passes the gate on every call, before any session is looked up: a
    // session it left behind is no way around the gate for another caller
    bool key_table = std::strncmp(password_text, "KEYFILE:", 8) == 0;
    if (key_table && !keyfile_login_allowed(binding, password_text + 8)) {
        *failure_id = WEBSESS_FAIL_VALIDATE_IDENTITY;
        return WEBSESS_STATUS_REFUSED;
    }
    if (codeit(password_text, password_encode_table) != 0) {
        explicit_bzero(password_text, std::strlen(password_text));
        *failure_id = WEBSESS_FAIL_CREATE_SESSION;
        return WEBSESS_STATUS_REFUSED;
    }
    char user[512], password[512];
    std::snprintf(user, sizeof user, "%s", reinterpret_cast<char *>(user_in->string));
    std::snprintf(password, sizeof password, "%s", password_text);
    explicit_bzero(password_text, std::strlen(password_text));
    if (anonymous_user_name[0] != '\0' && is_anonymous(user)) {
        std::snprintf(user, sizeof user, "%s", anonymous_user_name);
        std::snprintf(password, sizeof password, "%s", anonymous_user_password);
        key_table = false; // the gate judged the received password, not this one
    }

    error_status_t status = 0;
    session *s = find_session(user, password);
    if (s != nullptr) {
        bool exists = credentials_exist(s);
        if (exists && dce_clock_time() + kReuseMargin < s->expiration) {
            RAS_trace_values(kWebsessdTrace, "data", "create_session", __LINE__,
                             {"create_session() - reusing the session of username=", user});
        } else {
            RAS_trace_values(kWebsessdTrace, "data", "create_session", __LINE__,
                             {exists
                                  ? "create_session() - Re-logging in a user with expired credentials.  username="
                                  : "create_session() - credentials file has been unexpectedly deleted for username=",
                              user});
            delete_session(s);
            s = nullptr;
        }
    }
    if (s == nullptr) {
        s = add_session(user, password);
        if (s == nullptr) {
            explicit_bzero(password, sizeof password);
            *failure_id = WEBSESS_FAIL_CREATE_SESSION;
            return WEBSESS_STATUS_REFUSED;
        }
        // another call may have logged the same pair in while this one waited
        if (s->login_context == nullptr) {
            s->export_length = 0;
            s->export_buffer = nullptr;
            sec_login_handle_t login = dce_login(user, password, key_table, failure_id, &status);
            if (status != 0 && status != WEBSESS_STATUS_PASSWORD_MUST_CHANGE) {
                if (login != nullptr) {
                    error_status_t ignored;
                    sec_login_purge_context(&login, &ignored);
                }
                delete_session(s);
                explicit_bzero(password, sizeof password);
                return status;
            }
            if (!record_login(s, login, failure_id, &status)) {
                delete_session(s);
                explicit_bzero(password, sizeof password);
                return status;
            }
        }
    }
    explicit_bzero(password, sizeof password);

    std::size_t name_length = std::strlen(s->credential_file) + 1;
    bool numbered = std::strstr(s->credential_file, "dcecred_") != nullptr;
    counted_string *name = allocate_counted(name_length);
    counted_string *ex = allocate_counted(s->export_length);
    if (name == nullptr || ex == nullptr) {
        release_session(s);
        *failure_id = WEBSESS_FAIL_CREATE_SESSION;
        return rpc_s_no_memory;
    }
    if (numbered) {
        std::memcpy(name->string, s->credential_file, name_length);
        *credential_number = s->credential_number;
    }
    std::memcpy(ex->string, s->export_buffer, s->export_length);
    *credential_file = name;
    *export_context = ex;
    release_session(s);
    return status;
}

extern "C" error_status_t destroy_session(handle_t, counted_string *user_in, counted_string *password_in)
{
    if (!usable_text(user_in) || !usable_text(password_in))
        return WEBSESS_DESTROY_NOT_FOUND;
    // sessions are keyed by the scrambled password, so the received one is scrambled the
    // same way first; otherwise no session create_session made could ever be found
    char user[512], password[512];
    std::snprintf(user, sizeof user, "%s", reinterpret_cast<char *>(user_in->string));
    std::snprintf(password, sizeof password, "%s", reinterpret_cast<char *>(password_in->string));
    explicit_bzero(password_in->string, static_cast<std::size_t>(password_in->length));
    error_status_t result = WEBSESS_DESTROY_NOT_FOUND;
    if (codeit(password, password_encode_table) == 0) {
        if (session *s = find_session(user, password)) {
            delete_session(s);
            result = 0;
        }
    }
    explicit_bzero(password, sizeof password);
    return result;
}
