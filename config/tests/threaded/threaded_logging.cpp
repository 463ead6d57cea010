// Sixteen threads report messages at once: no screen line and no log line is
// ever mixed with another thread's.
#include <cellconf/messages.h>
#include <cellconf/startup.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 16;
// 16 threads of 150 rounds make 2400 rounds. With two messages a round, that is 4800 log lines,
// and 9600 screen lines because one message takes three lines there.
constexpr int kEach = 150;

TEST(ThreadedLogging, LinesOfSixteenThreadsNeverInterleave)
{
    char tmpl[] = "/tmp/cellconf-threads.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    // The environment and the shared log names are set before the first thread starts, since
    // setenv must not run beside threads that read the environment.
    setenv("DCE_CFG_LOGPATH", dir.c_str(), 1);
    sp.SetLogName("cellconf.log");
    std::snprintf(sp.fallback_log_name, StartupProcess::NAME_SIZE, "%s/fallback.log", dir.c_str());

    // standard output into a file for the duration
    std::fflush(stdout);
    // The duplicate keeps the real standard output open so it can be put back once the threads are
    // done.
    int saved = dup(1);
    int out = open((dir / "screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    dup2(out, 1);
    close(out);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                std::string who = "thread " + std::to_string(t) + " line " + std::to_string(i);
                // bits 3 (screen and log) and a long text that wraps on screen
                PutMsg(305, who.c_str(), EndMsg);
                // On screen this text breaks into three lines: the tag, 79 w's, then the remaining
                // 11 with " end". In the log it stays one line.
                PrintAndLog((who + " " + std::string(90, 'w') + " end").c_str(), MSG_SCREEN | MSG_LOG);
            }
        });
    for (auto &th : threads)
        th.join();
    std::fflush(stdout);
    // The flush has to come first, or text still buffered would go to the restored output and be
    // missing from the screen file.
    dup2(saved, 1);
    close(saved);

    auto lines = [](const fs::path &p) {
        std::ifstream in(p);
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    };
    std::multiset<std::string> log_texts;
    for (const std::string &l : lines(dir / "cellconf.log")) {
        ASSERT_EQ(fnmatch("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]: thread * line *", l.c_str(), 0), 0) << l;
        // The time prefix, such as "12:34:56: ", is 10 characters long. Multisets keep duplicates,
        // so a message written twice would count 2 and fail below.
        log_texts.insert(l.substr(10));
    }
    std::vector<std::string> screen = lines(dir / "screen");
    ASSERT_EQ(screen.size(), 4u * kThreads * kEach);
    std::multiset<std::string> screen_texts;
    for (size_t i = 0; i < screen.size(); ++i) {
        const std::string &l = screen[i];
        if (l.find("completed successfully") != std::string::npos) {
            screen_texts.insert(l);
        } else {
            // a wrapped text's lines directly follow each other
            ASSERT_LT(i + 2, screen.size());
            ASSERT_EQ(screen[i + 1], std::string(79, 'w'));
            ASSERT_EQ(screen[i + 2], std::string(11, 'w') + " end");
            // The pieces are joined with nothing between them, which equals the original text only
            // because the first line keeps its trailing space.
            screen_texts.insert(l + screen[i + 1] + screen[i + 2]);
            i += 2;
        }
    }
    // The exact total together with a count of one per expected text leaves no room for stray
    // lines.
    ASSERT_EQ(log_texts.size(), 2u * kThreads * kEach);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            std::string who = "thread " + std::to_string(t) + " line " + std::to_string(i);
            std::string wrapped = who + " " + std::string(90, 'w') + " end";
            EXPECT_EQ(log_texts.count(who + " completed successfully. "), 1u) << who;
            EXPECT_EQ(log_texts.count(wrapped), 1u) << who;
            EXPECT_EQ(screen_texts.count(who + " completed successfully. "), 1u) << who;
            EXPECT_EQ(screen_texts.count(wrapped), 1u) << who;
        }
    EXPECT_FALSE(fs::exists(dir / "fallback.log"));
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
