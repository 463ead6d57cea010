// websessd's session database: sessions by user and password, lookup, expiry and purge.
#include <web/session_database.h>

#include <web/ras_trace.h>

#include <dce/dce_clock.h>
#include <dce/dce_pthread.h>

#include "web_stop.h"

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

// Keeps sessions in a hash table keyed by user and password, and ends them on request, by age or
// when memory runs out. add_session and find_session hand back a held entry, which the same thread
// must give up through release_session or delete_session, because the count of held sessions is
// kept per thread. A detached thread runs the expiry pass periodically, and websessd_malloc runs
// the same pass when an allocation fails. Passes exclude one another through cleanup_mtx, while
// handle numbers have a lock of their own.
hash_table *database = nullptr;
pthread_mutex_t cleanup_mtx = PTHREAD_MUTEX_INITIALIZER;
unsigned checking_frequency = 3600;
unsigned time_out_value = 9000;

namespace {

constexpr RAS_origin kDatabaseTrace{"SMGR", "session_database_access", 5};

struct handle_node {
    handle_node *next;
    std::uint32_t number;
};

// Guards both the free list and the counter, so that two threads cannot be given the same number.
pthread_mutex_t handle_list_lock = PTHREAD_MUTEX_INITIALIZER;
handle_node *handle_list_anchor = nullptr;
std::uint32_t handle_count = FIRST_SESSION_HANDLE;

std::atomic<session_purge_function> purge_function{purge_session_login};

// What this thread holds: an allocation failure then cannot run an expiry pass, which
// would wait for this very thread.
thread_local int sessions_held = 0;
// Set while this thread owns cleanup_mtx. Deleting a session allocates a handle node, and a
// failure there would otherwise start a nested pass that locks the same mutex again.
thread_local bool in_expiry_pass = false;

// The key is copied so the entry can be looked up after the table walk; the record pointer serves
// to tell whether that entry still holds the same session.
struct collected_item {
    collected_item *next;
    char key[SESSION_KEY_SIZE];
    session *record;
};

[[noreturn]] void out_of_memory()
{
    syslog(LOG_ERR, "Skyhold Session Manager - OUT OF MEMORY.  TERMINATING.\n");
    ::_exit(1);
}

// For allocations made under the table mutex (collectors): no purge can run there.
void *allocate_or_end(std::size_t size)
{
    void *p = std::malloc(size);
    if (p == nullptr)
        out_of_memory();
    return p;
}

// Looks at no more than SESSION_NAME_MAX + 1 bytes, enough to tell a name of the greatest allowed
// length from a longer one.
bool fits(const char *s) { return ::strnlen(s, SESSION_NAME_MAX + 1) <= SESSION_NAME_MAX; }

// Frees what hangs off the record but not the record itself, and clears each pointer it has dealt
// with. A session that never got a login or an export buffer passes through unchanged.
void end_session(session *record)
{
    if (record->login_context != nullptr) {
        // Loading once into a local makes the null test and the call use the same function, even
        // if set_session_purge_function runs in between.
        if (session_purge_function purge = purge_function.load()) {
            error_status_t status = 0;
            purge(&record->login_context, &status);
            if (status != 0)
                RAS_trace_values(kDatabaseTrace, "data", "delete_session", __LINE__,
                                 {"hash_delete(): sec_login_purge_context() failed with status = ",
                                  static_cast<unsigned long>(status)});
        }
        record->login_context = nullptr;
    }
    if (record->export_buffer != nullptr) {
        // an exported login context is a credential
        explicit_bzero(record->export_buffer, record->export_length);
        std::free(record->export_buffer);
        record->export_buffer = nullptr;
        record->export_length = 0;
    }
}

// The record contains the password and the key built from it, so it is wiped before the memory
// goes back to the heap. explicit_bzero is used because a plain memset before free may be
// optimised away.
void free_record(session *record)
{
    explicit_bzero(record, sizeof *record);
    std::free(record);
}

// Shared body of the two hash_operate callbacks. It only gathers candidates and deletes nothing,
// leaving that to cleanup_sessions_once after the walk.
void collect(void *data, void *list, const void *key, bool all)
{
    auto *record = static_cast<session *>(data);
    if (record == nullptr) // an emptied placeholder holds no session
        return;
    if (!all && !session_expired(record, dce_clock_time()))
        return;
    auto *item = static_cast<collected_item *>(allocate_or_end(sizeof(collected_item)));
    std::memset(item, 0, sizeof *item);
    std::snprintf(item->key, sizeof item->key, "%s", static_cast<const char *>(key));
    item->record = record;
    auto **head = static_cast<collected_item **>(list);
    item->next = *head;
    *head = item;
}

void add_to_active_session_list(void *data, void *list, const void *)
{
    auto *record = static_cast<session *>(data);
    if (record == nullptr)
        return;
    auto *item = static_cast<session_list_item *>(allocate_or_end(sizeof(session_list_item)));
    std::memset(item, 0, sizeof *item);
    // Whole fixed-size fields are copied, so the list stays usable after the session itself is
    // deleted.
    std::memcpy(item->user, record->user, sizeof item->user);
    std::memcpy(item->password, record->password, sizeof item->password);
    auto **head = static_cast<session_list_item **>(list);
    item->next = *head;
    *head = item;
}

} // namespace

