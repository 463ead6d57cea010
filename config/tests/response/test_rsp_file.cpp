// The response-file reader and writer: line syntax, the stack of open files,
// indentation, marks, and input that is not a well-formed text file.
#include <clocale>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rsp_test_support.h"

namespace {

using rsptest::RspTest;

TEST(RspLine, SplitsKeywordAndValue)
{
    // Blanks, one "=" or both separate keyword and value. Only the first "=" counts, so "  key = a
    // = b" gives "a = b"; blanks inside a value stay and those at its end go. "#" starts a comment
    // only as the first character that is not blank, so "key # text" has the value "# text".
    struct Case {
        const char *raw;
        int comment;
        const char *keyword;
        const char *value;
    } cases[] = {
        {"key=value", 0, "key", "value"},
        {"key = value", 0, "key", "value"},
        {"key value", 0, "key", "value"},
        {"key\t=\tvalue  ", 0, "key", "value"},
        {"  key = a = b", 0, "key", "a = b"},
        {"key = two  spaces\t \t", 0, "key", "two  spaces"},
        {"key # text", 0, "key", "# text"},
        {"name = (", 0, "name", "("},
        {"name=(", 0, "name", "("},
        {")", 0, ")", ""},
        {"keyword", 0, "keyword", ""},
        {"=", 0, "", ""},
        {"  # a comment", 1, nullptr, nullptr},
        {"#word", 1, nullptr, nullptr},
        {"* a word", 1, nullptr, nullptr},
        {" \t ", 1, nullptr, nullptr},
        {"", 1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        CResponseFileLine line;
        line.rawData(c.raw);
        EXPECT_EQ(line.isCommentorBlank(), c.comment);
        // Comments and blank lines are not parsed, and their null expectations must not reach the
        // string comparisons.
        if (c.comment)
            continue;
        line.parse();
        EXPECT_STREQ(line.keyword, c.keyword);
        EXPECT_STREQ(line.valueText, c.value);
    }
}

TEST_F(RspTest, ReadsLinesWholeAndTellsTheEnd)
{
    CResponseFile file;
    CResponseFileLine line;
    ASSERT_EQ(file.open(put("empty", "").c_str(), "r"), 0);
    EXPECT_EQ(file.endOfFile(), 1) << "an empty file is at its end before the first read";
    EXPECT_EQ(file.close(), 0);

    std::string longLine(100000, 'x');
    ASSERT_EQ(file.open(put("f", "a = 1\r\n" + longLine + "\nlast = no newline").c_str(), "r"), 0);
    // The parts are 7 bytes for the first line with its CR and LF, 100001 for the long one with
    // LF, and 17 for the last, which has no line end. The final 1 shows that the reported length
    // is one more than the bytes in the file.
    EXPECT_EQ(file.currentFileLength(), static_cast<int>(7 + 100001 + 17 + 1));
    ASSERT_EQ(file.readLine(&line), 0);
    EXPECT_STREQ(line.rawLine, "a = 1") << "a CR before the line end belongs to the line end";
    ASSERT_EQ(file.readLine(&line), 0);
    EXPECT_EQ(std::string(line.rawLine), longLine);
    ASSERT_EQ(file.readLine(&line), 0);
    EXPECT_STREQ(line.rawLine, "last = no newline");
    EXPECT_EQ(file.readLine(&line), 1);
    EXPECT_STREQ(line.rawLine, "last = no newline") << "a failed read leaves the line alone";
    EXPECT_EQ(file.endOfFile(), 1);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.close(), 0) << "closing with no file open";
}

TEST_F(RspTest, MarksNestLastInFirstOut)
{
    CResponseFile file;
    CResponseFileLine line;
    ASSERT_EQ(file.open(put("f", "one\ntwo\nthree\nfour\n").c_str(), "r"), 0);
    file.readLine(&line);
    file.setMark(); // before "two"
    file.readLine(&line);
    file.setMark(); // before "three"
    file.readLine(&line);
    // Reads on to "four", so the first jump goes back over two lines from the end of the text.
    file.readLine(&line);
    // A jump uses up the latest mark: this one returns to before "three", and the next to before
    // "two".
    file.gotoMark();
    file.readLine(&line);
    EXPECT_STREQ(line.rawLine, "three");
    file.gotoMark();
    file.readLine(&line);
    EXPECT_STREQ(line.rawLine, "two");
    file.close();
}

TEST_F(RspTest, IndentsWithinBoundsAndWritesOwnerOnlyFiles)
{
    CResponseFile file;
    std::string out = path("out");
    ASSERT_EQ(file.open(out.c_str(), "w"), 0);
    // The writer strips the text's own leading blanks and puts the current indentation in front,
    // so "   text" comes out with four blanks, and an empty text as four blanks and a line end.
    file.indent(4);
    file.write("   text");
    file.write("");
    file.indent(-4);
    file.indent(-4); // below 0: stays at 0
    file.write("\tzero");
    file.indent(2);
    // A step that would end below 0 is dropped whole instead of being cut to 0, so "two" still
    // gets two blanks.
    file.indent(-4); // would be -2: stays at 2
    file.write("two");
    file.indent(-2);
    // From 0, the first 32 steps reach 128 and the other 8 change nothing.
    for (int i = 0; i < 40; ++i)
        file.indent(4); // stops at 128
    file.write("deep");
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(slurp(out), "    text\n    \nzero\n  two\n" + std::string(128, ' ') + "deep\n");
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // Under the common umask of 022 a file created in the ordinary way would be 0644, so the
    // writer must ask for the narrower mode itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RspTest, RefusesAFileAlreadyOpenInTheStack)
{
    CResponseFile file;
    std::string a = put("a", "x\n");
    put("b", "y\n");
    // Working inside the directory allows the short names "a" and "./a", which reach the same file
    // by different spellings.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(file.open("a", "r"), 0);
    ASSERT_EQ(file.open("b", "r"), 0);
    EXPECT_EQ(file.open("a", "r"), 1) << "the outermost file of the chain";
    EXPECT_EQ(file.open("b", "r"), 1);
    EXPECT_EQ(logged("attempting to include itself"), 2);
    EXPECT_EQ(file.open("./a", "r"), 0) << "another form of the path is another name";
    EXPECT_STREQ(file.currentFileName(), "./a");
    EXPECT_EQ(file.isFileAlreadyOpened("A"), 0) << "names compare with case";
    // Closing takes one file off the stack at a time; three are open here, as the refused opens
    // added none.
    while (file.currentFile() != nullptr)
        file.close();
    ASSERT_EQ(chdir("/"), 0);
}

// Input that is not a regular text file ends with a message and never blocks.
TEST_F(RspTest, BadInputEndsWithAMessage)
{
    std::string fifo = path("fifo");
    // A FIFO without a writer would hold up a plain open for reading, so the test would hang here
    // if the open waited.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {dir, fifo, std::string("/dev/zero"), path("missing")}) {
        SCOPED_TRACE(name);
        CResponseFile file;
        EXPECT_EQ(file.open(name.c_str(), "r"), 1);
        // A failed open must leave nothing on the stack, or a later close would act on a file that
        // was never opened.
        EXPECT_EQ(file.currentFile(), nullptr);
        EXPECT_EQ(logged("attempting to open the file, " + name + "."), 1);
    }

    // The text with the NUL is built with an explicit length of 18, because a C string would end
    // at that byte. In both cases only "a = 1" is read: the bad line ends the reading and "c = 3"
    // is not reached.
    struct Case {
        const char *what;
        std::string text;
        int lines; // lines read before the file ends
    } cases[] = {
        {"NUL byte", std::string("a = 1\nb = \0x\nc = 3\n", 18), 1},
        {"line over the limit", "a = 1\n" + std::string(kRspMaxLineBytes + 1, 'y') + "\nc = 3\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = put(c.what, c.text);
        CResponseFile file;
        CResponseFileLine line;
        ASSERT_EQ(file.open(f.c_str(), "r"), 0);
        int lines = 0;
        while (file.readLine(&line) == 0)
            ++lines;
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(file.endOfFile(), 1);
        // readLine returns 1 both at the end and on an error, so this flag is what tells the two
        // apart.
        EXPECT_EQ(file.hadReadError(), 1);
        EXPECT_EQ(file.readLine(&line), 1) << "the file stays ended";
        // One message, although readLine was called again after the failure.
        EXPECT_EQ(logged("attempting to read the file, " + f + "."), 1);
        file.close();
    }
}

TEST_F(RspTest, RefusesLinesThatAreNotTextInTheLocale)
{
    const char *saved = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because the next setlocale call may overwrite the storage it points to.
    std::string restore = saved != nullptr ? saved : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // The bytes c3 a9 are a valid UTF-8 character, while ff and fe occur in no UTF-8 text.
    std::string f = put("f", "a = caf\xc3\xa9\nb = \xff\xfe\nc = 3\n");
    CResponseFile file;
    CResponseFileLine line;
    ASSERT_EQ(file.open(f.c_str(), "r"), 0);
    ASSERT_EQ(file.readLine(&line), 0);
    EXPECT_STREQ(line.rawLine, "a = caf\xc3\xa9");
    // One call passes over the broken line and returns the one after it, unlike a NUL byte, which
    // ends the reading.
    ASSERT_EQ(file.readLine(&line), 0);
    EXPECT_STREQ(line.rawLine, "c = 3") << "the broken line is skipped";
    EXPECT_EQ(file.hadReadError(), 1) << "and fails the pass";
    EXPECT_EQ(logged("parsing the following line in the file, " + f + ":"), 1);
    EXPECT_EQ(logged("b = ??"), 1) << "shown without its broken bytes";
    file.close();
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_CTYPE, restore.c_str());
}

// A read error that persists (here the stream's descriptor turns into a
// directory) ends the section with a message instead of looping for ever.
TEST_F(RspTest, PersistentReadErrorEndsThePass)
{
    std::string f = put("f", "cell_name = x\nhost = (\n");
    CResponseFile input;
    ASSERT_EQ(input.open(f.c_str(), "r"), 0);
    int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    // The stream keeps its descriptor number, which now refers to the directory, so reads through
    // it fail again on each try.
    ASSERT_GE(dup2(dirfd, fileno(input.currentStream())), 0);
    ::close(dirfd);
    CCellValueList tree;
    // processFile takes no arguments: its input, mode and count of open sections are static
    // members, so they must be set before the call and could otherwise hold values of an earlier
    // pass.
    CResponseFileElement::theInFile = &input;
    CResponseFileElement::theMode = 0;
    CResponseFileValueList::openParens = 0;
    EXPECT_EQ(tree.processFile(), 1);
    EXPECT_EQ(logged("attempting to read the file, " + f + "."), 1);
    input.close();
}

TEST_F(RspTest, WriteErrorIsReportedOnceAndLatched)
{
    CResponseFile file;
    // On Linux /dev/full opens normally but answers writes with "no space left".
    ASSERT_EQ(file.open("/dev/full", "w"), 0);
    int failures = 0;
    // Output is buffered, so the first calls can succeed. The 2000 lines of 44 bytes come to 88000
    // bytes, enough to force a flush, and the exact number of failures is left open.
    for (int i = 0; i < 2000; ++i)
        failures += file.write("keyword=a value long enough to fill buffers");
    EXPECT_GT(failures, 0);
    EXPECT_EQ(file.hadWriteError(), 1);
    EXPECT_EQ(logged("attempting to write to the file, /dev/full."), 1);
    EXPECT_NE(file.close(), 0);
    EXPECT_EQ(logged("closing the file /dev/full."), 1);
}

} // namespace
