// The thread-safe hash table with entries locked for one thread at a time.
#include <web/hash_table.h>

#include <web/ras_trace.h>

#include <dce/dce_clock.h>

#include "web_stop.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <syslog.h>
#include <unistd.h>

// Test and sanitizer builds verify the whole table on every operation, at a cost in
// proportion to the number of entries; shipped builds verify what the operation touches.
#ifndef WEB_HASH_CHECK_EVERY_OPERATION
#ifdef DCEHOST_SANITIZED
#define WEB_HASH_CHECK_EVERY_OPERATION 1
#else
#define WEB_HASH_CHECK_EVERY_OPERATION 0
#endif
#endif

namespace {

// Maps string or integer keys to entries that one thread at a time may hold. hash_get and
// hash_find go through acquire, which returns the entry locked for the calling thread; that thread
// gives it back with hash_release or removes it with hash_delete. One mutex guards the bucket
// chains, the creation-order list and the counters, while ENTRY_LOCKED keeps an entry held after
// the mutex is dropped. Threads that want a held entry queue on it, and giving it up picks the
// first of them. hash_operate visits the whole table once no entry is held, and newcomers stand
// back while it waits.
constexpr RAS_origin kHashTrace{"SMGR", "hash", 9};

// Both words are non-zero because wait_for takes any non-zero handover as its turn. acquire tells
// an emptied entry by its null data, not by the word.
constexpr std::uint32_t kHandedOver = 0xdeadbeef;
constexpr std::uint32_t kHandedOverEmpty = 0x0badbeef;
constexpr time_t kWaitSeconds = 30;

// Lives on the waiting thread's stack while it waits; the releaser writes the hand-over
// word and signals the condition under the table mutex, so it never touches a record
// whose owner has stopped waiting.
struct hash_waiter {
    // Must stay the first member: hand_over casts the queue's ll_link pointer straight back to a
    // hash_waiter.
    ll_link link;
    std::uint32_t handover;
    hash_entry *entry;
    pthread_cond_t cond;
};

// Entries are allocated under the table mutex, where purging sessions to make room
// would wait for this very mutex: a failure ends the process at once.
void *allocate(std::size_t size)
{
    void *p = std::malloc(size);
    if (p == nullptr) {
        syslog(LOG_ERR, "Skyhold Session Manager - OUT OF MEMORY.  TERMINATING.\n");
        ::_exit(1);
    }
    return p;
}

// Integer keys are cut to their low 32 bits, so with 64-bit pointers 0x100000005 and 5 share the
// hash 5. matches compares the full key and keeps them apart.
std::uint32_t hash_of(const hash_table *table, const void *key)
{
    if (table->key_kind == HASH_STRING_KEYS)
        return hash_string(static_cast<const char *>(key));
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key));
}

// For strings the stored hash is compared first, so strcmp runs only where the hashes agree; equal
// hashes alone do not make equal keys.
bool matches(const hash_table *table, const hash_entry *e, const void *key, std::uint32_t hash)
{
    if (table->key_kind == HASH_STRING_KEYS)
        return e->hash == hash && std::strcmp(e->key.string, static_cast<const char *>(key)) == 0;
    return e->key.integer == reinterpret_cast<std::uintptr_t>(key);
}

const void *key_of(const hash_table *table, const hash_entry *e)
{
    if (table->key_kind == HASH_STRING_KEYS)
        return e->key.string;
    return reinterpret_cast<const void *>(e->key.integer);
}

void check(hash_table *table)
{
    if (WEB_HASH_CHECK_EVERY_OPERATION)
        hash_check(table);
}

// What one operation touches: the bucket chain it walked (every entry there hashes to
// it), the entry's wait queue and its links to its neighbours in the creation order.
void check_entry(hash_table *table, const hash_entry *e)
{
    if (WEB_HASH_CHECK_EVERY_OPERATION || e == nullptr)
        return;
    std::uint32_t bucket = e->hash % table->size;
    for (const hash_entry *tmp = table->buckets[bucket]; tmp != nullptr; tmp = tmp->next)
        WEB_REQUIRE(tmp->hash % table->size == bucket, "tmp->hash % tbl->size == bucket");
    unsigned waiters = ll_check(const_cast<ll_head *>(&e->wait_queue));
    WEB_REQUIRE(waiters == static_cast<unsigned>(e->num_waiters), "waiters == tmp->num_waiters");
    if (e->left_entry != nullptr)
        WEB_REQUIRE(e->left_entry->right_entry == e, "tmp->left_entry->right_entry == tmp");
    // An entry without a right neighbour is the newest one, and start must point to it.
    if (e->right_entry != nullptr)
        WEB_REQUIRE(e->right_entry->left_entry == e, "tmp->right_entry->left_entry == tmp");
    else
        WEB_REQUIRE(table->start == e, "tbl->start == tmp");
}

