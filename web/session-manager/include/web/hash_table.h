/* A thread-safe hash table whose entries are locked for one thread at a time.
 *
 * hash_get and hash_find hand back an entry locked for the calling thread; a caller that
 * asks for a locked entry waits, in arrival order, and the holder hands the entry to the
 * first waiter when it releases it. hash_operate walks every entry once no entry is held,
 * and keeps new lockers out while it waits. One mutex guards the table; the per-entry lock
 * is a flag set under it, so no thread blocks on the mutex while another holds an entry.
 *
 * Order of use: hash_make once; the thread that got an entry ends its use with exactly one
 * hash_release or hash_delete of that entry. */
#ifndef WEB_HASH_TABLE_H
#define WEB_HASH_TABLE_H

#include <web/linked_list.h>

#include <cstdint>
#include <pthread.h>

enum : std::uint16_t { ENTRY_LOCKED = 1 };

/* Key kinds: NUL-terminated strings (the table keeps its own copy), or integers. */
enum : int { HASH_STRING_KEYS = 0, HASH_INTEGER_KEYS = 1 };

struct hash_entry {
    void *data; /* the caller's pointer; null in a new or emptied entry */
    union {
        char *string;
        std::uintptr_t integer;
    } key;
    std::uint32_t hash;
    std::uint16_t status;     /* ENTRY_LOCKED */
    std::int16_t num_waiters; /* threads queued for this entry */
    pthread_t holder;         /* 0 while unlocked */
    ll_head wait_queue;       /* waiter records, oldest first */
    hash_entry *next;         /* bucket chain */
    hash_entry *right_entry;  /* next newer entry; null for start */
    hash_entry *left_entry;   /* next older entry */
};

struct hash_table {
    pthread_mutex_t lock;
    std::uint32_t size;  /* buckets; doubles (plus one) once entries outnumber it twice */
    std::uint32_t count; /* entries linked in the table */
    int key_kind;
    std::int32_t operate_waiters;
    std::int32_t get_waiters;
    std::int32_t lock_status; /* entries now locked */
    pthread_cond_t operate_cond;
    pthread_cond_t get_cond;
    hash_entry **buckets;
    hash_entry *start; /* newest linked entry */
};

/* A new empty table of `size` buckets. Stops the process when it cannot be made. */
hash_table *hash_make(std::uint32_t size, int key_kind);

/* 32-bit hash of a string: h = 9 * h + byte, bytes taken as signed. */
std::uint32_t hash_string(const char *s);

/* The entry for `key`, created with null data when absent, locked for the caller. Never
 * null. For integer keys pass the value cast to a pointer. */
hash_entry *hash_get(hash_table *table, const void *key);

/* The entry for `key` locked for the caller, or null when there is none or its data is
 * null. Never creates an entry. */
hash_entry *hash_find(hash_table *table, const void *key);

/* Unlocks an entry the caller holds and hands it to the first waiter. Returns 0. */
int hash_release(hash_table *table, hash_entry *entry);

/* Removes an entry the caller holds and returns its data. When others wait for it, it
 * stays as an empty placeholder that the first waiter receives (a get gets it locked
 * with null data, a find gets null). */
void *hash_delete(hash_table *table, hash_entry *entry);

/* Once no entry is held, calls fn(data, arg, key) for every entry, newest first, under
 * the table mutex (fn must not call the table). Returns the number of calls. */
int hash_operate(hash_table *table, void (*fn)(void *data, void *arg, const void *key), void *arg);

/* Verifies the table's invariants and returns 1; the caller holds the table mutex. A
 * broken invariant stops the process. Test and sanitizer builds run it on every
 * operation (WEB_HASH_CHECK_EVERY_OPERATION); shipped builds check only what an
 * operation touches: the entry's bucket chain, its wait queue and its neighbours in the
 * creation order. */
int hash_check(hash_table *table);

#endif
