/* A singly linked queue without a lock of its own, and a locked list built on it.
 *
 * Queue nodes begin with their link (an ll_link as first member); the caller holds
 * whatever lock guards the queue. */
#ifndef WEB_LINKED_LIST_H
#define WEB_LINKED_LIST_H

#include <cstdint>
#include <pthread.h>

struct ll_link {
    ll_link *next;
};

struct ll_head {
    ll_link *first;
    ll_link **back; // where the next node's address goes: the head, or the last node's link
};

void ll_init(ll_head *head);
void ll_enqueue(ll_head *head, ll_link *node);
ll_link *ll_peek(ll_head *head);
/* Removes and returns the first node; null when the queue is empty. */
ll_link *ll_dequeue(ll_head *head);
/* Counts the nodes; stops the process when `back` does not point at the last link. */
unsigned ll_check(ll_head *head);
/* Calls fn(node, arg) for each node in order: 0 goes on, 1 stops (null is returned),
 * -1 unlinks that node and returns it. Returns null at the end of the queue. */
ll_link *ll_traverse(ll_head *head, int (*fn)(ll_link *node, void *arg), void *arg);

struct list_node {
    ll_link link;
    void *data;
};

struct locked_list {
    std::uint32_t count;
    pthread_mutex_t lock;
    ll_head head;
};

void list_init(locked_list *list);
/* Appends a node for `data`; -1 when no node could be had, else 0. */
int list_add(locked_list *list, void *data);
/* Calls fn(data, arg) for the nodes under the list's lock, as ll_traverse does, and
 * frees the node that fn asked to remove. Returns 0. */
int list_traverse(locked_list *list, int (*fn)(void *data, void *arg), void *arg);
/* Removes the first node whose data pointer is `data`. Returns 0. */
int list_remove(locked_list *list, void *data);
/* Frees every node and destroys the lock (not the list record). */
void list_destroy(locked_list *list);
/* Stops the process when `count` does not match the nodes. */
void list_check(locked_list *list);

#endif
