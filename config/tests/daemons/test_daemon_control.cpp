// Starting and stopping daemons, the parts that need no daemon: the shell runner's
// results, the splitting of configured arguments, and the refusals. Starting and
// stopping real stand-in daemons is in sandbox/test_daemon_standins.cpp.
#include "cellconf/daemon_control.h"
#include "cellconf/shell_words.h"
#include "foundation_fixture.h"

namespace {

using Words = std::vector<std::string>;

// The table pins the quoting rules: a backslash is literal inside single quotes; inside double
// quotes it disappears before a quote or dollar sign but stays before z. Operators such as ; and |
// remain ordinary characters.
TEST(ShellWords, SplitLikeTheShellWithoutExpanding)
{
    struct Case {
        const char *text;
        Words words;
    } cases[] = {
        {"", {}},
        {"  -b\t-v \n", {"-b", "-v"}},
        {"-f 'a b' \"c d\"", {"-f", "a b", "c d"}},
        {"a'b'\"c\"d", {"abcd"}},
        {"'' x", {"", "x"}},
        {"a\\ b c\\\\d", {"a b", "c\\d"}},
        {"\"q\\\"x\\$y\\z\"", {"q\"x$y\\z"}},
        {"'it\\'", {"it\\"}},
        {"$HOME `id` $(id) *.c ~root", {"$HOME", "`id`", "$(id)", "*.c", "~root"}},
        {"-b; rm -rf / | cat > x &", {"-b;", "rm", "-rf", "/", "|", "cat", ">", "x", "&"}},
        {"a #comment", {"a"}},
        {"a#b", {"a#b"}},
        {"line\\\ncontinued", {"linecontinued"}},
    };
    for (const Case &c : cases) {
        Words words;
        EXPECT_TRUE(SplitShellWords(c.text, &words)) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
    // Each text leaves a quote open; in the last, the backslash escapes the second quote, so
    // nothing closes the first. The word already in the vector shows that a failed split leaves
    // the caller's list untouched.
    for (const char *open : {"'a", "a \"b", "\"a\\\""}) {
        Words words{"kept"};
        EXPECT_FALSE(SplitShellWords(open, &words)) << open;
        EXPECT_EQ(words, Words{"kept"}) << open;
    }
    // A null text counts as no arguments: success with an empty list.
    Words none;
    EXPECT_TRUE(SplitShellWords(nullptr, &none));
    EXPECT_TRUE(none.empty());
}

class DaemonControl : public FoundationTest {};

TEST_F(DaemonControl, ShellRunnerResults)
{
    // Both failures become 102, and the report carries the wait status: exit code 1 sits in the
    // high byte, 1 * 256 = 256, while death by signal 9 gives plain 9.
    EXPECT_EQ(RunProgram("exit 0"), 0);
    EXPECT_EQ(RunProgram("exit 1"), 102);
    EXPECT_TRUE(Reported(102, "exit 1", 256)) << "the raw status word";
    ClearReports();
    EXPECT_EQ(RunProgram("kill -9 $$"), 102);
    EXPECT_TRUE(Reported(102, "kill -9 $$", 9));
}

TEST_F(DaemonControl, StartRefusesWithoutRunningAnything)
{
    EXPECT_EQ(StartDaemon(nullptr, "-b", nullptr, 1), 1u);
    EXPECT_EQ(StartDaemon("", "-b", nullptr, 1), 1u);
    EXPECT_EQ(Reports(), "") << "nothing logged for a missing program";

    // an argument text the shell could not parse starts nothing
    std::string marker = Path("started");
    std::string program = Path("daemon");
    Write("daemon", "#!/bin/sh\ntouch " + marker + "\n", 0755);
    // The open quote makes the shell itself fail with exit code 2, hence status 2 * 256 = 512. The
    // script would create the marker file if it ran.
    EXPECT_EQ(StartDaemon(program.c_str(), "-b 'open", nullptr, 1), 102u);
    EXPECT_TRUE(Reported(102, (program + " -b 'open &").c_str(), 512));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(DaemonControl, StopOfANameNobodyRunsIsQuiet)
{
    // Having nothing to stop is success, with no report.
    EXPECT_EQ(StopDaemon("no-such-daemon-here"), 0u);
    EXPECT_EQ(StopDaemon("/no/such/bin/daemon"), 0u);
    EXPECT_EQ(StopDaemon(""), 0u);
    EXPECT_EQ(Reports(), "");
}

} // namespace
