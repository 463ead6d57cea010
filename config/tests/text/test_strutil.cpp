// Tests of the string utilities, in ASCII and in a UTF-8 locale.
#include <cellconf/strutil.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Takes ownership of a string made with new[] and frees it after copying, so an expectation can
// use the result directly. Null is shown as a visible marker.
std::string take(char *p)
{
    std::string s = p ? p : "<null>";
    delete[] p;
    return s;
}

TEST(StrUtil, LineEndsAndSeparators)
{
    char buf[16];
    // AppendCRLF adds a newline only where the text does not already end in one. RemoveCRLF takes
    // off a single newline and returns 1 if it did, so "a\n\n" becomes "a\n". AppendSlash looks at
    // the last character alone: "abc\n" gets a slash after its newline, "dir/" stays as it is.
    struct {
        const char *in;
        const char *crlf;    // after AppendCRLF
        const char *removed; // after RemoveCRLF
        int remove_rc;
        const char *slash; // after AppendSlash
    } cases[] = {
        {"", "\n", "", 0, "/"},
        {"abc", "abc\n", "abc", 0, "abc/"},
        {"abc\n", "abc\n", "abc", 1, "abc\n/"},
        {"a\n\n", "a\n\n", "a\n", 1, "a\n\n/"},
        {"dir/", "dir/\n", "dir/", 0, "dir/"},
    };
    // The functions edit their argument in place, so buf is filled afresh before each of them.
    for (auto &c : cases) {
        std::strcpy(buf, c.in);
        AppendCRLF(buf);
        EXPECT_STREQ(buf, c.crlf) << c.in;
        std::strcpy(buf, c.in);
        EXPECT_EQ(RemoveCRLF(buf), c.remove_rc) << c.in;
        EXPECT_STREQ(buf, c.removed) << c.in;
        std::strcpy(buf, c.in);
        EXPECT_STREQ(AppendSlash(buf), c.slash) << c.in;
    }
    AppendCRLF(nullptr);
    EXPECT_EQ(RemoveCRLF(nullptr), 0);
    wchar_t w[8] = L"x";
    wcsAppendCRLF(w);
    EXPECT_EQ(std::wstring(w), L"x\n");
    EXPECT_EQ(wcsRemoveCRLF(w), 1);
    EXPECT_EQ(std::wstring(w), L"x");
}

