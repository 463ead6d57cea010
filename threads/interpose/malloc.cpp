// Allocator interception: malloc and friends under the C library's names, marking every
// block with a tag that says how it is released, on the C library's own entry points.
#include "tag.h"

#include "../src/internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

extern "C" {
// Serves allocation requests from the C library's own allocator and, while malloc_on is set, puts
// a Tag in front of each block. The entry points at the end adapt arguments and errors, then go
// through dce_malloc, dce_memalign, dce_realloc and dce_free. Release and resize look at the tag
// in front of the pointer, so tagged and untagged blocks can coexist when the switch changes. An
// aligned block lies inside an ordinary tagged one, and only the outer block goes back to the C
// library.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace dcethreads {
namespace {

constexpr size_t kTag = sizeof(Tag);
// Half the address range leaves room for adding the tag and alignment padding to a request without
// size_t wrapping round.
constexpr size_t kMaxAsk = SIZE_MAX / 2;

// Taken only through the two hooks below; the allocation paths here do not lock it and rely on the
// C library's own locking.
pthread_mutex_t malloc_mutex = PTHREAD_MUTEX_INITIALIZER;

extern "C" void dce_free(void *p);

void *tag_block(void *base, size_t n)
{
    auto *p = static_cast<char *>(base) + kTag;
    Tag *t = tag_of(p);
    t->magic = kMagic;
    t->live = kLive;
    t->release = dce_free;
    t->kind = kOrdinary;
    t->zero = 0;
    t->holder = nullptr;
    t->size = n;
    t->guard = kGuard;
    return p;
}

size_t libc_usable_size(void *p)
{
    using Fn = size_t (*)(void *);
    // Threads racing through the first call may each do the lookup, but they store the same
    // pointer. RTLD_NEXT is needed because the plain name would find the definition in this file,
    // which calls back here.
    static std::atomic<Fn> fn{nullptr};
    Fn f = fn.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "malloc_usable_size"));
        fn.store(f, std::memory_order_release);
    }
    return f ? f(p) : 0;
}

// bytes that may be read from a block: what was asked for a tagged one, what the C
// library holds for one it made
size_t readable_size(void *p) { return is_tagged(p) ? tag_of(p)->size : libc_usable_size(p); }

void *dce_malloc(size_t n)
{
    if (n > kMaxAsk) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!malloc_on.load(std::memory_order_relaxed))
        return __libc_malloc(n);
    void *base = __libc_malloc(n + kTag);
    return base ? tag_block(base, n) : nullptr;
}

bool power_of_two(size_t a) { return a && !(a & (a - 1)); }

void *dce_memalign(size_t align, size_t n)
{
    if (!malloc_on.load(std::memory_order_relaxed))
        return __libc_memalign(align, n);
    if (align < 4 || !power_of_two(align) || n == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (n > kMaxAsk || align > kMaxAsk) {
        errno = ENOMEM;
        return nullptr;
    }
    // Worst-case room: up to align - 1 bytes of padding and a second tag. The sum cannot wrap
    // after the checks above, and dce_malloc refuses it if it exceeds kMaxAsk.
    auto *q = static_cast<char *>(dce_malloc(n + (align - 1) + kTag));
    if (!q)
        return nullptr;
    // Already aligned by luck: the block stays ordinary, and only its size is cut back to what the
    // caller asked for.
    if (reinterpret_cast<uintptr_t>(q) % align == 0) {
        tag_of(q)->size = n;
        return q;
    }
    // Skips room for the inner tag, then rounds up. With q at 0x1020 and align 64, 0x1050 rounds
    // to 0x1080, so the tag starts at 0x1050, still inside q's data.
    uintptr_t at = (reinterpret_cast<uintptr_t>(q) + kTag + align - 1) & ~(uintptr_t)(align - 1);
    auto *p = reinterpret_cast<char *>(at);
    Tag *t = tag_of(p); // inside q's data
    t->magic = kMagic;
    t->live = kLive;
    t->release = dce_free;
    t->kind = kAligned;
    t->zero = 0;
    t->holder = q;
    t->size = n;
    t->guard = kGuard;
    return p;
}

extern "C" void dce_free(void *p)
{
    if (!p)
        return;
    // The tag decides here, not malloc_on, so a block made before the switch changed is still
    // released the right way.
    if (!is_tagged(p)) {
        __libc_free(p);
        return;
    }
    Tag *t = tag_of(p);
    // The C library knows nothing of the inner pointer, so the inner tag is marked dead and the
    // release goes on with the holder.
    if (t->kind == kAligned) {
        t->live = kDead;
        p = t->holder;
        t = tag_of(p);
    }
    if (t->magic != kMagic || t->live == kDead)
        std::abort(); // released twice, or overwritten
    // A block whose tag names another release function goes to that function, with its tag left
    // untouched.
    if (t->release != dce_free) {
        t->release(p);
        return;
    }
    t->live = kDead;
    __libc_free(static_cast<char *>(p) - kTag);
}

void *dce_realloc(void *p, size_t n)
{
    if (n > kMaxAsk) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!p)
        return dce_malloc(n);
    bool tagged = is_tagged(p);
    bool on = malloc_on.load(std::memory_order_relaxed);
    if (!tagged && !on)
        return __libc_realloc(p, n);
    // Only an ordinary block starts right after an address the C library handed out, so only it
    // can be resized in place. The tag is rewritten for the new size; on failure the old block and
    // its tag stay valid.
    if (tagged && on && tag_of(p)->kind == kOrdinary && tag_of(p)->release == dce_free) {
        void *base = __libc_realloc(static_cast<char *>(p) - kTag, n + kTag);
        return base ? tag_block(base, n) : nullptr;
    }
    // an aligned block, a block of the C library, or a tagged one with the switch off:
    // a new block, with no more copied than the old one holds
    void *fresh = dce_malloc(n);
    if (!fresh)
        return nullptr;
    // Growing 100 bytes to 200 copies 100; shrinking to 40 copies 40. The old block is released
    // only after the copy, so a failed allocation above leaves it intact.
    size_t old = readable_size(p);
    std::memcpy(fresh, p, old < n ? old : n);
    dce_free(p);
    return fresh;
}

