// The allocator interception and the C-library names of the wrappers, in a program
// whose whole allocator they replace.
#include "../../interpose/tag.h"

#include <dce/dce_pthread.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

using dcethreads::is_tagged;

bool aligned(const void *p, size_t a) { return reinterpret_cast<uintptr_t>(p) % a == 0; }

TEST(Allocator, BlocksAreTaggedAnd16ByteAligned)
{
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 4096u, 1u << 20}) {
        void *p = malloc(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_TRUE(is_tagged(p)) << n;
        EXPECT_TRUE(aligned(p, 16)) << n;
        EXPECT_GE(malloc_usable_size(p), n);
        std::memset(p, 0xab, n);
        free(p);
    }
    // operator new and strdup go through it too
    auto *s = new std::string(100, 'x');
    EXPECT_TRUE(is_tagged(s->data()));
    delete s;
    char *d = strdup("copy");
    EXPECT_TRUE(is_tagged(d));
    EXPECT_STREQ(d, "copy");
    free(d);
    void *z = calloc(10, 10);
    EXPECT_TRUE(std::all_of(static_cast<char *>(z), static_cast<char *>(z) + 100, [](char c) { return c == 0; }));
    free(z);
    volatile size_t huge = SIZE_MAX / 2;
    errno = 0;
    EXPECT_EQ(calloc(huge, 3), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

TEST(Allocator, ForeignBlocksAreFreedWithoutReadingOutsideThem)
{
    // blocks of the C library's own allocator, small, mmap-sized and page-aligned
    for (void *p : {__libc_malloc(100), __libc_malloc(8u << 20), __libc_memalign(4096, 3 * 4096)}) {
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(is_tagged(p));
        EXPECT_GE(malloc_usable_size(p), 100u);
        free(p);
    }

    // a mapped block as the C library makes them, at the start of a mapping whose page
    // before is unreadable: reading 40 bytes before the pointer would fault
    long page = sysconf(_SC_PAGESIZE);
    auto *area =
        static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area, page, PROT_NONE), 0);
    auto *chunk = reinterpret_cast<size_t *>(area + page);
    chunk[0] = 0;                             // no alignment offset
    chunk[1] = static_cast<size_t>(page) | 2; // size, mapped
    void *foreign = area + page + 16;
    free(foreign);                                     // unmaps the chunk's page
    EXPECT_EQ(msync(area + page, page, MS_ASYNC), -1); // gone
    munmap(area, page);
}

TEST(Allocator, AlignedBlocksAndTheirRealloc)
{
    std::vector<char *> neighbours;
    for (int i = 0; i < 4; ++i) {
        neighbours.push_back(static_cast<char *>(malloc(64)));
        std::memset(neighbours.back(), 'a' + i, 64);
    }
    for (size_t a : {4u, 16u, 64u, 256u, 4096u}) {
        auto *p = static_cast<char *>(memalign(a, 100));
        ASSERT_NE(p, nullptr) << a;
        EXPECT_TRUE(aligned(p, a)) << a;
        EXPECT_TRUE(is_tagged(p));
        EXPECT_GE(malloc_usable_size(p), 100u);
        std::memset(p, 'z', 100);
        free(p);
    }
    for (int i = 0; i < 4; ++i) // freeing the aligned blocks touched nothing else
        EXPECT_TRUE(std::all_of(neighbours[i], neighbours[i] + 64, [i](char c) { return c == 'a' + i; }));
    for (char *n : neighbours)
        free(n);

    for (size_t a : {3u, 2u, 24u}) {
        errno = 0;
        EXPECT_EQ(memalign(a, 10), nullptr) << a;
        EXPECT_EQ(errno, EINVAL);
    }
    void *p = nullptr;
    EXPECT_EQ(posix_memalign(&p, 24, 10), EINVAL);
    ASSERT_EQ(posix_memalign(&p, 128, 1000), 0);
    EXPECT_TRUE(aligned(p, 128));
    free(p);
    void *aa = aligned_alloc(64, 256);
    EXPECT_TRUE(aligned(aa, 64));
    free(aa);
    void *v = valloc(10);
    EXPECT_TRUE(aligned(v, static_cast<size_t>(sysconf(_SC_PAGESIZE))));
    free(v);

    // realloc of an aligned block: an ordinary tagged block with the old content, and
    // no more read from the old block than it holds
    auto *al = static_cast<char *>(memalign(256, 10));
    std::memcpy(al, "0123456789", 10);
    auto *grown = static_cast<char *>(realloc(al, 1u << 20));
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(is_tagged(grown));
    EXPECT_TRUE(aligned(grown, 16));
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
    auto *shrunk = static_cast<char *>(realloc(grown, 4));
    EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
    free(shrunk);

    // a foreign block resized
    auto *f = static_cast<char *>(__libc_malloc(8));
    std::memcpy(f, "abcdefg", 8);
    auto *r = static_cast<char *>(realloc(f, 64));
    EXPECT_TRUE(is_tagged(r));
    EXPECT_STREQ(r, "abcdefg");
    free(r);
}

