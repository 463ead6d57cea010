// Cell stores made from fixture text, for every test fixture that needs one: the first
// test that asks for a fixture runs `dcecell create` once and keeps what it left in var/
// under the build tree; every later test gets a copy of those files. A creation costs a
// process start and a password hash per account (slow under the sanitizers); a copy costs
// a few file writes.
//
// The kept stores live in $DCEHOST_BINARY_DIR/test-artifacts/cell-stores/<key>, the key
// naming the fixture's text and the dcecell program with the store library it loads (path,
// size, modification time), so a rebuilt dcecell never serves a store made by the old one.
// Test processes run side by side (ctest -j): a store is made in a directory of its own and
// renamed into place whole, and each copied file is written under a temporary name and
// renamed, so no process reads a half-written store.
//
// Tests whose subject is dcecell itself (creation, loading, their errors) run it directly.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture_store {

namespace detail {

inline std::uint64_t fnv1a(const std::string &text, std::uint64_t h = 1469598103934665603ull)
{
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

inline std::string hex(std::uint64_t v)
{
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Path, size and modification time of a file, as one text ("" when it is missing).
inline std::string identity(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "";
    return path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
}

// The program and the tree's shared libraries beside it (dcecell loads the store's code
// from one of them).
inline std::string program_identity(const std::string &dcecell)
{
    std::string id = identity(dcecell);
    if (id.empty())
        return "";
    std::filesystem::path lib = std::filesystem::path(dcecell).parent_path().parent_path() / "lib";
    std::vector<std::string> libs;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(lib, ec))
        if (e.path().extension() == ".so")
            libs.push_back(e.path().string());
    std::sort(libs.begin(), libs.end());
    for (const auto &l : libs)
        id += identity(l);
    return id;
}

// Runs `dcecell args...` with DCELOCAL set to `dcelocal`; its exit status (127 when it could
// not be started). Its output is dropped; its complaints go to the test's stderr.
inline int run(const std::string &dcecell, const std::string &dcelocal, const std::vector<std::string> &args)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        setenv("DCELOCAL", dcelocal.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(dcecell.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(dcecell.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(out << text) && static_cast<bool>(out.flush());
}

// Copies `from` to `to` through a temporary name beside `to`, with `from`'s mode.
inline bool copy_in(const std::string &from, const std::string &to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    fstat(in, &st);
    std::string tmp = to + ".copy.XXXXXX";
    int out = mkostemp(tmp.data(), O_CLOEXEC);
    bool ok = out >= 0 && fchmod(out, st.st_mode & 07777) == 0;
    char buf[1 << 16];
    ssize_t n = 0;
    while (ok && (n = ::read(in, buf, sizeof buf)) != 0) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buf + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok && out >= 0)
        ::unlink(tmp.c_str());
    return ok;
}

// The kept store for this fixture text and program, made now if it is missing: its
// directory, or "" when it cannot be made (the creation's exit status in *status).
inline std::string kept(const std::string &dcecell, const std::string &text, int *status)
{
    *status = 0;
    std::string id = program_identity(dcecell);
    if (id.empty())
        return "";
    std::string key = hex(fnv1a(text)) + hex(fnv1a(id, fnv1a(text)));
    std::string root = std::string(DCEHOST_BINARY_DIR) + "/test-artifacts/cell-stores";
    std::string entry = root + "/" + key;
    struct stat st {};
    if (stat((entry + "/dcecell.db").c_str(), &st) == 0)
        return entry;
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::string making = root + "/.making.XXXXXX";
    if (!mkdtemp(making.data()))
        return "";
    std::string fixture = making + "/fixture.cell";
    if (!write_file(fixture, text)) {
        std::filesystem::remove_all(making, ec);
        return "";
    }
    *status = run(dcecell, making, {"create", fixture});
    // whole or not at all: another process may have put the same store in place first
    if (*status == 0 && ::rename((making + "/var").c_str(), entry.c_str()) != 0 && errno != EEXIST &&
        errno != ENOTEMPTY)
        *status = -1;
    std::filesystem::remove_all(making, ec);
    return *status == 0 ? entry : "";
}

// The installation given, or $DCELOCAL, or /opt/dcelocal (the store's own default).
inline std::string installation(const std::string &dcelocal)
{
    const char *env = std::getenv("DCELOCAL");
    return !dcelocal.empty() ? dcelocal : env && *env ? env : "/opt/dcelocal";
}

} // namespace detail

// Gives the installation (`dcelocal`, else $DCELOCAL) the cell store `dcecell create` makes from the
// fixture text: 0, or dcecell's non-zero exit status. Where the copy cannot serve (a
// store already there, a separate cell-wide store named by DCEHOST_CELL_STORE, a tree
// that cannot keep stores), dcecell runs as the test would have run it.
inline int create_from_text(const std::string &text, const std::string &dcelocal_given = "",
                            const std::string &dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell")
{
    std::string dcelocal = detail::installation(dcelocal_given);
    std::string var = dcelocal + "/var";
    struct stat st {};
    const char *split = std::getenv("DCEHOST_CELL_STORE");
    bool direct = (split && *split) || stat((var + "/dcecell.db").c_str(), &st) == 0;
    int status = 0;
    std::string entry = direct ? "" : detail::kept(dcecell, text, &status);
    if (status != 0)
        return status;
    if (entry.empty()) {
        std::string fixture = dcelocal + "/.fixture-store.cell";
        if (!detail::write_file(fixture, text))
            return -1;
        status = detail::run(dcecell, dcelocal, {"create", fixture});
        ::unlink(fixture.c_str());
        return status;
    }
    if (mkdir(var.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(entry, ec))
        if (!detail::copy_in(e.path().string(), var + "/" + e.path().filename().string()))
            return -1;
    return ec ? -1 : 0;
}

// The same from a fixture file.
inline int create(const std::string &fixture_file, const std::string &dcelocal = "",
                  const std::string &dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell")
{
    std::ifstream in(fixture_file, std::ios::binary);
    if (!in)
        return -1;
    std::ostringstream text;
    text << in.rdbuf();
    return create_from_text(text.str(), dcelocal, dcecell);
}

} // namespace fixture_store
