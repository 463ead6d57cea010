// Runs cellconf_msgtool, a real program loading libcellconf, in a temporary
// installation and collects what it shows and logs.
#pragma once

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Gives each test its own directory and runs the tool there as a child process. A test puts files
// under local and settings in env, calls run() as often as it needs, then checks the Result and
// the logs left on disk, reading them with slurp() and comparing them through LinesMatch(). Files
// persist between runs of one test, so a later run adds to logs an earlier one wrote unless the
// test removes them.
extern char **environ;

namespace msgtest {

namespace fs = std::filesystem;

struct Result {
    std::string out; // standard output
    std::string err; // standard error: "rc=N" lines
    int status = -1;
};

// A file that is missing or cannot be opened reads as an empty string, so an empty result does not
// prove that the file exists.
inline std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary DCELOCAL with etc/ and tmp/, removed unless the test failed.
class Installation : public ::testing::Test {
  protected:
    fs::path local;
    // A name with a value is set in the child; a name holding nullopt is kept out of it even when
    // this process has it set.
    std::map<std::string, std::optional<std::string>> env;

    void SetUp() override
    {
        char tmpl[] = "/tmp/cellconf-test.XXXXXX";
        // mkdtemp writes the final name into tmpl, so local can be taken only afterwards. A
        // failure here leaves local empty, and TearDown then skips remove_all because the test has
        // failed.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        local = tmpl;
        fs::create_directories(local / "etc");
        fs::create_directories(local / "tmp");
        env["DCELOCAL"] = local.string();
        for (const char *v : {"DCE_CFG_LOGPATH", "DCE_CFG_LOG_MAX", "DCE_HARDEN_FILE_PERMS", "NLSPATH"})
            env[v] = std::nullopt;
        env["LC_ALL"] = "C";
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(local);
        else
            std::fprintf(stderr, "kept %s\n", local.c_str());
    }

    fs::path log() const { return local / "etc" / "cellconf.log"; }

    Result run(const std::vector<std::string> &args)
    {
        std::string tool = std::string(DCEHOST_BINARY_DIR) + "/bin/cellconf_msgtool";
        fs::path out = local / ".out", err = local / ".err";
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            std::string kv = *e;
            // Inherited "NLSPATH=/x" is cut to "NLSPATH" and dropped because env names it; passing
            // both entries would leave the child with two values for one name.
            if (!env.count(kv.substr(0, kv.find('='))))
                envs.push_back(kv);
        }
        for (auto &[k, v] : env)
            if (v)
                envs.push_back(k + "=" + *v);
        // argv and envp only borrow characters from tool, args and envs, so envs must be complete
        // by now: growing it later could move its strings and leave dangling pointers.
        std::vector<char *> argv{const_cast<char *>(tool.c_str())}, envp;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (auto &e : envs)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int r = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The child works inside local, so relative names it creates land there. Failures
            // leave through _exit, which keeps the copied test process from flushing its buffers
            // or running exit handlers.
            if (o < 0 || r < 0 || dup2(o, 1) < 0 || dup2(r, 2) < 0 || chdir(local.c_str()) != 0)
                _exit(126);
            execve(tool.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        Result res;
        int st = 0;
        waitpid(pid, &st, 0);
        // Death by a signal is folded into the same number: signal 11 gives 139.
        res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        res.out = slurp(out);
        res.err = slurp(err);
        fs::remove(out);
        fs::remove(err);
        return res;
    }
};

// every line of text matches the next glob pattern ("*" any text,
// "[0-9]" a digit); the counts must agree
inline ::testing::AssertionResult LinesMatch(const std::string &text, const std::vector<std::string> &patterns)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        lines.push_back(l);
    // getline adds no line for a final newline, so "a\n" and "a" both count as one; a blank line
    // in between does count and needs the pattern "".
    if (lines.size() != patterns.size())
        return ::testing::AssertionFailure() << lines.size() << " lines, expected " << patterns.size() << ":\n" << text;
    for (size_t i = 0; i < lines.size(); ++i)
        if (fnmatch(patterns[i].c_str(), lines[i].c_str(), 0) != 0)
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << " \"" << lines[i] << "\" does not match \"" << patterns[i] << "\"\nin:\n"
                   << text;
    return ::testing::AssertionSuccess();
}

// "hh:mm:ss: " as a pattern
inline std::string T(const std::string &rest) { return "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]: " + rest; }

} // namespace msgtest
