// cds_bench [rounds]: the generated cell of 10,000 entries (<cell/namespace_generate.h>:
// 100 directories of 99 objects, every tenth a server entry), loads it into a fresh store
// in a temporary installation, and measures in the same run
//   - entries enumerated per second through the clerk (cdsEnumChild over the root, then
//     cdsEnumObj over each directory, one name per call), each round from the store:
//     the store's change word is raised before it, as a write by another process does,
//     so nothing the clerk kept from the round before is used;
//   - the reference: the same names read straight from the store with one query per
//     directory;
// and prints their ratio, by elapsed time and by the processor time the process used
// (which a loaded machine changes less: waiting for a processor is left out). Each figure
// is the median of the rounds (default 7).
//
// cds_bench walk: one clerk enumeration of the installation in DCELOCAL, as a program of
// its own (the reference of ns_tools_bench.sh); prints the number of entries.
#include <cell/namespace_generate.h>
#include <cell/shared_word.h>
#include <cell/store.h>
#include <dce/rpc.h>
#include <dce/cds.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

// not inlined: each walk is counted on its own by `valgrind --tool=callgrind --toggle-collect=*_walk*`
[[gnu::noinline]] long clerk_walk()
{
    long n = 0;
    cds_handle_t dirs = cdsGetHandle(), objs = cdsGetHandle();
    cdsFlagStat_t flags{};
    char *name;
    while (cdsEnumChild("/.:", dirs, nullptr, &name, &flags) == CDS_SUCCESS) {
        ++n;
        std::string dir = "/.:/" + std::string(name);
        cdsClearHandle(objs);
        while (cdsEnumObj(dir.c_str(), objs, nullptr, &name, nullptr, &flags) == CDS_SUCCESS)
            ++n;
    }
    cdsFreeHandle(dirs);
    cdsFreeHandle(objs);
    return n;
}

[[gnu::noinline]] long store_walk()
{
    std::string err;
    long n = 0;
    auto s = cell::Store::open_default(false, err);
    std::vector<std::string> dirs;
    {
        cell::Stmt st(*s, "SELECT name FROM ns_entry WHERE parent='/.:' AND kind=1 ORDER BY name");
        while (st.step())
            dirs.push_back(st.text(0));
    }
    for (const auto &d : dirs) {
        ++n;
        auto s2 = cell::Store::open_default(false, err); // the clerk opens the store per directory too
        cell::Stmt st(*s2, "SELECT name FROM ns_entry WHERE parent=? AND kind IN (2,5) ORDER BY name");
        st.bind(1, d);
        while (st.step())
            ++n;
    }
    return n;
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "walk") {
        std::printf("%ld\n", clerk_walk());
        return 0;
    }
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char tmpl[] = "/tmp/cdsbench.XXXXXX";
    std::string home = mkdtemp(tmpl);
    setenv("DCELOCAL", home.c_str(), 1);
    std::ofstream(home + "/dce_cf.db") << "cellname /.../bench\n";
    std::string err;
    auto s = cell::Store::open_default(true, err);
    std::stringstream fixture;
    cell::ns_generate_fixture(fixture, 100, 99);
    auto t0 = clk::now();
    err = s ? cell::load_fixture(*s, fixture, "generated") : err;
    double load = std::chrono::duration<double>(clk::now() - t0).count();
    if (!err.empty()) {
        std::fprintf(stderr, "cds_bench: %s\n", err.c_str());
        return 1;
    }
    s.reset();
    std::vector<double> clerk, store, clerk_cpu, store_cpu;
    long entries = 0;
    for (int r = 0; r < rounds; ++r) {
        cell::raise_word(cell::changes_path(cell::default_path()));
        double ca = cpu_seconds();
        auto a = clk::now();
        entries = clerk_walk();
        auto b = clk::now();
        double cb = cpu_seconds();
        long m = store_walk();
        auto c = clk::now();
        double cc = cpu_seconds();
        if (m != entries) {
            std::fprintf(stderr, "cds_bench: the clerk saw %ld entries, the store %ld\n", entries, m);
            return 1;
        }
        clerk.push_back(entries / std::chrono::duration<double>(b - a).count());
        store.push_back(m / std::chrono::duration<double>(c - b).count());
        clerk_cpu.push_back(entries / (cb - ca));
        store_cpu.push_back(m / (cc - cb));
    }
    std::printf("generated cell: %ld entries loaded in %.2f s\n", entries, load);
    std::printf("clerk enumeration: %.0f entries/s\n", median(clerk));
    std::printf("store reference:   %.0f entries/s\n", median(store));
    std::printf("ratio (reference / clerk): %.2f\n", median(store) / median(clerk));
    std::printf("by processor time: clerk %.0f, reference %.0f entries/s, ratio %.2f\n", median(clerk_cpu),
                median(store_cpu), median(store_cpu) / median(clerk_cpu));
    std::filesystem::remove_all(home);
    return 0;
}
