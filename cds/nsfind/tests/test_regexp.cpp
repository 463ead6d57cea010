// The pattern matcher: what matches, what does not, and the error number of each kind
// of bad expression.
#include "pattern.h"
#include "regexp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Folds both outcomes into one number: step's 1 or 0 when the pattern compiles, and the negated
// error number when it does not. The error numbers are positive, so a pattern that fails to
// compile cannot be taken for one that does not match: "a\{3,2\}" gives -46.
int matches(const std::string &pattern, const std::string &text)
{
    // The size matters to the error table: 3000 plain characters are expected to give error 50, so
    // their compiled form must not fit here. A much larger buffer would break that case.
    char buffer[4096];
    int error = 0;
    if (!cdsre::compile(pattern.c_str(), buffer, buffer + sizeof buffer, '\0', &error))
        return -error;
    return cdsre::step(text.c_str(), buffer);
}

TEST(Regexp, MatchesAnywhereUnlessAnchored)
{
    // Each backslash of a pattern is doubled for C++. "ab\\{2\\}c" is ab\{2\}c: "abbc" matches,
    // but "abbbc" does not, as after two b's the next character must be c.
    const struct {
        const char *pattern, *text;
        int match;
    } cases[] = {
        {"e1", "/.../c/d0/e1", 1},
        {"^/\\.\\.\\./c/d0$", "/.../c/d0", 1},
        {"^d0", "/.../c/d0", 0},
        {"d0$", "/.../c/d0/e1", 0},
        {"e1$", "/.../c/d0/e1", 1},
        {"^", "anything", 1},
        {"x$y", "ax$y", 1}, // "$" not at the end is itself
        {"a^b", "a^b", 1},  // "^" not at the start is itself
        {"*a", "x*a", 1},   // a leading "*" is itself
        {"^*a", "*a", 1},
        {"d.", "/d7", 1},
        {"d.", "/d", 0},
        {"e[0-9][0-9]*$", "/d0/e42", 1},
        {"e[0-9][0-9]*$", "/d0/ex", 0},
        {"[^/]*$", "/a/b", 1},
        {"^[^/]", "/a", 0},
        {"[]x]", "a]b", 1},
        {"[^]x]", "]]x", 0},
        {"[a-]", "-", 1},
        {"ab*c", "ac", 1},
        {"ab*c", "abbbc", 1},
        {"ab\\{2\\}c", "abbc", 1},
        {"ab\\{2\\}c", "abbbc", 0},
        {"ab\\{2,\\}c", "abbbbc", 1},
        {"ab\\{2,3\\}c", "abbbbc", 0},
        {"ab\\{0,1\\}c", "ac", 1},
        {"\\(ab\\)\\1", "xabab", 1},
        {"\\(ab\\)\\1", "xabba", 0},
        {"\\(a*\\)b\\1$", "aabaa", 1},
        {"\\(a*\\)b\\1$", "aaba", 1}, // the group may match a shorter run
        {"\\(x\\)\\1*y", "xxxxy", 1},
        {"\\(\\)\\1*y", "y", 1}, // an empty group repeated
        {"a\\.b", "a.b", 1},
        {"a\\.b", "axb", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matches(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
    // runs of repeated items fail without trying every split of the text
    EXPECT_EQ(matches("a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(2000, 'a')), 0);
    // and so do they beside back-references
    EXPECT_EQ(matches("\\(a\\)a*a*a*a*a*a*a*a*a*a*a*a*\\1b", std::string(120, 'a')), 0);
    // Thirty "a*" items share out 60 characters and the text holds no "b", so the match has to
    // fail. A matcher that tried each way of sharing them out would not finish in any useful time.
    std::string manyStars;
    for (int i = 0; i < 30; ++i)
        manyStars += "a*";
    EXPECT_EQ(matches(manyStars + "\\(.\\)\\1b", std::string(60, 'a')), 0);
}

TEST(Regexp, AdvanceMatchesAtTheStartOnly)
{
    char buffer[4096];
    int error = 0;
    ASSERT_NE(cdsre::compile("b*c", buffer, buffer + sizeof buffer, '\0', &error), nullptr);
    EXPECT_EQ(cdsre::advance("bbcx", buffer), 1);
    EXPECT_EQ(cdsre::advance("abc", buffer), 0);
    // In "abc" the match begins at the second character, which step reaches and advance does not.
    EXPECT_EQ(cdsre::step("abc", buffer), 1);
}

TEST(Regexp, ErrorsHaveTheirNumbers)
{
    const struct {
        std::string pattern;
        int error;
    } cases[] = {
        {"", 41},
        {"\\(ab", 42},
        {"ab\\)", 42},
        {"[ab", 49},
        {"[", 49},
        {"[]", 49},
        {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(x\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)", 43},
        {"\\(a\\1\\)", 25},
        {"\\2\\(a\\)", 25},
        {"a\\{256\\}", 11},
        {"a\\{x\\}", 16},
        {"a\\{1,2,3\\}", 44},
        {"a\\{1,2}", 45},
        {"a\\{3,2\\}", 46},
        {"a\\", 36},
        {std::string(3000, 'a'), 50},
    };
    // The table holds positive numbers, hence the minus sign. The text "x" plays no part, because
    // step is not reached after a failed compile.
    for (const auto &c : cases)
        EXPECT_EQ(matches(c.pattern, "x"), -c.error) << c.pattern;
}

TEST(Regexp, ErrorTexts)
{
    char text[64];
    const struct {
        int code;
        const char *text;
    } cases[] = {{41, "No remembered search string"}, {42, "( ) imbalance"},           {49, "[] imbalance"},
                 {50, "Regular expression too long"}, {25, "`` digit'' out of range"}, {45, "} expected after \\"},
                 {7, "Unrecognized regexp code: 7"}};
    for (const auto &c : cases) {
        PatternErrorString(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

// The order is part of the test: the first check needs a process in which no pattern has been set,
// and each InitMatch changes what later calls see. A new test that calls InitMatch earlier in the
// same process would upset it.
TEST(Regexp, NoPatternMatchesEverything)
{
    EXPECT_EQ(MatchThisEntry("/.../c/x"), 1);
    EXPECT_EQ(InitMatch("y$"), 0);
    EXPECT_EQ(MatchThisEntry("/.../c/x"), 0);
    EXPECT_EQ(MatchThisEntry("/.../c/y"), 1);
    EXPECT_EQ(InitMatch("\\("), 42);
    EXPECT_EQ(regexp_errorcode, 42);
}

} // namespace
