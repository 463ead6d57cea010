// Interactive mode driven through a pseudo-terminal. Each dialogue waits for a prompt,
// types a reply, and at the end compares the whole screen with
// tests/golden/interactive/<name>.screen (CMDTEST_WRITE_GOLDEN=1 rewrites those files).
#include "pty_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char *endOfInput = "\x04";

struct Reply {
    std::string after; // typed once this text has appeared
    std::string text;
};

struct Dialogue {
    std::string name;
    std::vector<std::string> argv;
    std::vector<Reply> replies;
    int exitStatus;
};

std::string goldenPath(const std::string &name)
{
    return std::string(DCEHOST_TEST_DIR) + "/tests/golden/interactive/" + name + ".screen";
}

void PrintTo(const Dialogue &d, std::ostream *os) { *os << d.name; }

const std::vector<Dialogue> dialogues = {
    // every kind of prompt, with help, refused replies and defaults
    {"full",
     {"cmdtest", "edit"},
     {{"[y]? ", "?"},
      {"[y]? ", ""},
      {"]: ", ""},
      {"]: ", "a b"},
      {"]: ", "\"my entry\""},
      {"[n]? ", "y"},
      {"]: ", "v1 'v 2' v3"},
      {"[3]: ", "7"},
      {"[3]: ", "1"},
      {"]: ", "medium"},
      {"]: ", "fast"},
      {"[n]? ", "zz"},
      {"[n]? ", "y"},
      {"[y]? ", ""}},
     0},
    // "+" on a complete line; x clears a value; q quits
    {"quit",
     {"cmdtest", "edit", "-name", "x", "-values", "a", "b", "+"},
     {{"[n]? ", ""}, {"[n]? ", "x"}, {"[3]: ", "q"}},
     1},
    // conflicting alternates start at the group; switch replies jump, ambiguous ones are refused
    {"alternates",
     {"cmdtest", "edit", "-name", "x", "-mode", "fast", "-auto"},
     {{"[1]: ", "2"},
      {"[y]? ", "maybe"},
      {"[y]? ", "y"},
      {"[n]? ", "-v"},
      {"[n]? ", "-verb"},
      {"[n]? ", "y"},
      {"[y]? ", "-name"},
      {"[n]? ", "y"},
      {"]: ", "renamed"},
      {"[y]? ", ""}},
     0},
    // incomplete set: y is not offered, n goes round again, input ends
    {"end_of_input",
     {"cmdtest", "edit"},
     {{"[y]? ", "n"},
      {"[n]? ", ""},
      {"[3]: ", ""},
      {"[n]? ", ""},
      {"[n]? ", "y"},
      {"[n]? ", ""},
      {"[y]? ", endOfInput}},
     1},
    // a command that does not allow the mode: one error line, no prompt
    {"refused", {"cmdtest", "mkgroup", "g", "+"}, {}, 1},
};

class CmdInteractive : public testing::TestWithParam<Dialogue> {};

TEST_P(CmdInteractive, Screen)
{
    const Dialogue &d = GetParam();
    PtySession pty(d.argv);
    for (const Reply &r : d.replies) {
        ASSERT_TRUE(pty.expect(r.after)) << "waiting for \"" << r.after << "\"; screen so far:\n" << pty.screen();
        if (r.text == endOfInput)
            pty.endInput();
        else
            pty.type(r.text);
    }
    int status = pty.finish();
    if (getenv("CMDTEST_WRITE_GOLDEN"))
        std::ofstream(goldenPath(d.name)) << pty.screen();
    std::ifstream in(goldenPath(d.name));
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(pty.screen(), golden.str());
    EXPECT_EQ(status, d.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Dialogues, CmdInteractive, testing::ValuesIn(dialogues),
                         [](const testing::TestParamInfo<Dialogue> &info) { return info.param.name; });

TEST(CmdInteractiveReply, OverlongReplyIsRefused)
{
    PtySession pty({"cmdtest", "edit", "-name", "x", "+"});
    ASSERT_TRUE(pty.expect("[n]? "));
    // the terminal's own line limit is 4095 bytes; this stays under it and over the buffer
    pty.type(std::string(1500, 'y'));
    ASSERT_TRUE(pty.expect("is not a valid reply.\n"));
    ASSERT_TRUE(pty.expect("[n]? ")) << pty.screen();
    pty.type("q");
    EXPECT_EQ(pty.finish(), 1);
    EXPECT_NE(pty.screen().find("status 0x20e6300e"), std::string::npos) << pty.screen();
}

} // namespace
