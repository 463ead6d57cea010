// The queue without a lock and the locked list on top of it.
#include <web/linked_list.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The link must stay the first member: remove_value and values cast a ll_link pointer straight to
// Node, which holds only while both share one address.
struct Node {
    ll_link link;
    int value;
};

// Returning -1 makes ll_traverse unlink this node, stop and return its link; 0 lets the walk go
// on.
int remove_value(ll_link *node, void *arg)
{
    return reinterpret_cast<Node *>(node)->value == *static_cast<int *>(arg) ? -1 : 0;
}

int count_calls(ll_link *, void *arg)
{
    ++*static_cast<int *>(arg);
    return 0;
}

std::vector<int> values(ll_head *head)
{
    std::vector<int> out;
    for (ll_link *n = ll_peek(head); n != nullptr; n = n->next)
        out.push_back(reinterpret_cast<Node *>(n)->value);
    return out;
}

} // namespace

TEST(Queue, OrderTraverseAndUnlink)
{
    ll_head head;
    ll_init(&head);
    int calls = 0;
    EXPECT_EQ(ll_traverse(&head, count_calls, &calls), nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ll_dequeue(&head), nullptr);

    Node nodes[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
    for (Node &n : nodes)
        ll_enqueue(&head, &n.link);
    EXPECT_EQ(ll_check(&head), 4u);

    // unlinking the last node leaves `back` at the new last node's link
    int last = 4;
    EXPECT_EQ(ll_traverse(&head, remove_value, &last), &nodes[3].link);
    EXPECT_EQ(ll_check(&head), 3u);
    // If the removal of 4 had left `back` at the unlinked node, 5 would hang behind that node and
    // the walk would end at 3.
    Node extra{{}, 5};
    ll_enqueue(&head, &extra.link);
    EXPECT_EQ(values(&head), (std::vector<int>{1, 2, 3, 5}));

    int middle = 2;
    EXPECT_EQ(ll_traverse(&head, remove_value, &middle), &nodes[1].link);
    EXPECT_EQ(ll_dequeue(&head), &nodes[0].link);
    EXPECT_EQ(values(&head), (std::vector<int>{3, 5}));
    ll_dequeue(&head);
    ll_dequeue(&head);
    EXPECT_EQ(ll_check(&head), 0u);
    // The node is queued a second time, after the queue ran empty. Its earlier successor must not
    // show up behind it, and `back` must again lead to the head.
    ll_enqueue(&head, &nodes[0].link);
    EXPECT_EQ(values(&head), (std::vector<int>{1}));
}

TEST(LockedList, AddRemoveAndCount)
{
    locked_list list;
    list_init(&list);
    int a = 1, b = 2, c = 3;
    for (int *p : {&a, &b, &c, &a})
        ASSERT_EQ(list_add(&list, p), 0);
    EXPECT_EQ(list.count, 4u);
    list_remove(&list, &a); // the first node with that pointer only
    list_remove(&list, &c);
    list_check(&list);
    EXPECT_EQ(list.count, 2u);
    std::vector<int> seen;
    list_traverse(
        &list,
        [](void *data, void *arg) {
            static_cast<std::vector<int> *>(arg)->push_back(*static_cast<int *>(data));
            return 0;
        },
        &seen);
    // From 1, 2, 3, 1 the first 1 and the 3 are gone. Had the last 1 been removed instead, this
    // would read 1, 2.
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));
    list_destroy(&list);
}

TEST(QueueDeathTest, BrokenBackPointerStops)
{
    ll_head head;
    ll_init(&head);
    Node n{{}, 1};
    ll_enqueue(&head, &n.link);
    // One node is queued, yet `back` now points into the head, so the end that ll_check finds by
    // walking disagrees with it. EXPECT_DEATH runs the check in a child process, so the abort does
    // not end the test run.
    head.back = &head.first;
    EXPECT_DEATH(ll_check(&head), "head->back == prev");
}