TEST(Allocator, SwitchedOffAtInitialisationStillFreesEarlierBlocks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DCE_MALLOC_OFF", "", 1);
            auto *early = static_cast<char *>(malloc(32)); // before the layer starts
            std::strcpy(early, "made before");
            bool ok = is_tagged(early);
            dce_pthread_self(); // initialises the layer, which reads the switch
            void *late = malloc(32);
            ok = ok && !is_tagged(late);
            auto *moved = static_cast<char *>(realloc(early, 4096));
            ok = ok && !is_tagged(moved) && std::strcmp(moved, "made before") == 0;
            free(moved);
            free(late);
            void *early2 = memalign(64, 8);
            free(early2);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Blocks made, filled and grown by four threads at once, then checked and freed by other
// threads: a grown block keeps what its thread wrote, and nothing another thread does
// writes into it.
TEST(Allocator, ManyThreadsAllocateAndFreeAcrossThreads)
{
    constexpr int kThreads = 4, kBlocks = 1000;
    struct Block {
        unsigned char *p = nullptr;
        size_t n = 0; // bytes filled before the realloc; n + 16 after it
        unsigned char fill = 0;
    };
    std::vector<Block> handed(kThreads * kBlocks);
    std::atomic<int> lost_on_realloc{0}, untagged{0}, overwritten{0};
    auto holds = [](const unsigned char *p, size_t n, unsigned char c) {
        return std::all_of(p, p + n, [c](unsigned char b) { return b == c; });
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                Block &b = handed[static_cast<size_t>(t * kBlocks + i)];
                b.n = static_cast<size_t>((i * 37 + t) % 3000);
                b.fill = static_cast<unsigned char>(t * 61 + i); // differs between neighbours
                void *p = (i % 3) ? malloc(b.n) : memalign(64, b.n + 1);
                std::memset(p, b.fill, b.n);
                b.p = static_cast<unsigned char *>(realloc(p, b.n + 16));
                if (!b.p || !is_tagged(b.p) || !aligned(b.p, 16)) {
                    ++untagged;
                    continue;
                }
                if (!holds(b.p, b.n, b.fill))
                    ++lost_on_realloc;
                std::memset(b.p + b.n, b.fill, 16); // the grown part is the block's too
            }
        });
    for (auto &th : threads)
        th.join();
    threads.clear();
    EXPECT_EQ(untagged.load(), 0) << "a grown block is an ordinary tagged, aligned block";
    EXPECT_EQ(lost_on_realloc.load(), 0) << "a grown block keeps the content it had";
    for (int t = 0; t < kThreads; ++t) // freed by other threads than made them
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                Block &b = handed[static_cast<size_t>(((t + 1) % kThreads) * kBlocks + i)];
                if (b.p && !holds(b.p, b.n + 16, b.fill))
                    ++overwritten;
                free(b.p);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(overwritten.load(), 0) << "no other block's use wrote into a block";
}

TEST(Wrappers, LibraryNamesAnswerPerThread)
{
    std::vector<std::string> texts(4);
    std::set<const char *> areas;
    std::mutex m;
    std::atomic<int> converted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            time_t when = 1000000000 + i * 86400;
            char *text = ctime(&when);
            // every thread keeps its area until all have converted
            ++converted;
            while (converted < 4)
                std::this_thread::yield();
            std::lock_guard<std::mutex> l(m);
            texts[static_cast<size_t>(i)] = text;
            areas.insert(text);
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(areas.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        time_t when = 1000000000 + i * 86400;
        char expect[26];
        EXPECT_EQ(texts[static_cast<size_t>(i)], ctime_r(&when, expect));
    }
    ASSERT_EQ(setenv("DCETHR_X=Y", "=Z", 1), 0);
    EXPECT_STREQ(getenv("DCETHR_X"), "Z");
    unsetenv("DCETHR_X");
    EXPECT_EQ(getenv("DCETHR_X"), nullptr);
}

} // namespace