void set_session_purge_function(session_purge_function fn) { purge_function.store(fn); }

// Never returns null: it tries a plain malloc, then again after an expiry pass, then again after
// ending every session that the pass can collect, and finally terminates the process. Callers must
// not hold handle_list_lock or cleanup_mtx, since the passes take both.
void *websessd_malloc(std::size_t size)
{
    void *p = std::malloc(size);
    if (p != nullptr)
        return p;
    // A thread that is inside a pass or holds a session skips the recovery steps and terminates at
    // once.
    if (in_expiry_pass || sessions_held > 0)
        out_of_memory();
    syslog(LOG_ERR, "Skyhold Session Manager - performing a database cleanup because of a failed malloc() call.\n");
    cleanup_sessions_once(0);
    if ((p = std::malloc(size)) != nullptr)
        return p;
    syslog(LOG_ERR, "Skyhold Session Manager - purging the entire database because of a failed malloc() call.\n");
    cleanup_sessions_once(1);
    if ((p = std::malloc(size)) != nullptr)
        return p;
    out_of_memory();
}

void initialize_database()
{
    RAS_trace_values(kDatabaseTrace, "entry", "initialize_database", __LINE__);
    // A second call fails here, so the table is made once per process.
    WEB_REQUIRE(database == nullptr, "database == NULL");
    database = hash_make(SESSION_TABLE_BUCKETS, HASH_STRING_KEYS);
    WEB_REQUIRE(database != nullptr, "database != NULL");
    pthread_mutex_lock(&handle_list_lock);
    handle_list_anchor = nullptr;
    handle_count = FIRST_SESSION_HANDLE;
    pthread_mutex_unlock(&handle_list_lock);
    checking_frequency = 3600;
    time_out_value = 9000;
    pthread_t thread;
    // The thread starts last because its pass requires a table and its first delay reads
    // checking_frequency. Settings changed after this call may miss that first delay.
    int pthread_call_status = pthread_create(&thread, nullptr, cleanup_sessions, nullptr);
    WEB_REQUIRE(pthread_call_status == 0, "pthread_call_status == 0");
    pthread_detach(thread);
    RAS_trace_values(kDatabaseTrace, "exit", "initialize_database", __LINE__);
}

// The key buffer must have SESSION_KEY_SIZE bytes. User "a b" with password "c" gives "3:a b c",
// while user "a" with password "b c" gives "1:a b c"; without the length both would be "a b c".
// The result contains the password, so temporary copies need wiping.
void make_database_key(const char *user, const char *password, char *key)
{
    // the user name's length first: names with blanks (and scrambled passwords, whose
    // bytes may be blanks) would otherwise make two sessions share one key
    std::snprintf(key, SESSION_KEY_SIZE, "%zu:%s %s", std::strlen(user), user, password);
}

std::uint32_t find_handle()
{
    RAS_trace_values(kDatabaseTrace, "entry", "find_handle", __LINE__);
    int lock_status = pthread_mutex_lock(&handle_list_lock);
    WEB_REQUIRE(lock_status == 0, "lock_status != -1");
    std::uint32_t handle;
    // Returned numbers are reused first, the latest one foremost; the counter advances only when
    // the free list is empty.
    if (handle_node *node = handle_list_anchor) {
        handle_list_anchor = node->next;
        handle = node->number;
        std::free(node);
    } else {
        handle = handle_count++;
    }
    pthread_mutex_unlock(&handle_list_lock);
    RAS_trace_values(kDatabaseTrace, "exit", "find_handle", __LINE__);
    return handle;
}

