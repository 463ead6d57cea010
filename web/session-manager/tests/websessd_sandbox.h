// A stand-in installation for websessd inside the sandbox: the registry fixture, owned by
// the run-as user "nobody" as an installation is owned by the user its daemons run as,
// and nobody's own directory for the string binding file.
#ifndef WEB_TESTS_WEBSESSD_SANDBOX_H
#define WEB_TESTS_WEBSESSD_SANDBOX_H

#include <web/profile.h>
#include <web/websess_if.h>

#include <sandbox/sandbox_test.h>

#include "web_test_support.h"
#include "../../../platform/cell/tests/fixture_store.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace websessd_test {

// Prepares and watches a websessd that runs as a separate process, and calls it over RPC.
// make_installation fills DCELOCAL first; the readers of the binding and pid files then show how
// far the daemon has come, with eventually() to poll them. create() takes its binding from the
// same file, so it is of use only once that file holds one.
inline const std::string bin = std::string(DCEHOST_BINARY_DIR) + "/bin/";
inline const std::string websessd = bin + "websessd";
inline const std::string control = bin + "websessd_control";

// DCELOCAL must be set, since a std::string cannot be built from a null pointer.
inline std::string dcelocal() { return std::getenv("DCELOCAL"); }

inline int run(const std::vector<std::string> &argv, const char *input = nullptr, std::string *out = nullptr)
{
    sandbox::Output o = sandbox::run_capturing(argv, {.input = std::string(input ? input : "")});
    if (out != nullptr)
        *out = o.out;
    // Statuses 0 to 127 pass through; anything else becomes -1, so 137 is reported as -1.
    return o.status >= 0 && o.status < 128 ? o.status : -1;
}

// The predicate is tried at least once, even with 0 seconds, and then about every 20 ms. The
// steady clock keeps changes of the system time from moving the deadline.
template <class P>
bool eventually(P pred, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool alive(pid_t pid)
{
    // kill() takes 0 and negative values as process groups, so those are turned away first. Signal
    // 0 only tests for existence.
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    // a zombie has ended
    std::string stat = webtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain ')' or spaces, so the last one
    // is searched: in "12 (a) b) S 1" the state is the S two places after it. If the process ends
    // before the read, the text is empty and the answer is false.
    std::size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] != 'Z';
}

// The installation: the registry fixture, owned by nobody.
inline void make_installation()
{
    std::string d = dcelocal();
    webtest::write_file(d + "/dce_cf.db", "cellname /.../test.cell\nhostname hosts/h1\n");
    ASSERT_EQ(fixture_store::create(std::string(DCEHOST_SOURCE_DIR) + "/platform/dce/tests/sec/registry.cell", d), 0);
    // Comes after the store is created, so that the new files change owner too.
    ASSERT_EQ(run({"/bin/chown", "-R", "nobody", d + "/var"}), 0);
    ASSERT_EQ(::mkdir((d + "/web").c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask; under 077 the directory would stay 0700 without this.
    ASSERT_EQ(::chmod((d + "/web").c_str(), 0755), 0);
    ASSERT_EQ(run({"/bin/chown", "nobody", d + "/web"}), 0);
}

inline std::string binding_file() { return dcelocal() + "/web/bind"; }

inline std::string binding_of(const std::string &file)
{
    char text[1024];
    // "None" is the default handed in for a missing entry.
    GetPrivateProfileString(text, sizeof text, file.c_str(), "SERVER", "String Binding", "None");
    return text;
}

// Looks for the closing marker, so a poller does not take a half-written file for a finished one.
inline bool complete(const std::string &file)
{
    return webtest::read_file(file).find("\n\nCOMPLETE: \n") != std::string::npos;
}

// A missing or short file leaves zeros, which alive() reports as not running.
inline std::pair<long, long> pids_of(const std::string &file)
{
    long a = 0, b = 0;
    std::sscanf(webtest::read_file(file + "_pid").c_str(), "%ld %ld", &a, &b);
    return {a, b};
}

// Uses calloc because create() releases the string with free.
inline counted_string *counted(const std::string &text)
{
    auto *c = static_cast<counted_string *>(std::calloc(1, COUNTED_STRING_SIZE(text.size() + 1)));
    c->length = static_cast<idl_long_int>(text.size() + 1);
    std::memcpy(c->string, text.c_str(), text.size() + 1);
    return c;
}

struct Reply {
    error_status_t status = 0;
    idl_long_int failure = -1;
    std::string credentials;
};

// One create_session call through the client stubs, as the plug-in makes it.
inline Reply create(const std::string &file, const std::string &user, const std::string &password)
{
    Reply r;
    handle_t h = nullptr;
    unsigned32 st;
    std::string b = binding_of(file);
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(b.data()), &h, &st);
    if (st != rpc_s_ok) {
        // failure stays -1 here, which tells a bad binding from a call that was made.
        r.status = st;
        return r;
    }
    counted_string *u = counted(user), *p = counted(password), *ex = nullptr, *cred = nullptr;
    idl_long_int number = 0;
    r.status = create_session(h, u, p, &ex, &cred, &number, &r.failure);
    if (cred != nullptr)
        r.credentials = reinterpret_cast<char *>(cred->string);
    std::free(u);
    std::free(p);
    // The stubs' output strings belong to the caller; the credentials were copied above, and free
    // accepts null.
    std::free(ex);
    std::free(cred);
    rpc_binding_free(&h, &st);
    return r;
}

} // namespace websessd_test

#endif
