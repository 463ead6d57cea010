// Lists of security server bindings, and the shuffle of the site file's order.
#include "cellconf/messages.h"
#include "cellconf/security_sites.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// One seed for the process; the library draws from one thread at a time.
int32_t g_seed = 0;

char *CopyText(const char *text)
{
    size_t n = std::strlen(text);
    char *copy = new (std::nothrow) char[n + 1];
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

} // namespace

int add_server(SecBinding **list)
{
    SecBinding *node = new (std::nothrow) SecBinding{nullptr, nullptr};
    if (!node)
        return 1;
    SecBinding **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return 0;
}

// A null or already listed binding is ignored with result 0, so the first occurrence keeps its
// place. Only a lack of memory gives 1, and then the list is unchanged.
int add_to_list(SecBinding **list, const char *binding)
{
    if (!binding)
        return 0;
    SecBinding **tail = list;
    for (; *tail; tail = &(*tail)->next)
        if ((*tail)->binding && std::strcmp((*tail)->binding, binding) == 0)
            return 0;
    char *copy = CopyText(binding);
    // tail already points at the end link, so add_server hangs the new node exactly there.
    if (!copy || add_server(tail) != 0) {
        delete[] copy;
        return 1;
    }
    (*tail)->binding = copy;
    return 0;
}

// Leaves *list null, so a second call on the same list does nothing.
void FreeBindingList(SecBinding **list)
{
    while (*list) {
        SecBinding *next = (*list)->next;
        delete[](*list)->binding;
        delete *list;
        *list = next;
    }
}

// Gives 0 to n - 1, or 0 when n isn't positive. The seed keeps 15 bits of the mix: with seed 0 and
// time 1600, 1600 >> 4 is 100, and n = 7 gives 100 % 7 = 2.
int my_random_function(int n)
{
    int64_t mixed = static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(g_seed) * 273;
    int32_t as_signed = static_cast<int32_t>(static_cast<uint32_t>(mixed));
    g_seed = (as_signed >> 4) & 0x7FFF;
    return n > 0 ? g_seed % n : 0;
}

int Randomize_PeSite(SecBinding **list)
{
    int n = 0;
    for (SecBinding *p = *list; p; p = p->next)
        ++n;
    if (n < 2)
        return 0;
    PutMsg(1446, EndMsg);
    SecBinding *remaining = *list;
    SecBinding *shuffled = nullptr;
    SecBinding **tail = &shuffled;
    // `remaining` holds c + 1 entries when c is drawn: its last entry is never drawn
    for (int c = n - 1; c >= 1; --c) {
        int r = my_random_function(c);
        // at is the link that leads to the drawn node, so the first node is unlinked like one
        // further on.
        SecBinding **at = &remaining;
        for (int i = 0; i < r; ++i)
            at = &(*at)->next;
        SecBinding *taken = *at;
        *at = taken->next;
        taken->next = nullptr;
        *tail = taken;
        tail = &taken->next;
    }
    *tail = remaining;
    *list = shuffled;
    return 0;
}
