// Runs one of the built configuration commands the way a user or a script does:
// arguments, standard input, environment and working directory in, standard
// output, standard error and exit status out.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cellconf/process_runner.h>

namespace cmdtest {

namespace fs = std::filesystem;

struct Output {
    std::string out;
    std::string err;
    int status = -1;
    bool operator==(const Output &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Output &o)
{
    return os << "{out=\"" << o.out << "\", err=\"" << o.err << "\", status=" << o.status << "}";
}

inline std::string Slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void Spit(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

inline std::string Program(const std::string &name) { return std::string(DCEHOST_BINARY_DIR) + "/bin/" + name; }

// A temporary tree, removed unless the test failed.
class TempTree : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/config-util-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(dir);
        else
            std::fprintf(stderr, "kept %s\n", dir.c_str());
    }

    // env: a value sets the variable, nullopt removes it; cwd defaults to the tree.
    Output Run(const std::string &name, const std::vector<std::string> &args, const std::string &input = "",
               const std::map<std::string, std::optional<std::string>> &env = {}, const fs::path &cwd = {})
    {
        std::vector<std::string> argv{"/usr/bin/env", "--chdir=" + (cwd.empty() ? dir : cwd).string()};
        for (const auto &[k, v] : env) {
            if (v)
                argv.push_back(k + "=" + *v);
            else
                argv.insert(argv.begin() + 1, {"-u", k});
        }
        argv.push_back(Program(name));
        argv.insert(argv.end(), args.begin(), args.end());
        fs::path in = dir / ".in", out = dir / ".out", err = dir / ".err";
        Spit(in, input);
        RunOptions o;
        o.stdin_fd = open(in.c_str(), O_RDONLY);
        o.stdout_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        o.stderr_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        RunResult r;
        int rc = RunProgram(argv, o, &r);
        close(o.stdin_fd);
        close(o.stdout_fd);
        close(o.stderr_fd);
        EXPECT_EQ(rc, 0) << name;
        Output res{Slurp(out), Slurp(err), ExitCodeOf(r)};
        fs::remove(in);
        fs::remove(out);
        fs::remove(err);
        return res;
    }
};

} // namespace cmdtest
