// pam_codec_bench: what the function traces of the PAM layer cost when debug lines are off
// (as they are unless a service gives pam_cell "debug"). One round trip of the largest
// helper record (passwd_info_ret): filled, checked and read in memory, and the same sent over
// a socket pair and received as pam_cell receives it; each with the layer as built against
// the layer built without traces, in turns in the same run. Prints the medians and the
// fastest batches (the least disturbed by other work on the machine) with their ratios.
//   pam_codec_bench [rounds [memory|socket]]     (41 rounds of both by default)
// The times move with the machine's load; the instructions do not: under
//   valgrind --tool=callgrind pam_codec_bench 1
// compare the inclusive counts of pamcell::codec_round_trips and of
// pamcell_untraced::codec_round_trips (callgrind_annotate --inclusive=yes).
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pamcell {
bool codec_round_trips(int out, int in, int n, bool over_socket);
}
namespace pamcell_untraced {
bool codec_round_trips(int out, int in, int n, bool over_socket);
}

namespace {

using clk = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// the instructions this thread retires in user mode; -1 where the kernel counts none for us
int instruction_counter()
{
    perf_event_attr a{};
    a.type = PERF_TYPE_HARDWARE;
    a.size = sizeof a;
    a.config = PERF_COUNT_HW_INSTRUCTIONS;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
}

long long instructions(int counter)
{
    long long n = 0;
    if (counter < 0 || read(counter, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
        return -1;
    return n;
}

struct figures {
    double ns;           // per round trip
    double instructions; // per round trip, -1 when not counted
};

figures batch(bool (*run)(int, int, int, bool), int counter, int out, int in, int n, bool over_socket)
{
    const long long i0 = instructions(counter);
    auto t0 = clk::now();
    if (!run(out, in, n, over_socket)) {
        std::fprintf(stderr, "pam_codec_bench: a round trip failed\n");
        std::exit(1);
    }
    const double ns = std::chrono::duration<double, std::nano>(clk::now() - t0).count() / n;
    const long long i1 = instructions(counter);
    return {ns, i0 < 0 || i1 < 0 ? -1.0 : static_cast<double>(i1 - i0) / n};
}

} // namespace

int main(int argc, char **argv)
{
    // fewer rounds for a run under callgrind, whose counts of instructions do not vary
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    const std::string only = argc > 2 ? argv[2] : "";
    if (rounds < 1)
        return 2;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        return 1;
    }
    // the count of instructions, unlike the time, does not depend on the machine's load
    const int counter = instruction_counter();
    struct {
        const char *name;
        bool over_socket;
        int n;
    } kinds[] = {{"in memory (fill, check, read)", false, 20000},
                 {"over the socket (fill, send, receive)", true, 5000}};
    for (auto &k : kinds) {
        if (!only.empty() && only != (k.over_socket ? "socket" : "memory"))
            continue;
        std::vector<double> traced, untraced;
        double traced_instr = 0, untraced_instr = 0;
        for (int round = 0; round < rounds; ++round) {
            // in turns, so that a change of the machine's load falls on both alike
            figures t = batch(pamcell::codec_round_trips, counter, sv[0], sv[1], k.n, k.over_socket);
            figures u = batch(pamcell_untraced::codec_round_trips, counter, sv[0], sv[1], k.n, k.over_socket);
            traced.push_back(t.ns);
            untraced.push_back(u.ns);
            traced_instr = t.instructions;
            untraced_instr = u.instructions;
        }
        const double t = median(traced), u = median(untraced);
        const double tf = *std::min_element(traced.begin(), traced.end());
        const double uf = *std::min_element(untraced.begin(), untraced.end());
        std::printf("%s, ns per round trip\n  median:  traced %8.1f  untraced %8.1f  ratio %.3f\n"
                    "  fastest: traced %8.1f  untraced %8.1f  ratio %.3f\n",
                    k.name, t, u, t / u, tf, uf, tf / uf);
        if (traced_instr > 0 && untraced_instr > 0)
            std::printf("  user-mode instructions: traced %.0f  untraced %.0f  ratio %.3f\n", traced_instr,
                        untraced_instr, traced_instr / untraced_instr);
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