void lock_hook() { pthread_mutex_lock(&malloc_mutex); }
void unlock_hook() { pthread_mutex_unlock(&malloc_mutex); }

// the fork handlers hold the allocator lock across a fork
struct HookSetup {
    HookSetup()
    {
        malloc_lock_hook = lock_hook;
        malloc_unlock_hook = unlock_hook;
    }
} hook_setup;

} // namespace
} // namespace dcethreads

using namespace dcethreads;

extern "C" {

void *malloc(size_t n) { return dce_malloc(n); }

void free(void *p) { dce_free(p); }

void cfree(void *p) { dce_free(p); }

void *calloc(size_t n, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(n, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!malloc_on.load(std::memory_order_relaxed))
        return __libc_calloc(n, size);
    void *p = dce_malloc(total);
    // Memory from dce_malloc may be reused and hold old data, so it is cleared here.
    if (p)
        std::memset(p, 0, total);
    return p;
}

void *realloc(void *p, size_t n) { return dce_realloc(p, n); }

void *reallocarray(void *p, size_t n, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(n, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return dce_realloc(p, total);
}

void *memalign(size_t align, size_t n) { return dce_memalign(align, n); }

void *valloc(size_t n)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (n == 0)
        return nullptr;
    return dce_memalign(page, n);
}

int posix_memalign(void **out, size_t align, size_t n)
{
    if (!power_of_two(align) || align % sizeof(void *) != 0)
        return EINVAL;
    // dce_memalign reports through errno, but this call answers with the error code and leaves
    // errno as it was. A size of 0 is asked for as 1, since dce_memalign refuses 0 while tagging.
    int saved = errno;
    void *p = dce_memalign(align, n ? n : 1);
    int err = errno;
    errno = saved;
    if (!p)
        return err ? err : ENOMEM;
    *out = p;
    return 0;
}

void *aligned_alloc(size_t align, size_t n)
{
    if (!power_of_two(align)) {
        errno = EINVAL;
        return nullptr;
    }
    // Alignments 1 and 2 are raised to 4, the least dce_memalign takes while tagging; an address
    // aligned to 4 satisfies both.
    return dce_memalign(align < 4 ? 4 : align, n ? n : 1);
}

size_t malloc_usable_size(void *p)
{
    if (!p)
        return 0;
    if (!is_tagged(p))
        return libc_usable_size(p);
    Tag *t = tag_of(p);
    char *holder = t->kind == kAligned ? static_cast<char *>(t->holder) : static_cast<char *>(p);
    char *base = holder - kTag;
    // Counts from p to the end of the C library's block, leaving out the tag and any alignment
    // padding. If 152 bytes are usable from base, an ordinary block has 152 - 48 = 104.
    return static_cast<size_t>(base + libc_usable_size(base) - static_cast<char *>(p));
}

char *strdup(const char *s)
{
    size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(dce_malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

} // extern "C"
