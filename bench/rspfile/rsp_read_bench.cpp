// Reads generated response files of many host sections and prints, per size:
// the time of a read pass beside the time of `wc -l` on the same file (best of
// three reads, five runs of wc, measured in this run) and beside reading the same
// file line by line in this process (best of three), the ratios, the resolver
// calls the matching of host sections made, the largest single allocation while
// reading, and the heap the read tree holds per host section.
//
// Three kinds of file, 1,000 to 4,000 hosts each: hosts named by dce_hostname;
// hosts named only by a qualified network name in host_id; and hosts named only
// by a short network name, which the matching resolves (once per pass).
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "cellconf/host_resolver.h"
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_schema.h"
#include "cellconf/startup.h"

namespace {

std::atomic<size_t> largestAllocation{0};
std::atomic<bool> tracking{false};

} // namespace

// the replacements below pair malloc with free
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t size)
{
    if (tracking.load(std::memory_order_relaxed)) {
        size_t seen = largestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

class CountingResolver : public HostResolver {
  public:
    mutable long calls = 0;
    bool AddressOf(const std::string &name, std::string *address, std::string *official) const override
    {
        ++calls;
        *address = "10.9.9.9";
        *official = name;
        return true;
    }
    bool NameOf(const std::string &address, std::string *name) const override
    {
        ++calls;
        *name = "unknown.example.org";
        return true;
    }
    std::vector<std::string> LocalAddresses() const override { return {}; }
};

enum Kind { kNamed, kQualified, kShort };
const char *const kKindName[] = {"named", "by-qual", "by-short"};

std::string generate(const std::string &dir, int hosts, Kind kind)
{
    bool named = kind == kNamed;
    const char *domain = kind == kShort ? "" : ".example.org";
    std::string path = dir + "/cell" + std::to_string(hosts) + kKindName[kind] + ".rsp";
    std::ofstream out(path);
    out << "# generated cell\ncell_name = bench.example.org\nmin_principal_unix_id = 200\n";
    for (int i = 0; i < hosts; ++i) {
        out << "host = (\n";
        if (named)
            out << "    dce_hostname = host" << i << "\n";
        out << "    config_type = admin\n    autostart = yes\n"
            << "    host_id = (\n        tcpip_name = host" << i << domain << "\n"
            << "        tcpip_addr = 10." << (i / 65536) % 256 << "." << (i / 256) % 256 << "." << i % 256
            << "\n    )\n"
            << "    components = (\n        sec_cl = (\n            config_state = configured\n        )\n"
            << "        cds_cl = (\n            config_state = configured\n            proxy = no\n        )\n"
            << "        dts_local = (\n            config_state = configured\n            role = courier\n        )\n"
            << "    )\n)\n";
    }
    return path;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double timeWc(const std::string &file)
{
    // spawned without copying this process's page tables (a fork would make the heap
    // copy-on-write and charge the next read for it)
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        char *argv[] = {const_cast<char *>("wc"), const_cast<char *>("-l"), const_cast<char *>(file.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) != 0)
            break;
        int status = 0;
        waitpid(pid, &status, 0);
        best = std::min(best, seconds(start));
    }
    posix_spawn_file_actions_destroy(&actions);
    return best;
}

// The in-process reference: the same file read line by line into a string, each line
// split at its first blank, best of three.
double timeLines(const std::string &file, long *lines)
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        std::FILE *in = std::fopen(file.c_str(), "r");
        if (in == nullptr)
            std::exit(1);
        std::string line, key;
        long count = 0;
        for (int c; (c = getc_unlocked(in)) != EOF;) {
            if (c != '\n') {
                line.push_back(static_cast<char>(c));
                continue;
            }
            size_t at = line.find_first_not_of(" \t");
            key.assign(line, at == std::string::npos ? line.size() : at,
                       line.find(' ', at == std::string::npos ? 0 : at));
            ++count;
            line.clear();
        }
        std::fclose(in);
        *lines = count;
        best = std::min(best, seconds(start));
    }
    return best;
}

struct ReadResult {
    double seconds = 1e9;
    double bytesPerHost = 0; // heap in use with the tree read, per host section
    long calls = 0;
    size_t largest = 0;
    int hosts = 0;
    int status = 0;
};

ReadResult timeRead(const std::string &file, CountingResolver &resolver)
{
    ReadResult result;
    for (int round = 0; round < 3; ++round) {
        CCellValueList tree;
        CResponseFile input;
        if (input.open(file.c_str(), "r") != 0)
            std::exit(1);
        CResponseFileElement::theInFile = &input;
        CResponseFileElement::theOutFile = nullptr;
        CResponseFileElement::theMode = 0;
        CResponseFileValueList::openParens = 0;
        resolver.calls = 0;
        largestAllocation = 0;
        size_t before = mallinfo2().uordblks;
        tracking = true;
        auto start = std::chrono::steady_clock::now();
        result.status = tree.processFile();
        double took = seconds(start);
        tracking = false;
        size_t after = mallinfo2().uordblks;
        input.close();
        CResponseFileElement::theInFile = nullptr;
        if (took < result.seconds)
            result.seconds = took;
        result.calls = resolver.calls;
        result.largest = largestAllocation;
        result.hosts = 0;
        for (CRepeatedValueList *h = tree.host; h != nullptr; h = h->nextInstance)
            ++result.hosts;
        result.bytesPerHost = after > before ? static_cast<double>(after - before) / result.hosts : 0;
    }
    return result;
}

} // namespace

int main()
{
    char tmpl[] = "/tmp/rspbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string dir = tmpl;
    std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", dir.c_str());
    CountingResolver resolver;
    SetHostResolver(&resolver);

    std::printf("%-8s %6s %8s %10s %9s %9s %7s %9s %7s %8s %8s %8s\n", "file", "hosts", "lines", "bytes", "read ms",
                "wc -l ms", "ratio", "lines ms", "ratio", "lookups", "largest", "KB/host");
    const std::vector<int> sizesOf[] = {{1000, 2000, 4000}, {1000, 2000, 4000}, {1000, 2000, 4000}};
    for (Kind kind : {kNamed, kQualified, kShort}) {
        const std::vector<int> &sizes = sizesOf[kind];
        double perHostFirst = 0;
        for (int hosts : sizes) {
            std::string file = generate(dir, hosts, kind);
            std::fflush(stdout);
            long lines = 0;
            auto bytes = std::filesystem::file_size(file);
            double lineRead = timeLines(file, &lines);
            ReadResult r = timeRead(file, resolver);
            double wc = timeWc(file);
            std::printf("%-8s %6d %8ld %10ju %9.2f %9.2f %7.1f %9.2f %7.1f %8ld %8zu %8.1f\n", kKindName[kind], r.hosts,
                        lines, static_cast<uintmax_t>(bytes), r.seconds * 1e3, wc * 1e3, r.seconds / wc, lineRead * 1e3,
                        r.seconds / lineRead, r.calls, r.largest, r.bytesPerHost / 1024);
            if (r.status == 1 || r.hosts != hosts)
                std::printf("  unexpected: status %d\n", r.status);
            double perHost = r.seconds / hosts;
            if (hosts == sizes.front())
                perHostFirst = perHost;
            if (hosts == sizes.back())
                std::printf("  time per host at %d / at %d hosts: %.2f (1.00 is linear)\n", sizes.back(), sizes.front(),
                            perHost / perHostFirst);
        }
    }
    SetHostResolver(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