TEST(StrUtil, TestsOfText)
{
    // The empty string is no number, yet it passes as hexadecimal and as blank. A sign is not a
    // digit, so "-1" fails both number tests. A # starts a comment only as the first character
    // that is not white space.
    struct {
        const char *s;
        int number, hex, comment;
    } cases[] = {
        {"", 0, 1, 1},       {"0123", 1, 1, 0}, {"12a", 0, 1, 0},
        {"abcDEF", 0, 1, 0}, {"-1", 0, 0, 0},   {" \t # a comment", 0, 0, 1},
        {"#", 0, 0, 1},      {"   ", 0, 0, 1},  {"key # not a comment", 0, 0, 0},
        {"\tkey", 0, 0, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(IsNumber(c.s), c.number) << '"' << c.s << '"';
        EXPECT_EQ(IsHexNumber(c.s), c.hex) << '"' << c.s << '"';
        EXPECT_EQ(isCommentOrBlank(c.s), c.comment) << '"' << c.s << '"';
    }
    EXPECT_EQ(IsHexNumber(nullptr), 0);
    // This variant takes the comment character as an argument, here a semicolon in place of #.
    char line[] = "  ;remark";
    EXPECT_EQ(isCommentOrBlank2(line, L';'), 1);
    EXPECT_EQ(wIsNumber(L"42"), 1);
    EXPECT_EQ(wIsNumber(L""), 0);
}

TEST(StrUtil, WhiteSpaceAndCopies)
{
    char a[] = "a b\tc\nd\re ";
    EXPECT_STREQ(stripWhitespace(a), "abcde");
    // Only spaces are taken from the end, and the first other character stops it, so the tab and
    // the spaces before it stay.
    char b[] = "text  \t  ";
    EXPECT_STREQ(stripEndBlanks(b), "text  \t");
    char c[] = "    ";
    EXPECT_STREQ(stripEndBlanks(c), "");
    char d[] = " \t\n x y";
    EXPECT_STREQ(stripFrontWhite(d), "x y");
    // Text of nothing but white space gives null, while an empty string gives back its own
    // pointer. Callers must be ready for both.
    char e[] = " \t\r\n";
    EXPECT_EQ(stripFrontWhite(e), nullptr);
    char empty[] = "";
    EXPECT_EQ(stripFrontWhite(empty), empty);
    wchar_t w[] = L"  \tw x";
    EXPECT_EQ(wStripFrontWhiteIndex(w), 3);
    EXPECT_EQ(std::wstring(wStripFrontWhite(w)), L"w x");
    EXPECT_EQ(std::wstring(wStripWhitespace(w)), L"wx");
    char path[] = "/opt/dcelocal/bin/dced";
    EXPECT_STREQ(stripFile(path, "/"), "dced");
    // Without a separator the result is the very pointer passed in, so the pointers are compared
    // and not the text.
    char plain[] = "dced";
    EXPECT_EQ(stripFile(plain, "/"), plain);

    char buf[16] = "old";
    setString(buf, "");
    EXPECT_STREQ(buf, "");
    setString(buf, "new");
    EXPECT_STREQ(buf, "new");
    // A null source leaves the target as it was, whereas the empty string above cleared it.
    copyString(buf, nullptr);
    EXPECT_STREQ(buf, "new");
    EXPECT_EQ(take(Strdup("dup")), "dup");
    EXPECT_EQ(Strdup(nullptr), nullptr);

    char num[32] = "keep";
    EXPECT_STREQ(ultoa(255, num, 16), "ff");
    EXPECT_STREQ(ultoa(8, num, 8), "10");
    EXPECT_STREQ(ultoa(4294967296UL, num, 10), "4294967296");
    std::strcpy(num, "keep");
    // Base 2 is not supported: the buffer is returned with its former content. Bases 8, 10 and 16
    // are converted above.
    EXPECT_STREQ(ultoa(5, num, 2), "keep");
}

// setlocale acts on the whole process, so TearDown puts the C locale back for the tests that
// follow.
class Utf8 : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!std::setlocale(LC_ALL, "C.UTF-8"))
            GTEST_SKIP() << "no C.UTF-8 locale";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(Utf8, CaseAndComparisonBeyondAscii)
{
    // Case folding goes character by character: ß is not expanded to ss, so these two differ.
    EXPECT_EQ(stricmp("Grüße ÄÖÜ", "grüsse äöü") != 0, true);
    EXPECT_EQ(stricmp("GRÜN Ärger", "grün ärger"), 0);
    EXPECT_EQ(mbs_wcsicmp("abc", "ABD") < 0, true);
    // Conversion in place works because ö and ä take two bytes in UTF-8 in either case, so the
    // length stays the same.
    char s[] = "Ölkännchen";
    EXPECT_STREQ(strupr(s), "ÖLKÄNNCHEN");
    EXPECT_STREQ(mbs_wcstolwr(s), "ölkännchen");
    EXPECT_EQ(IsDBCSString("plain"), 0);
    EXPECT_EQ(IsDBCSString("née"), 1);
    EXPECT_EQ(IsDBCSString(""), 0);
    char hay[] = "a→b→c";
    // The search returns the last match, and the result begins with the separator itself.
    EXPECT_STREQ(FindLastWstringInMbString(hay, L"→"), "→c");
    EXPECT_EQ(FindLastWstringInMbString(hay, L"x"), nullptr);
}

// A buffer sized by display width cuts multibyte text and can lose the
// terminator; the copy must hold every byte.
TEST_F(Utf8, MultibyteCopiesHoldEveryByte)
{
    const wchar_t *w = L"日本語テキスト – ümlaut";
    unsigned short size = 0;
    char *mb = GetMbString(w, 3, &size);
    std::string expect = "日本語テキスト – ümlaut";
    EXPECT_EQ(std::string(mb), expect);
    // The text has 16 wide characters but 33 bytes in UTF-8. With the terminator and the 3 extra
    // bytes asked for, the size is 33 + 1 + 3 = 37.
    EXPECT_EQ(size, expect.size() + 1 + 3);
    delete[] mb;

    unsigned short room = 0;
    wchar_t *back = GetWcsString2(expect.c_str(), &room);
    EXPECT_EQ(std::wstring(back), std::wstring(w));
    // Room is reckoned from the bytes of the source, 33 + 4 = 37, which is ample for its 16 wide
    // characters.
    EXPECT_EQ(room, expect.size() + 4);
    delete[] back;
    EXPECT_EQ(GetMbString(nullptr), nullptr);
}

} // namespace