// In checking builds this also verifies the table, so damage done since the last check shows
// before the next operation builds on it.
void lock_table(hash_table *table)
{
    int rc = pthread_mutex_lock(&table->lock);
    WEB_REQUIRE(rc == 0, "pthread_mutex_lock(&tbl->lock) == 0");
    check(table);
}

// Keeps chains short: once the entries outnumber the buckets twice, the bucket array
// doubles (plus one, to stay odd) and every entry moves to its new chain.
void grow(hash_table *table)
{
    // With 5 buckets the 11th entry triggers growth (11 > 10), to 11 buckets. The upper bound
    // keeps size * 2 + 1 at or below 0x7fffffff, so 2u * size cannot wrap.
    if (table->count <= 2u * table->size || table->size > 0x3fffffffu)
        return;
    std::uint32_t size = table->size * 2 + 1;
    auto **buckets = static_cast<hash_entry **>(std::calloc(size, sizeof(hash_entry *)));
    if (buckets == nullptr)
        return; // longer chains, still correct
    for (std::uint32_t b = 0; b < table->size; ++b) {
        hash_entry *e = table->buckets[b];
        while (e != nullptr) {
            hash_entry *next = e->next;
            // The full hash kept in the entry gives the new bucket without reading the key again.
            // Only next changes; the entry's address and its creation-order links stay, so holders
            // and waiters keep valid pointers.
            std::uint32_t nb = e->hash % size;
            e->next = buckets[nb];
            buckets[nb] = e;
            e = next;
        }
    }
    std::free(table->buckets);
    table->buckets = buckets;
    table->size = size;
}

// Hands a free entry to its first waiter, who takes itself off the queue.
void hand_over(hash_entry *e, std::uint32_t word)
{
    // The waiter stays queued and counted until it runs again, which makes newcomers stand behind
    // it although ENTRY_LOCKED is already clear. With an empty queue nothing happens and the entry
    // is simply free.
    if (ll_link *first = ll_peek(&e->wait_queue)) {
        auto *w = reinterpret_cast<hash_waiter *>(first);
        w->handover = word;
        pthread_cond_signal(&w->cond);
    }
}

int is_record(ll_link *node, void *arg) { return node == arg ? -1 : 0; }

// Queues for a busy entry; true when it was handed over, false when the deadline passed.
bool wait_for(hash_table *table, hash_entry *e)
{
    hash_waiter w{};
    pthread_cond_init(&w.cond, nullptr);
    // num_waiters and the queue change together under the mutex, since check_entry and hash_check
    // compare them. A count above zero also keeps hash_delete from freeing the entry while this
    // thread sleeps.
    e->num_waiters += 1;
    w.handover = 0;
    w.entry = e;
    ll_enqueue(&e->wait_queue, &w.link);
    while (w.handover == 0) {
        timespec deadline{}, real{};
        dce_clock_now(&deadline);
        deadline.tv_sec += kWaitSeconds;
        // The condition was made with default attributes and so measures its deadline on the
        // real-time clock; the time from dce_clock_now has to be converted first.
        dce_clock_to_real(&deadline, &real);
        int rc = pthread_cond_timedwait(&w.cond, &table->lock, &real);
        if (rc != 0 && rc != EINTR)
            break;
    }
    // Handed over or timed out, the record has to leave the queue before this function returns,
    // because it lives in this stack frame.
    ll_traverse(&e->wait_queue, is_record, &w.link);
    e->num_waiters -= 1;
    pthread_cond_destroy(&w.cond);
    // a hand-over made just as the deadline passed is still a hand-over: dropping it
    // would leave the entry free with nobody chosen while the others wait on
    return w.handover != 0;
}

// Sleeps for six seconds and 50 nanoseconds. acquire unlocks the table before calling it, so that
// other threads can go on meanwhile.
void retry_pause()
{
    timespec pause{6, 50};
    dce_clock_sleep(&pause);
}