void return_handle(std::uint32_t handle)
{
    RAS_trace_values(kDatabaseTrace, "entry", "return_handle", __LINE__);
    // Allocated before the lock is taken: a failed malloc may run an expiry pass, whose deletions
    // come back into return_handle and would block on handle_list_lock.
    auto *node = static_cast<handle_node *>(websessd_malloc(sizeof(handle_node)));
    node->number = handle;
    int lock_status = pthread_mutex_lock(&handle_list_lock);
    WEB_REQUIRE(lock_status == 0, "lock_status != -1");
    node->next = handle_list_anchor;
    handle_list_anchor = node;
    pthread_mutex_unlock(&handle_list_lock);
    RAS_trace_values(kDatabaseTrace, "exit", "return_handle", __LINE__);
}

// Returns null if either name is too long. The record is not yet in the table, and its entry
// pointer stays null until add_session links it.
session *create_session_local(const char *user, const char *password)
{
    RAS_trace_values(kDatabaseTrace, "entry", "create_session_local", __LINE__);
    session *record = nullptr;
    if (fits(user) && fits(password)) {
        record = static_cast<session *>(websessd_malloc(sizeof(session)));
        // Zeroing leaves login_context and export_buffer null, which is how end_session knows
        // there is nothing to release.
        std::memset(static_cast<void *>(record), 0, sizeof *record);
        record->handle = find_handle();
        std::snprintf(record->user, sizeof record->user, "%s", user);
        std::snprintf(record->password, sizeof record->password, "%s", password);
        make_database_key(user, password, record->key);
        record->created = dce_clock_time();
        record->expiration = SESSION_NO_EXPIRATION;
        record->credential_number = -1;
    }
    RAS_trace_values(kDatabaseTrace, "exit", "create_session_local", __LINE__);
    return record;
}

session *add_session(const char *user, const char *password)
{
    RAS_trace_values(kDatabaseTrace, "entry", "add_session", __LINE__);
    // The record is built before the table entry is taken, so that this call does not itself hold
    // a session while allocating and the recovery in websessd_malloc stays available.
    session *new_session = create_session_local(user, password);
    if (new_session == nullptr) {
        RAS_trace_values(kDatabaseTrace, "exit", "add_session", __LINE__);
        return nullptr;
    }
    hash_entry *new_session_ptr = hash_get(database, new_session->key);
    WEB_REQUIRE(new_session_ptr != nullptr, "new_session_ptr != NULL");
    ++sessions_held;
    session *result;
    // The user and password already have a session: the caller gets that one, and the new record
    // and its handle are given back.
    if (new_session_ptr->data != nullptr) {
        result = static_cast<session *>(new_session_ptr->data);
        return_handle(new_session->handle);
        free_record(new_session);
    } else {
        new_session->entry = new_session_ptr;
        new_session_ptr->data = new_session;
        result = new_session;
    }
    RAS_trace_values(kDatabaseTrace, "exit", "add_session", __LINE__);
    return result;
}

// A name that is too long or a key without an entry yields null with nothing held, so there is
// nothing to release.
session *find_session(const char *user, const char *password)
{
    RAS_trace_values(kDatabaseTrace, "entry", "find_session", __LINE__);
    session *result = nullptr;
    if (fits(user) && fits(password)) {
        char key[SESSION_KEY_SIZE];
        make_database_key(user, password, key);
        if (hash_entry *e = hash_find(database, key)) {
            result = static_cast<session *>(e->data);
            ++sessions_held;
        }
        explicit_bzero(key, sizeof key);
    }
    RAS_trace_values(kDatabaseTrace, "exit", "find_session", __LINE__);
    return result;
}

// The caller must hold the session, and the pointer is dead afterwards. Null is accepted and
// ignored.
int delete_session(session *record)
{
    RAS_trace_values(kDatabaseTrace, "entry", "delete_session", __LINE__);
    if (record != nullptr) {
        return_handle(record->handle);
        // The entry leaves the table before the login is purged and the record freed, so a later
        // lookup cannot reach a record that is being torn down.
        hash_delete(database, record->entry);
        --sessions_held;
        end_session(record);
        free_record(record);
    }
    RAS_trace_values(kDatabaseTrace, "exit", "delete_session", __LINE__);
    return 0;
}

