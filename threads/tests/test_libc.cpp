// Per-thread lookups and conversions, and environment access.
#include <dce/dce_libc.h>
#include <dce/dce_pthread.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

namespace {

struct PerThread {
    // The main thread fills in the time and the last two fields before it creates the thread, and
    // reads the others after the join, so they need no lock.
    time_t when;
    std::string text, iso, addr;
    // Where the layer put the text. The main thread compares just the address, because the area
    // may be gone once its thread has ended.
    char *text_at = nullptr;
    bool stable = false;
    std::atomic<int> *converted = nullptr; // shared by the run's threads
    int threads = 0;
};

void *convert(void *p)
{
    auto *r = static_cast<PerThread *>(p);
    char *text = dce_ctime(&r->when);
    r->text_at = text;
    // Copied at once, before other threads convert. If the area were shared, a later conversion
    // would change what text points to, and the comparison after the wait would differ.
    std::string first = text;
    in_addr in{};
    in.s_addr = htonl(0x7f000001u + static_cast<uint32_t>(r->when % 200));
    r->addr = dce_inet_ntoa(in);
    tm *g = dce_gmtime(&r->when);
    char iso[32];
    strftime(iso, sizeof iso, "%Y-%m-%d %H:%M:%S", g);
    r->iso = iso;
    // every thread holds its area until all have converted: the texts stay, and no
    // area of an ended thread can be handed to another one
    ++*r->converted;
    while (*r->converted < r->threads)
        dce_pthread_yield();
    r->stable = first == text;
    r->text = text;
    return nullptr;
}

TEST(Wrappers, EachThreadHasItsOwnResultArea)
{
    std::vector<PerThread> results(6);
    std::vector<dce_pthread_t> threads(results.size());
    std::atomic<int> converted{0};
    for (size_t i = 0; i < results.size(); ++i) {
        // Each thread gets a time of its own, so a text from another thread is noticed. For i = 1
        // this is 730 days and one hour, or 1972-01-01 01:00:00 UTC.
        results[i].when = static_cast<time_t>(86400 * 365 * (i + 1) + 3600 * i);
        results[i].converted = &converted;
        results[i].threads = static_cast<int>(results.size());
        if (dce_pthread_create(&threads[i], dce_pthread_attr_default, convert, &results[i]) != 0) {
            // the threads already running wait for no more, and end before the counter does
            converted += static_cast<int>(results.size() - i);
            // The threads use results and converted, which live in this function, so they must
            // have ended before it returns.
            for (size_t k = 0; k < i; ++k)
                dce_pthread_join(threads[k], nullptr);
            FAIL() << "thread " << i << " not created";
        }
    }
    std::set<char *> areas;
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(dce_pthread_join(threads[i], nullptr), 0);
        char expect[26];
        ctime_r(&results[i].when, expect);
        EXPECT_EQ(results[i].text, expect);
        EXPECT_TRUE(results[i].stable);
        tm g{};
        gmtime_r(&results[i].when, &g);
        char iso[32];
        strftime(iso, sizeof iso, "%Y-%m-%d %H:%M:%S", &g);
        EXPECT_EQ(results[i].iso, iso);
        EXPECT_EQ(results[i].addr, "127.0.0." + std::to_string(1 + results[i].when % 200));
        areas.insert(results[i].text_at);
    }
    // Six different addresses mean six separate areas. This holds as proof because all areas
    // existed at the same time.
    EXPECT_EQ(areas.size(), results.size());
}

TEST(Wrappers, LookupsAnswerFromTheResolver)
{
    hostent *h = dce_gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    // Checked before the copy below, which takes four bytes from the first address and would be
    // wrong for another family.
    ASSERT_EQ(h->h_addrtype, AF_INET);
    in_addr a{};
    std::memcpy(&a, h->h_addr_list[0], sizeof a);
    EXPECT_EQ(std::string(dce_inet_ntoa(a)), "127.0.0.1");
    hostent *back = dce_gethostbyaddr(&a, sizeof a, AF_INET);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->h_name, nullptr);
    // Cleared so that a nonzero value must come from the failed lookup. Names under .invalid are
    // reserved and do not resolve.
    h_errno = 0;
    EXPECT_EQ(dce_gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_NE(h_errno, 0);
    servent *s = dce_getservbyname("no-such-service", "tcp");
    EXPECT_EQ(s, nullptr);
}

TEST(Environment, SetGetAndUnset)
{
    // the name counts up to '=', and one leading '=' of the value is passed over
    ASSERT_EQ(dce_setenv("DCETHR_A=B", "=C", 1), 0);
    ASSERT_NE(dce_getenv("DCETHR_A"), nullptr);
    EXPECT_STREQ(dce_getenv("DCETHR_A"), "C");
    // Reading cuts the name at '=' just as setting does, so this asks for DCETHR_A.
    EXPECT_STREQ(dce_getenv("DCETHR_A=ignored"), "C");
    // Without overwrite the call reports success and keeps the old value.
    EXPECT_EQ(dce_setenv("DCETHR_A", "D", 0), 0);
    EXPECT_STREQ(dce_getenv("DCETHR_A"), "C");
    // A null name or a null value is accepted with 0 and changes nothing.
    EXPECT_EQ(dce_setenv(nullptr, "x", 1), 0);
    EXPECT_EQ(dce_setenv("DCETHR_A", nullptr, 1), 0);
    EXPECT_STREQ(dce_getenv("DCETHR_A"), "C");
    // The whole name must match; a mere beginning of it finds nothing.
    EXPECT_EQ(dce_getenv("DCETHR_"), nullptr);

    // two entries of one name: unset removes both
    static char first[] = "DCETHR_TWICE=1", second[] = "DCETHR_TWICE=2";
    ASSERT_EQ(putenv(first), 0);
    int n = 0;
    while (environ[n])
        ++n;
    // a second entry of the same name, appended behind putenv's back
    char **grown = static_cast<char **>(std::malloc(sizeof(char *) * (n + 2)));
    std::memcpy(grown, environ, sizeof(char *) * n);
    grown[n] = second;
    grown[n + 1] = nullptr;
    // The old array is kept because environ must point to it again before grown is freed. It still
    // holds the first entry, which the unsetenv further down removes.
    char **saved = environ;
    environ = grown;
    EXPECT_EQ(dce_unsetenv("DCETHR_TWICE"), 0);
    EXPECT_EQ(dce_getenv("DCETHR_TWICE"), nullptr);
    int left = 0;
    // 13 is the length of the name with its '=', so longer names with the same beginning are not
    // counted.
    for (char **e = environ; *e; ++e)
        left += std::strncmp(*e, "DCETHR_TWICE=", 13) == 0;
    EXPECT_EQ(left, 0);
    environ = saved;
    unsetenv("DCETHR_TWICE");
    std::free(grown);
    dce_unsetenv("DCETHR_A");
    EXPECT_EQ(dce_getenv("DCETHR_A"), nullptr);
}

} // namespace