// Needs the table mutex and a key that is not in the bucket yet. The entry comes back already
// locked by the calling thread, with null data for the caller to fill in. A string key is copied,
// and hash_delete frees the copy. Counting the entry and growing the table are left to acquire.
hash_entry *new_entry(hash_table *table, const void *key, std::uint32_t hash, std::uint32_t bucket)
{
    auto *e = static_cast<hash_entry *>(allocate(sizeof(hash_entry)));
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    if (table->key_kind == HASH_STRING_KEYS) {
        std::size_t n = std::strlen(static_cast<const char *>(key)) + 1;
        e->key.string = static_cast<char *>(allocate(n));
        std::memcpy(e->key.string, key, n);
    } else {
        e->key.integer = reinterpret_cast<std::uintptr_t>(key);
    }
    e->hash = hash;
    // start is the newest entry; left_entry leads to older entries and right_entry to newer ones.
    if (table->start != nullptr) {
        WEB_REQUIRE(table->start->right_entry == nullptr, "tmp->right_entry == NULL");
        table->start->right_entry = e;
    }
    e->left_entry = table->start;
    e->right_entry = nullptr;
    table->start = e;
    e->next = table->buckets[bucket];
    table->buckets[bucket] = e;
    e->data = nullptr;
    e->status = ENTRY_LOCKED;
    e->holder = pthread_self();
    e->num_waiters = 0;
    ll_init(&e->wait_queue);
    return e;
}

// create tells hash_get from hash_find: with it a missing key is added and an entry with null data
// is accepted, without it both give null. Each retry looks the key up afresh, because the entry
// seen before may have been freed while the mutex was dropped.
hash_entry *acquire(hash_table *table, const void *key, bool create)
{
    for (;;) {
        std::uint32_t hash = hash_of(table, key);
        lock_table(table);
        // Newcomers stand back while a hash_operate waits; otherwise a steady stream of them could
        // keep lock_status from reaching 0. The loop tests again because another hash_operate may
        // still be waiting when this thread wakes.
        while (table->operate_waiters != 0) {
            table->get_waiters += 1;
            pthread_cond_wait(&table->get_cond, &table->lock);
            table->get_waiters -= 1;
        }
        // the bucket array may have grown while this thread waited
        std::uint32_t bucket = hash % table->size;
        hash_entry *e = table->buckets[bucket];
        while (e != nullptr && !matches(table, e, key, hash))
            e = e->next;
        if (e == nullptr) {
            if (create) {
                e = new_entry(table, key, hash, bucket);
                table->count += 1;
                // lock_status counts the held entries, and a new entry starts out held.
                table->lock_status += 1;
                grow(table);
                check(table);
                check_entry(table, e);
            }
            pthread_mutex_unlock(&table->lock);
            return e;
        }
        if (!create && e->num_waiters > 0) {
            // a find does not queue behind others: try again
            pthread_mutex_unlock(&table->lock);
            sched_yield();
            continue;
        }
        // The second test covers an entry handed to a waiter that has not run yet: it looks free,
        // but taking it now would jump the queue.
        if ((e->status & ENTRY_LOCKED) != 0 || e->num_waiters > 0) {
            // After a hand-over wait_for returns with the mutex held, so nobody can slip in before
            // the entry is marked as locked below. After a timeout the whole lookup starts again.
            if (!wait_for(table, e)) {
                pthread_mutex_unlock(&table->lock);
                retry_pause();
                continue;
            }
        }
        if (!create && e->data == nullptr) {
            // an emptied entry: a find declines it, and passes it on to whoever waits next
            hand_over(e, kHandedOverEmpty);
            pthread_mutex_unlock(&table->lock);
            return nullptr;
        }
        // hash_release and hash_delete clear the flag and lower lock_status before they hand over,
        // so a free entry and a handed-over one are marked here in the same way.
        e->status |= ENTRY_LOCKED;
        e->holder = pthread_self();
        table->lock_status += 1;
        check(table);
        check_entry(table, e);
        pthread_mutex_unlock(&table->lock);
        return e;
    }
}

} // namespace

// Each step multiplies by 9 and adds the character, modulo 2^32: "ab" gives 9 * 97 + 98 = 971. The
// cast to signed char makes a byte of 0xff count as -1 on every platform, whatever the sign of its
// plain char.
std::uint32_t hash_string(const char *s)
{
    std::uint32_t h = 0;
    for (; *s != '\0'; ++s)
        h = 9 * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*s)));
    return h;
}