// Gives up the hold but leaves the session in the table. Unlike delete_session, it does not accept
// null.
void release_session(session *record)
{
    RAS_trace_values(kDatabaseTrace, "entry", "release_session", __LINE__);
    WEB_REQUIRE(record != nullptr, "release_this != NULL");
    hash_release(database, record->entry);
    --sessions_held;
    RAS_trace_values(kDatabaseTrace, "exit", "release_session", __LINE__);
}

// Either limit suffices. With time_out_value at 9000, a session created at 1000 expires at 10000,
// or sooner if its expiration is reached first.
bool session_expired(const session *record, std::int64_t now)
{
    double age = std::difftime(static_cast<time_t>(now), static_cast<time_t>(record->created));
    return age >= static_cast<double>(time_out_value) || record->expiration <= now;
}

void check_session(void *record, void *list, const void *key) { collect(record, list, key, false); }

void check_session_with_kill(void *record, void *list, const void *key) { collect(record, list, key, true); }

// Works in two phases: the walk collects candidates, then each is looked up again by key and
// deleted while held. A nonzero argument takes every session regardless of age.
void cleanup_sessions_once(int all)
{
    RAS_trace_values(kDatabaseTrace, "entry", "cleanup_sessions_once", __LINE__);
    int rc = pthread_mutex_lock(&cleanup_mtx);
    WEB_REQUIRE(rc == 0, "pthread_mutex_lock(&cleanup_mtx) != -1");
    WEB_REQUIRE(database != nullptr, "database != NULL");
    in_expiry_pass = true;
    collected_item *list = nullptr;
    hash_operate(database, all ? check_session_with_kill : check_session, &list);
    for (collected_item *item = list; item != nullptr; item = item->next) {
        hash_entry *e = hash_find(database, item->key);
        // a session that another call deleted or replaced meanwhile is that call's
        // business; the pass goes on with the others
        if (e == nullptr)
            continue;
        ++sessions_held;
        auto *record = static_cast<session *>(e->data);
        // a new session at the address of a deleted one is no expired session
        if (record != item->record || (!all && !session_expired(record, dce_clock_time()))) {
            release_session(record);
            continue;
        }
        delete_session(item->record);
    }
    while (list != nullptr) {
        collected_item *next = list->next;
        // Each node carries a key with a password in it, hence the wipe before free.
        explicit_bzero(list, sizeof *list);
        std::free(list);
        list = next;
    }
    in_expiry_pass = false;
    pthread_mutex_unlock(&cleanup_mtx);
    RAS_trace_values(kDatabaseTrace, "exit", "cleanup_sessions_once", __LINE__);
}

void *cleanup_sessions(void *)
{
    for (;;) {
        // the DCE delay runs on the suite's clock, so tests can make an hour short
        timespec interval{static_cast<time_t>(checking_frequency), 0};
        int rc = dce_pthread_delay_np(&interval);
        if (rc != 0)
            std::printf("cleanup_sessions() - pthread_delay_np error with rc = %d \n", rc);
        cleanup_sessions_once(0);
    }
    return nullptr;
}

// Returns a snapshot, or null when there are no sessions. The caller owns it and must pass it to
// free_session_list, which also wipes the copied passwords.
session_list_item *list_sessions()
{
    RAS_trace_values(kDatabaseTrace, "entry", "list_sessions", __LINE__);
    session_list_item *list = nullptr;
    hash_operate(database, add_to_active_session_list, &list);
    RAS_trace_values(kDatabaseTrace, "exit", "list_sessions", __LINE__);
    return list;
}

void free_session_list(session_list_item *list)
{
    while (list != nullptr) {
        session_list_item *next = list->next;
        explicit_bzero(list, sizeof *list);
        std::free(list);
        list = next;
    }
}

void print_database()
{
    session_list_item *list = list_sessions();
    std::printf("\n**** START OF DATABASE LISTING **** \n");
    for (session_list_item *item = list; item != nullptr; item = item->next)
        std::printf("%s   ", item->user);
    std::printf("**** END OF DATABASE LISTING **** \n\n");
    free_session_list(list);
}

// Deletes from a snapshot, looking each session up again so that it is held when deleted. One that
// has gone meanwhile is skipped, and one added under a new key after the snapshot stays.
void reset_sessions()
{
    session_list_item *list = list_sessions();
    for (session_list_item *item = list; item != nullptr; item = item->next) {
        if (session *record = find_session(item->user, item->password))
            delete_session(record);
    }
    free_session_list(list);
}
