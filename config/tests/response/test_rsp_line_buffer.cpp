// Reading a response file allocates per line what the line needs, never a
// buffer the size of the whole file.
#include <atomic>
#include <cstdlib>
#include <new>

#include "rsp_test_support.h"

namespace {
// The largest size asked of operator new while tracking is on. It is atomic because the replaced
// operator serves the whole program, whatever thread allocates.
std::atomic<size_t> largest{0};
std::atomic<bool> tracking{false};
} // namespace

// the replacements below pair malloc with free
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t size)
{
    if (tracking.load(std::memory_order_relaxed)) {
        size_t seen = largest.load(std::memory_order_relaxed);
        // A failed exchange loads the current maximum into seen, so the loop ends once size is
        // stored or a larger one is found.
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would be mistaken for lack of memory.
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Forwards, so arrays are measured too.
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

using rsptest::RspTest;

TEST_F(RspTest, LineBuffersFollowTheLinesNotTheFile)
{
    std::string text = "cell_name = c\n";
    for (int i = 0; i < 300; ++i)
        text += "host = (\n  dce_hostname = h" + std::to_string(i) +
                "\n  config_type = admin\n  host_id = (\n    tcpip_name = h" + std::to_string(i) +
                ".example.org\n  )\n)\n";
    ASSERT_GT(text.size(), 30000u);
    std::string file = put("in.rsp", text);
    CCellValueList tree;
    largest = 0;
    // Switched on only after the text is built and stored, since its own buffer of over 30000
    // bytes would break the limit.
    tracking = true;
    Pass p = runPass(tree, file);
    tracking = false;
    EXPECT_FALSE(p.failed);
    EXPECT_LT(largest.load(), 4096u) << "largest single allocation while reading " << text.size() << " bytes";
    // Counting the hosts shows the small buffers lost nothing.
    int hosts = 0;
    for (CRepeatedValueList *h = tree.host; h != nullptr; h = h->nextInstance)
        ++hosts;
    EXPECT_EQ(hosts, 300);
}

} // namespace