// size must be above 0, because bucket numbers are taken modulo it. key_kind is fixed here for the
// life of the table and decides how key pointers are read: as strings, or as the integer itself.
hash_table *hash_make(std::uint32_t size, int key_kind)
{
    auto *table = static_cast<hash_table *>(std::calloc(1, sizeof(hash_table)));
    auto **buckets = static_cast<hash_entry **>(std::calloc(size == 0 ? 1 : size, sizeof(hash_entry *)));
    WEB_REQUIRE(table != nullptr && buckets != nullptr && size > 0, "ptr != NULL");
    RAS_trace_values(kHashTrace, "entry", "hash_make", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    table->size = size;
    table->key_kind = key_kind;
    table->buckets = buckets;
    table->start = nullptr;
    bool ok = pthread_mutex_init(&table->lock, nullptr) == 0 && pthread_cond_init(&table->operate_cond, nullptr) == 0 &&
              pthread_cond_init(&table->get_cond, nullptr) == 0;
    // hash_check expects the mutex to be held, so it is taken although no other thread can know
    // the table yet.
    ok = ok && pthread_mutex_lock(&table->lock) == 0 && hash_check(table) == 1 &&
         pthread_mutex_unlock(&table->lock) == 0;
    WEB_REQUIRE(ok, "(pthread_mutex_lock(&ptr->lock) == 0) && (hash_check(ptr) == 1) && "
                    "(pthread_mutex_unlock(&ptr->lock) == 0)");
    RAS_trace_values(kHashTrace, "exit", "hash_make", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    return table;
}

// Waits as long as it takes and returns an entry locked by the calling thread. Null data means
// that the entry is new, was never filled or was emptied by hash_delete, so the caller has to test
// for it.
hash_entry *hash_get(hash_table *table, const void *key)
{
    RAS_trace_values(kHashTrace, "entry", "hash_get", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    hash_entry *e = acquire(table, key, true);
    RAS_trace_values(kHashTrace, "exit", "hash_get", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    return e;
}

// Returns null for a missing key and for an entry without data. Any other result is locked and has
// to go back through hash_release or hash_delete, or others wait for it and hash_operate never
// starts.
hash_entry *hash_find(hash_table *table, const void *key)
{
    RAS_trace_values(kHashTrace, "entry", "hash_find", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    hash_entry *e = acquire(table, key, false);
    RAS_trace_values(kHashTrace, "exit", "hash_find", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    return e;
}

// Only the thread that acquired the entry may release it. The entry stays in the table with its
// data, and e must not be used afterwards, since another thread may delete it.
int hash_release(hash_table *table, hash_entry *e)
{
    RAS_trace_values(kHashTrace, "entry", "hash_release", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    lock_table(table);
    WEB_REQUIRE(table->lock_status > 0, "tbl->lock_status > 0");
    WEB_REQUIRE((e->status & ENTRY_LOCKED) != 0, "tmp->status & ENTRY_LOCKED");
    WEB_REQUIRE(pthread_equal(e->holder, pthread_self()), "tmp->holder == pthread_self()");
    e->holder = 0;
    e->status &= static_cast<std::uint16_t>(~ENTRY_LOCKED);
    table->lock_status -= 1;
    // Worked out after the decrement, because hash_operate needs lock_status at 0. It tests again
    // on waking, as the thread that was handed this entry may lock it first.
    bool wake_operate = table->operate_waiters > 0 && table->lock_status == 0;
    hand_over(e, kHandedOver);
    check(table);
    check_entry(table, e);
    if (wake_operate)
        pthread_cond_broadcast(&table->operate_cond);
    pthread_mutex_unlock(&table->lock);
    RAS_trace_values(kHashTrace, "exit", "hash_release", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    return 0;
}

// Takes a held entry out of use and returns its data pointer; what that points to is not freed
// here. e is no longer the caller's in either branch below.
void *hash_delete(hash_table *table, hash_entry *e)
{
    RAS_trace_values(kHashTrace, "entry", "hash_delete", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    lock_table(table);
    WEB_REQUIRE((e->status & ENTRY_LOCKED) != 0, "act->status & ENTRY_LOCKED");
    WEB_REQUIRE(pthread_equal(e->holder, pthread_self()), "act->holder == pthread_self()");
    check_entry(table, e);
    std::uint32_t bucket = e->hash % table->size;
    // link addresses the pointer that leads to the entry, so the head of a chain and a later place
    // are unlinked by the same assignment.
    hash_entry **link = &table->buckets[bucket];
    while (*link != nullptr && *link != e)
        link = &(*link)->next;
    WEB_REQUIRE(*link != nullptr, "tmp != NULL");
    void *result = e->data;
    table->lock_status -= 1;
    bool wake_operate = table->operate_waiters > 0 && table->lock_status == 0;
    bool unlinked = false;
    if (e->num_waiters > 0) {
        // others wait for it: it stays as an empty placeholder for the first of them
        e->data = nullptr;
        // The key, the links and count stay as they are, because the waiters still point to this
        // entry. A hash_get that takes it over finds null data and can fill it anew.
        e->status &= static_cast<std::uint16_t>(~ENTRY_LOCKED);
        e->holder = 0;
        hand_over(e, kHandedOverEmpty);
    } else {
        *link = e->next;
        // Removing the newest entry moves start to the next older one.
        if (e->right_entry != nullptr)
            e->right_entry->left_entry = e->left_entry;
        else
            table->start = e->left_entry;
        if (e->left_entry != nullptr)
            e->left_entry->right_entry = e->right_entry;
        if (table->key_kind == HASH_STRING_KEYS) {
            // session keys carry the scrambled password
            explicit_bzero(e->key.string, std::strlen(e->key.string));
            std::free(e->key.string);
        }
        table->count -= 1;
        unlinked = true;
        check(table);
    }
    if (wake_operate)
        pthread_cond_broadcast(&table->operate_cond);
    pthread_mutex_unlock(&table->lock);
    // The entry is off both lists and had no waiters, so no other thread can reach it and it can
    // be freed outside the mutex.
    if (unlinked)
        std::free(e);
    RAS_trace_values(kHashTrace, "exit", "hash_delete", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    return result;
}

// Calls fn for each entry, newest first, and returns their number. The caller must hold no entry
// itself, or the wait for lock_status never ends. The mutex is held during the calls, so fn must
// not use this table; data may be null for an entry that is empty.
int hash_operate(hash_table *table, void (*fn)(void *data, void *arg, const void *key), void *arg)
{
    RAS_trace_values(kHashTrace, "entry", "hash_operate", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    int rc = pthread_mutex_lock(&table->lock);
    WEB_REQUIRE(rc == 0, "pthread_mutex_lock(&tbl->lock) == 0");
    while (table->lock_status != 0) {
        table->operate_waiters += 1;
        pthread_cond_wait(&table->operate_cond, &table->lock);
        table->operate_waiters -= 1;
    }
    int count = 0;
    for (hash_entry *e = table->start; e != nullptr; e = e->left_entry) {
        fn(e->data, arg, key_of(table, e));
        ++count;
    }
    // Threads held back in acquire sleep on get_cond, and only this broadcast wakes them.
    if (table->get_waiters > 0)
        pthread_cond_broadcast(&table->get_cond);
    pthread_mutex_unlock(&table->lock);
    RAS_trace_values(kHashTrace, "exit", "hash_operate", __LINE__, {}, reinterpret_cast<unsigned long>(table));
    return count;
}

// The caller must hold the table mutex. The walks cover every entry by chain and by creation
// order, so the cost grows with the table. The result is 1 when all requirements hold.
int hash_check(hash_table *table)
{
    std::uint32_t count1 = 0;
    for (std::uint32_t b = 0; b < table->size; ++b) {
        for (hash_entry *tmp = table->buckets[b]; tmp != nullptr; tmp = tmp->next) {
            ++count1;
            unsigned waiters = ll_check(&tmp->wait_queue);
            WEB_REQUIRE(waiters == static_cast<unsigned>(tmp->num_waiters), "waiters == tmp->num_waiters");
        }
    }
    std::uint32_t count2 = 0;
    if (table->start != nullptr)
        WEB_REQUIRE(table->start->right_entry == nullptr, "tmp->right_entry == NULL");
    for (hash_entry *tmp = table->start; tmp != nullptr; tmp = tmp->left_entry) {
        ++count2;
        if (tmp->left_entry != nullptr)
            WEB_REQUIRE(tmp->left_entry->right_entry == tmp, "tmp->left_entry->right_entry == tmp");
    }
    // An entry that is on one list but missing from the other shows up as a difference between the
    // two walks.
    WEB_REQUIRE(count2 == count1, "count2 == count1");
    WEB_REQUIRE(count1 == table->count, "count1 == tbl->count");
    for (std::uint32_t b = 0; b < table->size; ++b)
        for (hash_entry *tmp = table->buckets[b]; tmp != nullptr; tmp = tmp->next)
            WEB_REQUIRE(tmp->hash % table->size == b, "tmp->hash % tbl->size == bucket");
    return 1;
}
