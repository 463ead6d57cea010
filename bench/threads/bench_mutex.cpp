// Mutex lock/unlock through the layer against raw pthread_mutex_lock, one thread and
// four threads sharing one mutex.
#include "ratio_reporter.h"

#include <dce/dce_pthread.h>

#include <benchmark/benchmark.h>
#include <pthread.h>

namespace {

// Each benchmark thread locks and unlocks one shared mutex per iteration, so one-thread runs time
// the uncontended path and four-thread runs the contended one. main must fill the layer's mutexes,
// one per kind, before the benchmarks start; the raw mutex is initialised statically. The results
// go to run_with_ratios, which pairs them by name.
dce_pthread_mutex_t layer_mutex[3];
pthread_mutex_t raw_mutex = PTHREAD_MUTEX_INITIALIZER;

void layer_lock(benchmark::State &state)
{
    // The Arg value is both the kind set in make_mutexes and the index: Arg(2) locks
    // layer_mutex[2].
    auto kind = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        dce_pthread_mutex_lock(&layer_mutex[kind]);
        dce_pthread_mutex_unlock(&layer_mutex[kind]);
    }
}

void raw_lock(benchmark::State &state)
{
    for (auto _ : state) {
        pthread_mutex_lock(&raw_mutex);
        pthread_mutex_unlock(&raw_mutex);
    }
}

void make_mutexes()
{
    for (int kind = 0; kind < 3; ++kind) {
        dce_pthread_mutexattr_t attr = nullptr;
        dce_pthread_mutexattr_create(&attr);
        dce_pthread_mutexattr_setkind_np(&attr, kind);
        dce_pthread_mutex_init(&layer_mutex[kind], attr);
        dce_pthread_mutexattr_delete(&attr);
    }
}

// the raw figure is the reference of every kind
BENCHMARK(layer_lock)->Name("lock-unlock fast/layer")->Arg(0)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(raw_lock)->Name("lock-unlock fast/raw")->Arg(0)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(layer_lock)->Name("lock-unlock nonrecursive/layer")->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
// raw_lock ignores its argument; Arg(1) only gives this run the same name suffix as its layer
// case, so the two pair up.
BENCHMARK(raw_lock)->Name("lock-unlock nonrecursive/raw")->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(layer_lock)->Name("lock-unlock recursive/layer")->Arg(2)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(raw_lock)->Name("lock-unlock recursive/raw")->Arg(2)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    make_mutexes();
    return run_with_ratios(argc, argv);
}
