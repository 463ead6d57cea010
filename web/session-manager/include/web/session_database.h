/* The session database of websessd: one web session per DCE user name and password,
 * keyed by the user name and the password in its scrambled form.
 *
 * A record belongs to the table from add_session to delete_session; only the thread
 * that holds it (from add_session or find_session to release_session or
 * delete_session) reads or changes it. A cleanup thread removes sessions older than
 * time_out_value seconds, or whose identity has expired, every checking_frequency
 * seconds (suite time, <dce/dce_clock.h>). */
#ifndef WEB_SESSION_DATABASE_H
#define WEB_SESSION_DATABASE_H

#include <web/hash_table.h>

#include <dce/nbase.h>

#include <cstdint>
#include <pthread.h>

inline constexpr std::size_t SESSION_NAME_MAX = 511; /* user name and password */
inline constexpr std::size_t SESSION_KEY_SIZE = 1028;
inline constexpr std::uint32_t SESSION_TABLE_BUCKETS = 1117;
inline constexpr std::uint32_t FIRST_SESSION_HANDLE = 10000;
inline constexpr std::int32_t SESSION_NO_EXPIRATION = 0x7fffffff;

struct session {
    hash_entry *entry;
    std::int64_t created; /* seconds since the epoch */
    std::uint32_t handle;
    char user[512];
    char password[512];         /* scrambled */
    char key[SESSION_KEY_SIZE]; /* see make_database_key */
    void *login_context;        /* the session's DCE login; null until logged in */
    std::uint32_t export_length;
    unsigned char *export_buffer; /* exported login context, owned by the record */
    std::int32_t expiration;      /* identity expiry; SESSION_NO_EXPIRATION when unknown */
    char credential_file[512];
    std::int32_t credential_number; /* -1 when the name holds no "dcecred_" */
};

/* Process-wide state. */
extern hash_table *database;
extern pthread_mutex_t cleanup_mtx;
extern unsigned checking_frequency; /* seconds between expiry passes (3600) */
extern unsigned time_out_value;     /* greatest age of a session in seconds (9000) */

/* How a removed session's login context is ended. The database calls it with the
 * record's context when a session is deleted; a failure is traced and otherwise
 * ignored. Unless another is set, it is purge_session_login: the login is purged
 * with sec_login_purge_context, so its credential files go with the session. */
using session_purge_function = void (*)(void **login_context, error_status_t *status);
void set_session_purge_function(session_purge_function fn);
void purge_session_login(void **login_context, error_status_t *status);

/* Once, at start-up (after cleanup_mtx is initialised): makes the table and the handle
 * pool and starts the cleanup thread. A second call stops the process. */
void initialize_database();

/* key = the user name's length in decimal, ':', user, a blank, password, so that no two
 * pairs share a key. Both at most SESSION_NAME_MAX characters. */
void make_database_key(const char *user, const char *password, char *key);

std::uint32_t find_handle();
void return_handle(std::uint32_t handle);

/* A new record outside the table (handle, names, key, creation time); null when a name
 * is longer than SESSION_NAME_MAX. */
session *create_session_local(const char *user, const char *password);

/* The record for user and password, held by the caller: the existing one (waiting while
 * another caller holds it) or a new one. Null only for a name longer than
 * SESSION_NAME_MAX. */
session *add_session(const char *user, const char *password);

/* The record for user and password held by the caller, or null. */
session *find_session(const char *user, const char *password);

/* Removes a record the caller holds: returns its handle, ends its login (purge), wipes
 * and frees its exported context and the record. Returns 0; a null record does nothing. */
int delete_session(session *record);

/* Hands a held record back to the table. */
void release_session(session *record);

/* One expiry pass; `all` removes every session. */
void cleanup_sessions_once(int all);

/* The cleanup thread's body: forever, sleep checking_frequency seconds, then a pass. */
void *cleanup_sessions(void *);

/* Expiry rule: a session is expired when it is time_out_value seconds old or more, or
 * its expiration is not later than `now`. */
bool session_expired(const session *record, std::int64_t now);

/* hash_operate collectors of an expiry pass: the expired sessions, or all of them. */
void check_session(void *record, void *list, const void *key);
void check_session_with_kill(void *record, void *list, const void *key);

/* A listing of the sessions' user names and passwords (caller frees each item with
 * free_session_list); print_database prints the user names; reset_sessions deletes
 * every listed session. */
struct session_list_item {
    session_list_item *next;
    char user[512];
    char password[512];
};
session_list_item *list_sessions();
void free_session_list(session_list_item *list);
void print_database();
void reset_sessions();

/* websessd's allocator: on failure runs an expiry pass, then purges every session, then
 * ends the process with the out-of-memory message. Never returns null. */
void *websessd_malloc(std::size_t size);

#endif
