// The tokenizer of interactive mode.
#include <cds/cmd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks how cmd_ParseLine cuts a line into words and which limits it keeps. Most tests go through
// parse, which also checks the argument vector after success and after failure, and copies the
// words out so that they compare as plain strings. The last test calls cmd_ParseLine directly with
// generated lines and checks only the status and the bounds.
struct Parsed {
    int32_t status;
    std::vector<std::string> words; // without argument 0
};

Parsed parse(const std::string &line, int maxWords = 64)
{
    std::vector<char *> argv(static_cast<size_t>(maxWords), nullptr);
    int argc = -1;
    Parsed p{cmd_ParseLine(line.c_str(), argv.data(), &argc, maxWords), {}};
    if (p.status == 0) {
        // Argument 0 is an empty string in place of a program name, so the words begin at index 1.
        EXPECT_STREQ(argv[0], "");
        EXPECT_EQ(argv[static_cast<size_t>(argc)], nullptr);
        for (int i = 1; i < argc; i++)
            p.words.emplace_back(argv[static_cast<size_t>(i)]);
    } else {
        EXPECT_EQ(argv[0], nullptr) << "a failed parse leaves nothing behind";
    }
    // Also called after a failed parse, with argv[0] null. The words in p are copies and do not
    // depend on the vector.
    cmd_FreeArgv(argv.data());
    return p;
}

using Words = std::vector<std::string>;

TEST(CmdParseLine, SplitsAndQuotes)
{
    // Either quote character closes a quotation, whichever one opened it, and so does the end of
    // the line. Quotes inside a word join its parts.
    struct {
        const char *line;
        Words words;
    } cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"\"\"", {""}},
        {"", {}},
        {" \t\n ", {}},
        {"one\ttwo\nthree", {"one", "two", "three"}},
        {"'single quoted' x", {"single quoted", "x"}},
        {"\"opened with one' closed by the other", {"opened with one", "closed", "by", "the", "other"}},
        {"ab\"c d\"ef", {"abc def"}},
        {"x '' y", {"x", "", "y"}},
        {"\"unterminated quote", {"unterminated quote"}},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.line);
        EXPECT_EQ(p.status, 0) << c.line;
        EXPECT_EQ(p.words, c.words) << c.line;
    }
}

TEST(CmdParseLine, WordLengthLimit)
{
    Parsed ok = parse(std::string(255, 'w') + " tail");
    ASSERT_EQ(ok.status, 0);
    EXPECT_EQ(ok.words.at(0).size(), 255u);
    EXPECT_EQ(parse("head " + std::string(256, 'w')).status, cmd_s_word_too_long);
    // quote characters are not part of the word
    EXPECT_EQ(parse("\"" + std::string(255, 'w') + "\"").status, 0);
}

TEST(CmdParseLine, WordCountLimit)
{
    // four slots: argument 0, two words, the end mark
    EXPECT_EQ(parse("a b", 4).status, 0);
    EXPECT_EQ(parse("a b c", 4).status, cmd_s_too_many_args);
    std::string many;
    for (int i = 0; i < 511; i++)
        many += "w ";
    // 511 words, argument 0 and the end mark need 513 slots, one too many. Cutting off the first
    // "w " leaves 510 words, which fill the 512 exactly.
    EXPECT_EQ(parse(many, 512).status, cmd_s_too_many_args);
    EXPECT_EQ(parse(many.substr(2), 512).words.size(), 510u);
}

} // namespace

namespace {

// random lines of separators, quotes and letters: every result is a status the caller
// knows, and every word fits the limit
TEST(CmdParseLine, RandomLines)
{
    const char alphabet[] = "ab \t\n\"'";
    // A fixed seed gives the same lines in each run, so a failure can be repeated.
    unsigned seed = 12345;
    // The low bits of such a generator repeat after short cycles, so the upper ones are used.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 2000; round++) {
        std::string line;
        size_t len = next() % 700;
        // About one character in eight is drawn from the whole alphabet and the others are a or b,
        // which makes longer words than an even draw would.
        for (size_t i = 0; i < len; i++)
            line += (next() % 8 == 0) ? alphabet[next() % 7] : alphabet[next() % 2];
        // 2 to 41 slots; two is the least that holds argument 0 and the end mark.
        int maxWords = 2 + static_cast<int>(next() % 40);
        std::vector<char *> argv(static_cast<size_t>(maxWords), nullptr);
        int argc = 0;
        int32_t st = cmd_ParseLine(line.c_str(), argv.data(), &argc, maxWords);
        ASSERT_TRUE(st == 0 || st == cmd_s_word_too_long || st == cmd_s_too_many_args) << st;
        if (st == 0) {
            ASSERT_LT(argc, maxWords);
            ASSERT_EQ(argv[static_cast<size_t>(argc)], nullptr);
            for (int i = 1; i < argc; i++)
                ASSERT_LE(strlen(argv[static_cast<size_t>(i)]), 255u);
        }
        cmd_FreeArgv(argv.data());
    }
}

} // namespace
