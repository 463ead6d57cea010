// The singly linked queue and the locked list built on it.
#include <web/linked_list.h>

#include "web_stop.h"

#include <cstdlib>

// Keeps a first-in, first-out queue of links embedded in the callers' records and, built on it, a
// mutex-guarded list that allocates a node for each data pointer. The queue functions take no
// lock, so their callers must. back holds the address of the pointer that the next node goes into,
// which is head->first while the queue is empty; a head must therefore be set up here first and
// not be moved afterwards.
void ll_init(ll_head *head)
{
    head->first = nullptr;
    head->back = &head->first;
}

void ll_enqueue(ll_head *head, ll_link *node)
{
    node->next = nullptr;
    *head->back = node;
    head->back = &node->next;
}

ll_link *ll_peek(ll_head *head) { return head->first; }

ll_link *ll_dequeue(ll_head *head)
{
    ll_link *node = head->first;
    if (node == nullptr)
        return nullptr;
    head->first = node->next;
    // Without this reset back would still point into the node just removed.
    if (head->first == nullptr)
        head->back = &head->first;
    node->next = nullptr;
    return node;
}

unsigned ll_check(ll_head *head)
{
    unsigned count = 0;
    ll_link **prev = &head->first;
    for (ll_link *n = head->first; n != nullptr; n = n->next) {
        ++count;
        prev = &n->next;
    }
    WEB_REQUIRE(head->back == prev, "head->back == prev");
    return count;
}

// fn answers 0 to go on, 1 to stop, and -1 to unlink the node and stop; only -1 gives a non-null
// result. fn must not free the node, whose next is read afterwards.
ll_link *ll_traverse(ll_head *head, int (*fn)(ll_link *node, void *arg), void *arg)
{
    ll_link **prev = &head->first;
    for (ll_link *n = head->first; n != nullptr; prev = &n->next, n = n->next) {
        int r = fn(n, arg);
        if (r == 0)
            continue;
        if (r == 1)
            return nullptr;
        WEB_REQUIRE(r == -1, "result of 0, 1 or -1");
        *prev = n->next;
        // When the last node goes, back returns to the pointer before it: the predecessor's next,
        // or head->first.
        if (head->back == &n->next)
            head->back = prev;
        n->next = nullptr;
        return n;
    }
    return nullptr;
}

namespace {

struct WrapperArg {
    int (*fn)(void *data, void *arg);
    void *arg;
};

int wrapper(ll_link *node, void *arg)
{
    auto *w = static_cast<WrapperArg *>(arg);
    return w->fn(reinterpret_cast<list_node *>(node)->data, w->arg);
}

// Compares the pointers themselves, not what they point to.
int matchit(void *data, void *arg) { return data == arg ? -1 : 0; }

} // namespace

void list_init(locked_list *list)
{
    list->count = 0;
    pthread_mutex_init(&list->lock, nullptr);
    ll_init(&list->head);
}

int list_add(locked_list *list, void *data)
{
    auto *node = static_cast<list_node *>(std::malloc(sizeof(list_node)));
    if (node == nullptr)
        return -1;
    node->data = data;
    pthread_mutex_lock(&list->lock);
    ll_enqueue(&list->head, &node->link);
    list->count += 1;
    pthread_mutex_unlock(&list->lock);
    return 0;
}

// fn runs with the mutex held and must not call back into this list. At most one node is removed
// in a call, and its data is not freed.
int list_traverse(locked_list *list, int (*fn)(void *data, void *arg), void *arg)
{
    WrapperArg w{fn, arg};
    pthread_mutex_lock(&list->lock);
    ll_link *removed = ll_traverse(&list->head, wrapper, &w);
    if (removed != nullptr) {
        std::free(reinterpret_cast<list_node *>(removed));
        list->count -= 1;
    }
    pthread_mutex_unlock(&list->lock);
    return 0;
}

int list_remove(locked_list *list, void *data) { return list_traverse(list, matchit, data); }

void list_destroy(locked_list *list)
{
    pthread_mutex_lock(&list->lock);
    while (ll_link *n = ll_dequeue(&list->head))
        std::free(reinterpret_cast<list_node *>(n));
    list->count = 0;
    pthread_mutex_unlock(&list->lock);
    pthread_mutex_destroy(&list->lock);
}

void list_check(locked_list *list)
{
    pthread_mutex_lock(&list->lock);
    unsigned n = ll_check(&list->head);
    pthread_mutex_unlock(&list->lock);
    WEB_REQUIRE(list->count == n, "ptr->count == ll_check(&ptr->head)");
}
