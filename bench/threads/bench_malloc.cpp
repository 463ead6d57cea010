// malloc/free through the interception against glibc's own allocator entry points, in
// one program: both run on the same heap in the same run.
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <malloc.h>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
}

namespace {

void layer_pair(benchmark::State &state)
{
    auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void raw_pair(benchmark::State &state)
{
    auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = __libc_malloc(n);
        benchmark::DoNotOptimize(p);
        __libc_free(p);
    }
}

// many live blocks: allocate a batch, then free it
void layer_batch(benchmark::State &state)
{
    std::vector<void *> blocks(1000);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i)
            blocks[i] = std::malloc(16 + (i * 24) % 1000);
        for (void *p : blocks)
            std::free(p);
    }
}

void raw_batch(benchmark::State &state)
{
    std::vector<void *> blocks(1000);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i)
            blocks[i] = __libc_malloc(16 + (i * 24) % 1000);
        for (void *p : blocks)
            __libc_free(p);
    }
}

BENCHMARK(layer_pair)->Name("malloc-free 64/layer")->Arg(64)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(raw_pair)->Name("malloc-free 64/raw")->Arg(64)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(layer_pair)->Name("malloc-free 4096/layer")->Arg(4096)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(raw_pair)->Name("malloc-free 4096/raw")->Arg(4096)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(layer_batch)->Name("1000 live blocks/layer")->UseRealTime();
BENCHMARK(raw_batch)->Name("1000 live blocks/raw")->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // fixed thresholds: otherwise glibc's own trimming, set off by the earlier cases,
    // makes whichever case runs later grow and shrink the heap on every round
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return run_with_ratios(argc, argv);
}
