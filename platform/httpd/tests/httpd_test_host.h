// Tests' view of dcehttpd: start it on an ephemeral port with a configuration, ask it
// with curl, read its error log, stop it.
#ifndef HTTPD_TESTS_HTTPD_TEST_HOST_H
#define HTTPD_TESTS_HTTPD_TEST_HOST_H

#include <sandbox/program_output.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace httpdtest {

inline std::string bin(const std::string &name) { return std::string(DCEHOST_BINARY_DIR) + "/bin/" + name; }

inline std::string lib(const std::string &name) { return std::string(DCEHOST_BINARY_DIR) + "/lib/" + name; }

// A file that cannot be opened gives "", the same as an empty one. Host depends on this when it
// polls for a port file that does not exist yet.
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content, then sets its mode with chmod, so the umask does not take bits away
// from it. The CGI scripts need their 0755 to be executable.
inline void spit(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    {
        // The inner scope closes the stream, so the text has been flushed before the mode changes
        // and the function returns.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

// Runs argv; its standard output (and error, with both) into out; exit status or -1.
inline int run(const std::vector<std::string> &argv, std::string *out = nullptr, bool both = false)
{
    // With both set, the two streams are not split, so standard error arrives in o.out along with
    // standard output.
    sandbox::Output o = sandbox::run_capturing(argv, {.split = !both});
    std::fputs(o.err.c_str(), stderr); // standard error alone is the test's to show
    if (out)
        *out = o.out;
    // Exit statuses 0 to 127 pass through. A negative value or one from 128 up becomes -1, so 127
    // stays 127 and 139 gives -1.
    return o.status >= 0 && o.status < 128 ? o.status : -1;
}

struct Reply {
    int status = 0;
    std::string headers; // the response header block, names as sent
    std::string body;

    // the value of a response header (name in any case), or "" when absent
    std::string header(const std::string &name) const
    {
        std::istringstream in(headers);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The first colon must stand exactly where the name would end, which rejects names of
            // another length before characters are compared. A status line without a colon is
            // skipped too.
            std::size_t colon = line.find(':');
            if (colon == std::string::npos || colon != name.size())
                continue;
            bool same = true;
            for (std::size_t i = 0; i < colon; ++i)
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            // Drops one blank after the colon: for "X-A: b" the colon is at 3, line[4] is a blank,
            // and the value starts at 5. The size test keeps an empty value such as "X-A:" from
            // being read past its end. The first matching line wins.
            if (same)
                return line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' '));
        }
        return "";
    }
};

// One server process per object: the constructor starts it and waits for its port, and the
// destructor stops it. The wait ends in one of three ways: port read, process ended by itself, or
// deadline passed, in which case pid_ stays set so that stop() still ends the child.
class Host {
  public:
    // dir: a directory for the host's files (port file, error log, pid file)
    Host(const std::string &dir, const std::string &config_text, std::vector<std::string> extra = {}) : dir_(dir)
    {
        spit(dir + "/obj.conf", config_text);
        std::vector<std::string> argv{bin("dcehttpd"), "-c", dir + "/obj.conf", "-p", "0", "-f", dir + "/port", "-e",
                                      dir + "/errors", "-P", dir + "/httpd.pid"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ::unlink((dir + "/port").c_str());
        // The port file was unlinked just before, because a number left by an earlier Host in the
        // same directory would be taken for this server's.
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            // _exit skips the exit handlers and stdio buffers copied from the test process. The
            // parent sees a failed execv as exit status 127.
            _exit(127);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (std::chrono::steady_clock::now() < end) {
            std::string p = slurp(dir + "/port");
            // The newline marks a complete number; without this check a half-written file could
            // yield a truncated port.
            if (!p.empty() && p.back() == '\n') {
                port_ = std::atoi(p.c_str());
                return;
            }
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                // The child has been reaped, so its pid may be reused. Clearing pid_ keeps stop()
                // from signalling or waiting for it.
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Host() { stop(); }

    // Tells whether the start succeeded, not whether the process still lives: stop() leaves port_
    // as it is.
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    int exit_status() const { return exit_status_; }
    pid_t pid() const { return pid_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string errors() const { return slurp(dir_ + "/errors"); }

    // curl with its options; status, headers and body of the last response
    Reply get(const std::string &path, std::vector<std::string> options = {}) const
    {
        // The body goes to a file, so standard output holds just the status code from -w.
        // --path-as-is keeps curl from folding "/../" out of the path. The reply files have fixed
        // names in dir_, so calls sharing a directory must not overlap.
        std::vector<std::string> argv{
            "curl", "-s",           "--path-as-is", "-D", dir_ + "/reply-headers", "-o", dir_ + "/reply-body",
            "-w",   "%{http_code}", "--max-time",   "60"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(url(path));
        std::string out;
        run(argv, &out);
        Reply r;
        r.status = std::atoi(out.c_str());
        r.headers = slurp(dir_ + "/reply-headers");
        r.body = slurp(dir_ + "/reply-body");
        return r;
    }

    int stop()
    {
        // A second call, or one after the process ended by itself, does nothing but return the
        // recorded status.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // Waiting for the exit lets a test read the error log after the server has finished
            // writing to it.
            waitpid(pid_, &status, 0);
            // Death by a signal is reported as 128 plus its number, so an unhandled SIGTERM (15)
            // gives 143.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        return exit_status_;
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int exit_status_ = -1;
};

} // namespace httpdtest

#endif
