// login_bench [rounds]: what a login and an authenticated call cost in an installation
// whose login table holds 200,000 logins that ran out and were never purged (each with
// its credential file, as a set-uid program that authenticates and never deletes its
// credentials leaves them), beside an installation without any, in the same run.
//
// Each installation has a server process of a null interface. Rounds alternate between
// the two: a few logins (set-up and validation, left in place as such a program leaves
// them), then authenticated null calls (authz_name over ncadg_ip_udp) for a while. It
// prints the medians of the rounds, the median of the per-round ratios and the ratio of
// the best rounds (load from elsewhere only lengthens a round). Goal: ratios <= 1.2.
#include "bench_cell.h"
#include "null_interface.h"

#include <cell/store.h>
#include <dce/dce_clock.h>
#include <dce/rpc_stub.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

rpc_if_rep_t null_if() { return bench_null::interface("5c0e7a61-93d2-4b8e-a4f1-0d6b2e9c7f31"); }

struct installation {
    std::string dir;
    pid_t server = 0;
    std::string binding; // ncadg_ip_udp
    sec_login_handle_t login = nullptr;
};

void use(const installation &in) { setenv("DCELOCAL", in.dir.c_str(), 1); }

// A server of the null interface in the installation DCELOCAL names.
void start_server(installation &in)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    in.server = fork();
    if (in.server == 0) {
        close(fds[0]);
        static rpc_if_rep_t ifs = null_if();
        unsigned32 st;
        rpc_server_use_protseq((unsigned_char_p_t) "ncadg_ip_udp", 0, &st);
        rpc_server_register_if(&ifs, nullptr, nullptr, &st);
        rpc_binding_vector_p_t v;
        rpc_server_inq_bindings(&v, &st);
        unsigned_char_p_t s;
        rpc_binding_to_string_binding(v->binding_h[0], &s, &st);
        std::string text = reinterpret_cast<char *>(s);
        if (write(fds[1], text.data(), text.size()) < 0)
            _exit(1);
        close(fds[1]);
        rpc_server_listen(4, &st);
        _exit(0);
    }
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        in.binding.append(buf, static_cast<size_t>(n));
    close(fds[0]);
}

// Logins that ran out long ago, filled in one transaction, each with its credential
// file (links to a few empty files).
void fill_expired(const installation &in, long long rows)
{
    std::string err;
    auto s = cell::Store::open_default(false, err);
    long long old = dce_clock_time() - 10 * 24 * 3600 - rows;
    std::string sql = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" +
                      std::to_string(rows - 1) +
                      ") INSERT INTO login SELECT 1073741824+i, 'bench', '/.../bench.cell', printf('%064x', i), 0, " +
                      std::to_string(old) + "+i FROM n";
    if (!s || !s->exec(sql.c_str(), err)) {
        std::fprintf(stderr, "cannot fill the login table: %s\n", err.c_str());
        std::exit(1);
    }
    std::string creds = in.dir + "/var/security/creds", one = creds + "/.one";
    std::filesystem::create_directories(creds);
    chmod(creds.c_str(), 0755);
    char name[48];
    for (long long i = 0; i < rows; ++i) {
        if (i % 50000 == 0) {
            unlink(one.c_str());
            std::ofstream(one).flush();
        }
        std::snprintf(name, sizeof name, "/dcecred_%08llx", 0x40000000 + i);
        if (link(one.c_str(), (creds + name).c_str()) != 0) {
            std::perror("link");
            std::exit(1);
        }
    }
    unlink(one.c_str());
}

// Milliseconds per login (set-up and validation, left in place).
double logins_ms(int n)
{
    auto t0 = clk::now();
    for (int i = 0; i < n; ++i) {
        sec_login_handle_t lc = bench_cell::login();
        if (!lc) {
            std::fprintf(stderr, "login failed\n");
            std::exit(1);
        }
        error_status_t st;
        sec_login_release_context(&lc, &st);
    }
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count() / n;
}

double auth_call_us(const installation &in, double seconds)
{
    static rpc_if_rep_t ifs = null_if();
    rpc_binding_handle_t b;
    unsigned32 st;
    rpc_binding_from_string_binding((unsigned_char_p_t)in.binding.c_str(), &b, &st);
    rpc_binding_set_auth_info(b, (unsigned_char_p_t) "bench/server", rpc_c_protect_level_default, rpc_c_authn_default,
                              in.login, rpc_c_authz_name, &st);
    std::vector<std::uint8_t> args, out;
    long n = 0;
    auto end = clk::now() + std::chrono::duration<double>(seconds);
    auto t0 = clk::now();
    while (clk::now() < end)
        for (int i = 0; i < 50; ++i, ++n) {
            rpc_ss_call(b, &ifs, 0, args, out, "null_call", &st);
            if (st != rpc_s_ok) {
                std::fprintf(stderr, "authenticated call failed: 0x%08x\n", st);
                std::exit(1);
            }
        }
    double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / static_cast<double>(n);
    rpc_binding_free(&b, &st);
    return us;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double best(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    constexpr long long rows = 200000;
    constexpr int logins_per_round = 8;
    constexpr double call_seconds = 0.15;
    installation empty, full;
    for (installation *in : {&empty, &full}) {
        char dir[] = "/tmp/loginbench.XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return 1;
        in->dir = dir;
        use(*in);
        std::string err;
        if (!bench_cell::make(in->dir, err)) {
            std::fprintf(stderr, "no store: %s\n", err.c_str());
            return 1;
        }
        if (in == &full)
            fill_expired(*in, rows);
        start_server(*in);
        in->login = bench_cell::login();
        if (!in->login)
            return 1;
        auth_call_us(*in, 0.1); // warm up
    }

    std::vector<double> login0, login1, call0, call1, login_ratios, call_ratios;
    for (int r = 0; r < rounds; ++r) {
        use(empty);
        login0.push_back(logins_ms(logins_per_round));
        use(full);
        login1.push_back(logins_ms(logins_per_round));
        login_ratios.push_back(login1.back() / login0.back());
        use(empty);
        call0.push_back(auth_call_us(empty, call_seconds));
        use(full);
        call1.push_back(auth_call_us(full, call_seconds));
        call_ratios.push_back(call1.back() / call0.back());
    }
    std::printf("login (set-up and validation), no other logins:       %8.2f ms\n", median(login0));
    std::printf("login, %lld logins that ran out:                   %8.2f ms   ratio %.2f (median of rounds %.2f, "
                "best rounds %.2f; goal <= 1.2)\n",
                rows, median(login1), median(login1) / median(login0), median(login_ratios),
                best(login1) / best(login0));
    std::printf("authenticated null call, no other logins:             %8.2f us\n", median(call0));
    std::printf("authenticated null call, %lld logins that ran out: %8.2f us   ratio %.2f (median of rounds %.2f, "
                "best rounds %.2f; goal <= 1.2)\n",
                rows, median(call1), median(call1) / median(call0), median(call_ratios), best(call1) / best(call0));

    for (installation *in : {&empty, &full}) {
        use(*in);
        error_status_t st;
        sec_login_purge_context(&in->login, &st);
        kill(in->server, SIGKILL);
        waitpid(in->server, nullptr, 0);
        std::filesystem::remove_all(in->dir);
    }
    return 0;
}
