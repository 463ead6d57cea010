// Find and release of sessions in websessd's database at 1 to 32 threads for 100 to
// 100,000 sessions, beside a std::unordered_map under one mutex measured in the same
// run. Prints operations per second, the ratio map / suite, the time to fill the table,
// the time of one full table check (test and sanitizer builds run it on every
// operation; the shipped build checks only what an operation touches) and the
// process's resident memory with every session holding an exported context as in
// websessd.
//   bench_session_lookup [max sessions] [seconds per cell]
#include <web/session_database.h>

#include <web/websess_if.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Names {
    std::vector<std::string> users, passwords;
};

std::string user_of(std::size_t i) { return "user" + std::to_string(i); }
std::string password_of(std::size_t i) { return "pw" + std::to_string(i * 7919); }

// Runs `threads` threads doing op(i) on random indexes below n for `seconds`; ops/s.
template <class Op>
double measure(int threads, std::size_t n, double seconds, Op op)
{
    std::atomic<bool> stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            long ops = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                op(rng() % n);
                ++ops;
            }
            total += ops;
        });
    }
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &th : pool)
        th.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(total.load()) / elapsed;
}

double resident_mb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t max_sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 0.5;
    initialize_database();

    Names names;
    std::unordered_map<std::string, session *> reference;
    std::mutex reference_lock;
    std::size_t filled = 0;

    std::printf("%-9s %-7s %14s %14s %8s %8s %10s %8s\n", "sessions", "threads", "suite ops/s", "map ops/s", "ratio",
                "fill s", "check ms", "RSS MB");
    for (std::size_t n = 100; n <= max_sessions; n *= 10) {
        auto fill0 = Clock::now();
        for (; filled < n; ++filled) {
            names.users.push_back(user_of(filled));
            names.passwords.push_back(password_of(filled));
            session *s = add_session(names.users.back().c_str(), names.passwords.back().c_str());
            s->export_buffer = static_cast<unsigned char *>(std::calloc(1, WEBSESS_EXPORT_SIZE));
            s->export_length = WEBSESS_EXPORT_SIZE;
            reference.emplace(s->key, s);
            release_session(s);
        }
        double fill_seconds = std::chrono::duration<double>(Clock::now() - fill0).count();
        pthread_mutex_lock(&database->lock);
        auto check0 = Clock::now();
        hash_check(database);
        double check_ms = std::chrono::duration<double, std::milli>(Clock::now() - check0).count();
        pthread_mutex_unlock(&database->lock);
        double rss = resident_mb();
        for (int threads : {1, 2, 8, 32}) {
            double suite = measure(threads, n, seconds, [&](std::size_t i) {
                session *s = find_session(names.users[i].c_str(), names.passwords[i].c_str());
                if (s == nullptr)
                    std::abort();
                release_session(s);
            });
            double map = measure(threads, n, seconds, [&](std::size_t i) {
                char key[SESSION_KEY_SIZE];
                make_database_key(names.users[i].c_str(), names.passwords[i].c_str(), key);
                std::lock_guard<std::mutex> g(reference_lock);
                if (reference.find(key) == reference.end())
                    std::abort();
            });
            std::printf("%-9zu %-7d %14.0f %14.0f %8.2f %8.2f %10.3f %8.0f\n", n, threads, suite, map, map / suite,
                        fill_seconds, check_ms, rss);
            std::fflush(stdout);
        }
    }
    return 0;
}
