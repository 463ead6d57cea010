// create_session on a reused session against a null call, interleaved in one run:
// median round trips and their ratio. The null call goes to a server of the same
// runtime that this program starts (an interface whose one operation does nothing),
// over the same transport, through the same call threads as websessd's operations;
// the management call websessd answers itself (rpc_mgmt_is_server_listening, which
// skips the call threads) is shown beside them.
//   bench_create_session [calls] [warm-up rounds]
// Starts websessd on a fixture cell in a temporary installation (owned by "nobody" when
// run as root, since websessd refuses to run as root).
#include <web/profile.h>
#include <web/websess_if.h>

#include <dce/rpc_stub.h>
#include <web/websess_if.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string bin = std::string(DCEHOST_BINARY_DIR) + "/bin/";

int run(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (auto &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

counted_string *counted(const char *text)
{
    std::size_t n = std::strlen(text) + 1;
    auto *c = static_cast<counted_string *>(std::calloc(1, COUNTED_STRING_SIZE(n)));
    c->length = static_cast<idl_long_int>(n);
    std::memcpy(c->string, text, n);
    return c;
}

unsigned32 null_op(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    return call->in_len == 0 ? rpc_s_ok : rpc_s_bad_pkt;
}

const rpc_ss_server_op_t null_ops[] = {null_op};

rpc_if_rep_t null_interface(bool server)
{
    rpc_if_rep_t i{};
    i.ifspec_vers = 1;
    i.opcount = 1;
    i.vers = 1;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("5b0c3e52-8a4f-4c61-9d7e-2f1a6b3c9e40")),
                     &i.id, &st);
    i.name = "null";
    i.server_ops = server ? null_ops : nullptr;
    return i;
}

// A null server in a child process; its string binding goes to `file`.
pid_t start_null_server(const std::string &file)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    static rpc_if_rep_t ifs = null_interface(true);
    unsigned32 st;
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncadg_ip_udp")), 32, &st);
    rpc_server_register_if(&ifs, nullptr, nullptr, &st);
    rpc_binding_vector_p_t v = nullptr;
    rpc_server_inq_bindings(&v, &st);
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(v->binding_h[0], &text, &st);
    std::ofstream(file + ".tmp") << text;
    std::rename((file + ".tmp").c_str(), file.c_str());
    rpc_server_listen(32, &st);
    _exit(0);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    char tmpl[] = "/tmp/bench_websessd.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    setenv("DCELOCAL", dir.c_str(), 1);
    std::ofstream(dir + "/dce_cf.db") << "cellname /.../bench.cell\nhostname hosts/bench\n";
    if (run({bin + "dcecell", "create", std::string(DCEHOST_SOURCE_DIR) + "/platform/dce/tests/sec/registry.cell"}) !=
        0)
        return 1;
    std::string user = getpwuid(getuid())->pw_name;
    if (getuid() == 0) {
        user = "nobody";
        chmod(dir.c_str(), 0755);
        run({"/bin/chown", "-R", "nobody", dir});
    }
    std::string file = dir + "/bind";
    std::string null_file = dir + "/null";
    pid_t null_server = start_null_server(null_file);
    pid_t sm = fork();
    if (sm == 0) {
        execl((bin + "websessd").c_str(), "websessd", file.c_str(), user.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && slurp(file).find("COMPLETE:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char text[1024];
    GetPrivateProfileString(text, sizeof text, file.c_str(), "SERVER", "String Binding", "None");
    handle_t h = nullptr;
    unsigned32 st;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(text), &h, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "websessd did not start (%s)\n", text);
        kill(sm, SIGTERM);
        return 1;
    }
    for (int i = 0; i < 500 && slurp(null_file).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string null_text = slurp(null_file);
    handle_t nh = nullptr;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(null_text.data()), &nh, &st);
    static rpc_if_rep_t null_client = null_interface(false);
    auto null_call = [&] {
        std::vector<std::uint8_t> in, out;
        unsigned32 s2;
        rpc_ss_call(nh, &null_client, 0, in, out, nullptr, &s2);
        return s2;
    };
    auto create = [&] {
        counted_string *u = counted("alice"), *p = counted("wonderland"), *ex = nullptr, *cred = nullptr;
        idl_long_int number = 0, failure = 0;
        error_status_t status = create_session(h, u, p, &ex, &cred, &number, &failure);
        std::free(u);
        std::free(p);
        std::free(ex);
        std::free(cred);
        return status;
    };
    if (create() != 0) { // the first call logs in; the rest reuse the session
        std::fprintf(stderr, "login failed\n");
        kill(sm, SIGTERM);
        return 1;
    }
    // warm-up: the runtime keeps the replies of the last 20,000 calls (to answer
    // retransmissions); until that cache is full every call's reply (1 KB for
    // create_session) lands on fresh heap pages, and the page faults make the first
    // 20,000 calls about three times slower. Measured: the steady state after it.
    int warm_up = argc > 2 ? std::atoi(argv[2]) : 25000;
    auto w0 = Clock::now();
    for (int i = 0; i < warm_up; ++i) {
        if (create() != 0 || !rpc_mgmt_is_server_listening(h, &st) || null_call() != rpc_s_ok)
            std::abort();
    }
    if (warm_up > 0)
        std::printf("warm-up: %d rounds of the three calls, %.1f us a round\n", warm_up,
                    std::chrono::duration<double, std::micro>(Clock::now() - w0).count() / warm_up);
    std::vector<double> suite, reference, management;
    for (int round = 0; round < calls / 100; ++round) {
        for (int i = 0; i < 100; ++i) {
            auto t0 = Clock::now();
            if (create() != 0)
                std::abort();
            suite.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        for (int i = 0; i < 100; ++i) {
            auto t0 = Clock::now();
            if (null_call() != rpc_s_ok)
                std::abort();
            reference.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        for (int i = 0; i < 100; ++i) {
            auto t0 = Clock::now();
            if (!rpc_mgmt_is_server_listening(h, &st) || st != rpc_s_ok)
                std::abort();
            management.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    double s = median(suite), r = median(reference), m = median(management);
    std::printf("create_session (reused) median %.1f us, null call median %.1f us, ratio %.2f; management call "
                "median %.1f us, ratio %.2f (%zu calls each)\n",
                s, r, s / r, m, s / m, suite.size());
    kill(null_server, SIGKILL);
    waitpid(null_server, nullptr, 0);
    rpc_binding_free(&h, &st);
    kill(sm, SIGTERM);
    waitpid(sm, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
