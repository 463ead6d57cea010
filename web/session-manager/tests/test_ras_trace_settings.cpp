// The trace settings file at its fixed path, which does not follow DCELOCAL: each case
// runs in a private mount namespace with a fresh /opt, so the host's /opt is never
// touched. Needs root (or user namespaces); skipped otherwise.
#include <web/ras_trace.h>

#include "web_test_support.h"

#include <sched.h>
#include <sys/mount.h>

using webtest::TempDir;

namespace {

constexpr int kSkip = 77;

// Runs body in a child whose /opt is a private tmpfs holding the settings file.
// Returns the child's pid, or 0 when no private namespace can be had.
pid_t run_with_settings_file(const std::string &settings, const std::function<void()> &body)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0)
            ::_exit(kSkip);
        std::filesystem::create_directories("/opt/dcelocal/etc/web");
        webtest::write_file(RAS_SETTINGS_FILE, settings);
        for (const char *v :
             {"RAS_TRACE", "RAS_COMPONENTS", "RAS_TYPES", "RAS_LEVEL", "RAS_LIMIT", "RAS_KEEP", "RAS_SINGLE_FILE"})
            ::unsetenv(v);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 3 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSkip)
        return 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return pid;
}

void write_levels()
{
    for (unsigned level : {7u, 8u, 9u})
        RAS_trace("entry", nullptr, 0, level, "SMGR", ("level" + std::to_string(level)).c_str(), "f", 1);
}

} // namespace

TEST(RasTraceSettings, FileTakesEffectOnlyWithoutTheEnvironmentsBaseName)
{
    TempDir dir;
    // names in any case; the last line has no newline
    std::string settings = "ras_trace=" + (dir / "fromfile") + "\nRaS_LeVeL=7\ncomment line\nRAS_TYPES=entry";

    pid_t a = run_with_settings_file(settings, write_levels);
    if (a == 0)
        GTEST_SKIP() << "no private mount namespace here";
    std::string text = webtest::read_file(dir / ("fromfile" + std::to_string(a) + ".000"));
    EXPECT_NE(text.find(" level7 "), std::string::npos) << text;
    EXPECT_EQ(text.find(" level8 "), std::string::npos) << text;

    // an environment value other than RAS_TRACE replaces the file's
    pid_t b = run_with_settings_file(settings, [] {
        ::setenv("RAS_LEVEL", "8", 1);
        write_levels();
    });
    text = webtest::read_file(dir / ("fromfile" + std::to_string(b) + ".000"));
    EXPECT_NE(text.find(" level8 "), std::string::npos) << text;
    EXPECT_EQ(text.find(" level9 "), std::string::npos) << text;

    // RAS_TRACE in the environment: the file is not read at all (default level 10)
    pid_t c = run_with_settings_file(settings, [&] {
        ::setenv("RAS_TRACE", (dir / "fromenv").c_str(), 1);
        write_levels();
    });
    text = webtest::read_file(dir / ("fromenv" + std::to_string(c) + ".000"));
    EXPECT_NE(text.find(" level9 "), std::string::npos) << text;
    EXPECT_FALSE(webtest::exists(dir / ("fromfile" + std::to_string(c) + ".000")));
}
