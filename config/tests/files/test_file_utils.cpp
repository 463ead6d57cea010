// File utilities against a real temporary tree: results, reports, and the effect on disk.
#include "cellconf/file_utils.h"
#include "foundation_fixture.h"

#include <clocale>
#include <csignal>
#include <sys/resource.h>

namespace {

// Runs the file utilities on a fresh directory tree for each test and checks the returned number,
// the reported text and what is left on disk. Reports pile up from SetUp on, so a test calls
// ClearReports before it asserts silence or looks for a later message. Steps that must fail for
// lack of permission go through AsOrdinaryUser, because root is not held back by mode bits. The
// two helpers here use lstat, so they describe a link itself and not what it points to.
mode_t ModeOf(const std::string &path)
{
    struct stat st;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A
    // path that cannot be examined gives 0, the same as a file with mode 0000.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A dangling link counts as existing. With stat, the check that EraseFile removed such a link
// would pass even if the link were still there.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class FileUtils : public FoundationTest {
  protected:
    // The colon keeps a code from matching as the front part of a longer one. Reports() takes out
    // line ends, so a code wrapped on the screen is still found.
    bool HasCode(const char *code) { return Reports().find(std::string(code) + ":") != std::string::npos; }
};

TEST_F(FileUtils, KindAndExistence)
{
    Write("file", "x");
    mkdir(Path("dir").c_str(), 0755);
    symlink(Path("file").c_str(), Path("link").c_str());
    symlink(Path("gone").c_str(), Path("dangling").c_str());

    EXPECT_EQ(IsSymbolic(Path("link").c_str()), 1);
    EXPECT_EQ(IsSymbolic(Path("file").c_str()), 0);
    EXPECT_EQ(IsSymbolic(nullptr), 0);

    struct stat st;
    EXPECT_EQ(PerformStat(Path("file").c_str(), &st, 1), 0u);
    EXPECT_EQ(st.st_size, 1);
    // The 99 is planted so that a size of 0 after the next call proves the structure was filled
    // in, not left over.
    st.st_size = 99;
    EXPECT_EQ(PerformStat(Path("dangling").c_str(), &st, 1), 0u);
    EXPECT_EQ(st.st_size, 0); // zero-filled for a dangling link
    // A dangling link gives 0 and a missing name gives 3: what counts is whether the name itself
    // exists. An empty name is treated as missing.
    EXPECT_EQ(PerformStat(Path("missing").c_str(), &st, 1), 3u);
    EXPECT_EQ(PerformStat("", &st, 1), 3u);

    EXPECT_EQ(CheckForDirectory(Path("dir").c_str(), 0, 3), 0u);
    // With 1 as the second argument the last part of the path need not exist: dir/new is absent,
    // but its parent dir is a directory, so the result is 0.
    EXPECT_EQ(CheckForDirectory(Path("dir/new").c_str(), 1, 3), 0u); // parent checked
    EXPECT_EQ(CheckForDirectory("nodir", 1, 3), 0u);                 // no parent to check
    EXPECT_EQ(CheckForDirectory(nullptr, 0, 3), 114u);
    EXPECT_EQ(IsDirectory(Path("file").c_str(), 0), 0);
    // Covers every call since the start of the test, so the 114 for a null path must also come
    // without a report, although its last argument is 3.
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(CheckForDirectory("/x", 1, 3), 114u); // the empty name before the only "/"
    EXPECT_TRUE(Reported(114, ""));
    ClearReports();
    EXPECT_EQ(CheckForDirectory(Path("missing/x").c_str(), 1, 0), 114u);
    EXPECT_EQ(Reports(), "") << "bits 0 report nothing";

    EXPECT_EQ(CheckForFile(Path("dangling").c_str(), nullptr), 1);
    EXPECT_EQ(CheckForFile(Path("missing").c_str(), nullptr), 0);
    mkdir(Path("dir/sub.d").c_str(), 0755);
    EXPECT_EQ(CheckForFile2(Path("dir").c_str(), "*.d", 0), 0) << "only a directory matches";
    EXPECT_EQ(CheckForFile2(Path("dir").c_str(), "*.d", 1), 1);
    EXPECT_EQ(CheckForFile2(dir_.c_str(), "fi*", 0), 1);
    EXPECT_EQ(CheckForFile2(Path("missing").c_str(), "*", 1), 0);
}

TEST_F(FileUtils, NamesAndPatterns)
{
    // The tables below hold two-byte UTF-8 characters, and a UTF-8 character type makes the C
    // library's multibyte conversions read such a pair as one character.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A slash that ends the path belongs to the name, so "a/b/" gives "b/", but a path of slashes
    // alone gives an empty name. The last literals are split because a hex escape takes in every
    // hex digit that follows: in "\xb1ame" the a would become part of the escape.
    struct {
        const char *path, *name;
    } names[] = {
        {"a/b", "b"},
        {"a/b/", "b/"},
        {"abc", "abc"},
        {"/", ""},
        {"///", ""},
        {"/etc", "etc"},
        {"d\xc3\xadr/\xc3\xb1"
         "ame",
         "\xc3\xb1"
         "ame"},
    };
    for (auto &c : names)
        EXPECT_STREQ(GetFilename(c.path), c.name) << c.path;
    EXPECT_EQ(GetFilename(static_cast<const char *>(nullptr)), nullptr);
    EXPECT_STREQ(wGetFilename(L"x/y/"), L"y/");

    // A star in front asks for a suffix, one at the end for a prefix, and one at both ends for
    // text anywhere, so "a.log.b" matches "*.log*". An empty name matches nothing, not even "*".
    struct {
        const char *name, *pattern;
        int match;
    } patterns[] = {
        {"cellconf.log", "*.log", 1},
        {"cellconf.log.old", "*.log", 0},
        {"cellconf.log", "cell*", 1},
        {"xcell", "cell*", 0},
        {"a.log.b", "*.log*", 1},
        {"anything", "*", 1},
        {"", "*", 0},
        {"\xc3\xb1"
         "a",
         "\xc3\xb1*", 1},
    };
    for (auto &c : patterns)
        EXPECT_EQ(PatternMatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;

    for (const char *ok : {"*", "x*", "*x", "*x*"})
        EXPECT_EQ(CheckForValidWildCardString("T", ok), 1) << ok;
    EXPECT_EQ(Reports(), "");
    // Each of these breaks the rule in its own way: no star at all, a star inside the text, or two
    // stars together. The first argument, "T", comes back in report 1600 to tell which caller
    // passed the pattern.
    for (const char *bad : {"x", "a*b", "*a*b", "**x*", "x**"}) {
        EXPECT_EQ(CheckForValidWildCardString("T", bad), 0) << bad;
        EXPECT_TRUE(Reported(1600, bad, "T")) << bad;
    }

    char *real = GetRealPath((dir_ + "/./etc/..").c_str());
    // The expected value comes from realpath and not from dir_ itself, since the temporary root
    // may be reached through a link. The two results are released differently: GetRealPath's with
    // delete[], realpath's with free.
    char *expected = realpath(dir_.c_str(), nullptr);
    EXPECT_STREQ(real, expected);
    delete[] real;
    free(expected);
    symlink(Path("file").c_str(), Path("link").c_str());
    Write("file", "x");
    EXPECT_EQ(MatchPaths(Path("link").c_str(), Path("file").c_str()), 1);
    EXPECT_EQ(MatchPaths(Path("file").c_str(), Path("etc").c_str()), 0);
    // Equal text is not enough for a match: a path that does not exist does not even match itself.
    EXPECT_EQ(MatchPaths(Path("missing").c_str(), Path("missing").c_str()), 0);
}

TEST_F(FileUtils, CreateDirectory)
{
    EXPECT_EQ(CreateDirectory(Path("new").c_str(), 1), 0);
    EXPECT_EQ(ModeOf(Path("new")), 0755u);
    EXPECT_TRUE(Reported(109, Path("new").c_str()));
    ClearReports();

    EXPECT_EQ(CreateDirectory(Path("new").c_str(), 1), 0);
    EXPECT_EQ(Reports(), "") << "an existing directory is success without a word";

    Write("plain", "x");
    // A plain file in the way gives -1 and two reports for the same path, 108 and 117. With a
    // missing parent, below, the result is 114, and the second report names the parent "no"
    // instead of the full path.
    EXPECT_EQ(CreateDirectory(Path("plain").c_str(), 0), -1);
    EXPECT_TRUE(Reported(108, Path("plain").c_str()));
    EXPECT_TRUE(Reported(117, Path("plain").c_str()));
    ClearReports();

    EXPECT_EQ(CreateDirectory(Path("no/such").c_str(), 0), 114);
    EXPECT_TRUE(Reported(108, Path("no/such").c_str()));
    EXPECT_TRUE(Reported(114, Path("no").c_str()));
    EXPECT_EQ(CreateDirectory("", 1), 108);
}

TEST_F(FileUtils, CopyFile)
{
    Write("src", "new content\n", 0640);
    Write("dst", "old and longer content\n", 0600);
    EXPECT_EQ(CopyFile(Path("src").c_str(), Path("dst").c_str(), 1), 0u);
    // The old content has 23 bytes and the new 12, so writing over it without cutting the file
    // would leave an 11-byte tail and fail here.
    EXPECT_EQ(Read(Path("dst")), "new content\n");
    EXPECT_EQ(ModeOf(Path("dst")), 0640u) << "the copy takes the source's mode";
    EXPECT_TRUE(Reported(72, Path("src").c_str(), Path("dst").c_str()));
    ClearReports();

    // a link at the destination is replaced, its target left alone
    Write("victim", "keep", 0600);
    symlink(Path("victim").c_str(), Path("lnk").c_str());
    EXPECT_EQ(CopyFile2(Path("src").c_str(), Path("lnk").c_str(), 0, 0), 0u);
    EXPECT_EQ(Read(Path("victim")), "keep");
    // The source has mode 0640 and the victim 0600, so a mode change that went through the link
    // would show here.
    EXPECT_EQ(ModeOf(Path("victim")), 0600u);
    EXPECT_EQ(IsSymbolic(Path("lnk").c_str()), 0);

    EXPECT_EQ(CopyFile2(Path("missing").c_str(), Path("d2").c_str(), 0, 0), 73u);
    EXPECT_EQ(CopyFile2(Path("src").c_str(), Path("nodir/d").c_str(), 0, 0), 114u);
    EXPECT_EQ(Reports(), "") << "bits 0: numbers without reports";
    // The same failure as above, now with 32 in the last argument: the number stays 73, but the
    // report appears.
    EXPECT_EQ(CopyFile2(Path("missing").c_str(), Path("d2").c_str(), 0, 32), 73u);
    EXPECT_TRUE(Reported(73, Path("missing").c_str(), Path("d2").c_str()));
    EXPECT_EQ(CopyFile2("", Path("d2").c_str(), 0, 32), 3u);

    // unreadable source and unwritable directory, as an ordinary user
    Write("secret", "s", 0600);
    mkdir(Path("ro").c_str(), 0555);
    // Others may now read src, so the copy into ro can fail only because of the directory. In the
    // same way tmp is open to everybody, which leaves the unreadable source as the only reason for
    // 115.
    chmod(Path("src").c_str(), 0644);
    std::string secret = Path("secret"), ro = Path("ro/d"), dst = Path("tmp/x");
    EXPECT_EQ(AsOrdinaryUser([&] { return (int)CopyFile2(secret.c_str(), dst.c_str(), 0, 32); }), 115);
    EXPECT_EQ(AsOrdinaryUser([&] { return (int)CopyFile2(Path("src").c_str(), ro.c_str(), 0, 32); }), 104);
    // The copy may have run in a child process. Its report is still seen here because parent and
    // child share the log file, which SetUp makes writable for all.
    EXPECT_TRUE(Reported(104, ro.c_str()));
    EXPECT_FALSE(Exists(ro));
}

TEST_F(FileUtils, PerformLink)
{
    Write("src", "x");
    mkdir(Path("into").c_str(), 0755);
    // The third argument chooses a symbolic link (1) or a hard link (0), and the fourth lets an
    // existing file be replaced. As the target is a directory, the link takes the source's name
    // inside it.
    EXPECT_EQ(PerformLink(Path("src").c_str(), Path("into").c_str(), 1, 0, 1), 0u);
    EXPECT_EQ(IsSymbolic(Path("into/src").c_str()), 1) << "made inside the directory";
    EXPECT_TRUE(Reported(7, Path("into/src").c_str(), Path("src").c_str()));
    ClearReports();

    EXPECT_EQ(PerformLink(Path("src").c_str(), Path("into/src").c_str(), 1, 0, 1), 0u);
    EXPECT_EQ(Reports(), "") << "a link that already points to the source";

    EXPECT_EQ(PerformLink(Path("src").c_str(), Path("hard").c_str(), 0, 0, 0), 0u);
    struct stat a, b;
    stat(Path("src").c_str(), &a);
    stat(Path("hard").c_str(), &b);
    // Equal inode numbers show a second name for the same file; a copy would have its own.
    EXPECT_EQ(a.st_ino, b.st_ino);

    Write("other", "y");
    EXPECT_EQ(PerformLink(Path("src").c_str(), Path("other").c_str(), 1, 0, 0), 117u);
    EXPECT_TRUE(Reported(79, ("ln -s " + Path("src") + " " + Path("other")).c_str()));
    EXPECT_TRUE(Reported(6, Path("other").c_str(), Path("src").c_str()));
    EXPECT_EQ(PerformLink(Path("src").c_str(), Path("other").c_str(), 1, 1, 0), 0u) << "force replaces";
    EXPECT_EQ(IsSymbolic(Path("other").c_str()), 1);

    symlink("elsewhere", Path("oldlink").c_str());
    // Without force a link to some other place is refused with 119, while a plain file in the way
    // gives 117. The old link points to nothing, so its target need not exist for this.
    EXPECT_EQ(PerformLink(Path("src").c_str(), Path("oldlink").c_str(), 1, 0, 0), 119u);
    EXPECT_EQ(PerformLink(Path("missing").c_str(), Path("h2").c_str(), 0, 0, 0), 3u);
    EXPECT_EQ(PerformLink(Path("into").c_str(), Path("h3").c_str(), 0, 0, 0), 116u);
    EXPECT_TRUE(Reported(116, Path("into").c_str()));
    EXPECT_EQ(PerformLink("", "x", 1, 0, 0), 6u);
}

TEST_F(FileUtils, RenameFile)
{
    mkdir(Path("a").c_str(), 0755);
    mkdir(Path("b").c_str(), 0755);
    Write("a/f", "moved");
    Write("b/g", "replaced");
    EXPECT_EQ(RenameFile(Path("a/f").c_str(), Path("b/g").c_str(), 1, 1), 0u);
    EXPECT_EQ(Read(Path("b/g")), "moved");
    EXPECT_FALSE(Exists(Path("a/f")));
    EXPECT_TRUE(Reported(105, Path("a/f").c_str(), Path("b/g").c_str()));

    // A file cannot take the place of a directory, even an empty one as "a" is by now. The main
    // report names both paths and the second one only the directory.
    EXPECT_EQ(RenameFile(Path("b/g").c_str(), Path("a").c_str(), 0, 1), 106u);
    EXPECT_TRUE(Reported(106, Path("b/g").c_str(), Path("a").c_str()));
    EXPECT_TRUE(Reported(120, Path("a").c_str()));
    EXPECT_EQ(RenameFile(Path("nothing").c_str(), Path("x").c_str(), 0, 1), 3u);
    EXPECT_TRUE(Reported(3, Path("nothing").c_str()));
    EXPECT_EQ(RenameFile(nullptr, "x", 1, 1), 3u);

    // a rename that fails keeps the file it would have replaced
    Write("keep", "old");
    mkdir(Path("locked").c_str(), 0755);
    Write("locked/f", "new");
    // Renaming takes a name out of its directory, which needs write permission there. The mode is
    // set after the file has been written, so that the setup itself is not stopped by it.
    chmod(Path("locked").c_str(), 0555);
    std::string from = Path("locked/f"), to = Path("keep");
    EXPECT_EQ(AsOrdinaryUser([&] { return (int)RenameFile(from.c_str(), to.c_str(), 0, 1); }), 106);
    EXPECT_EQ(Read(to), "old");
}

TEST_F(FileUtils, WriteFileReplacesWhole)
{
    // The last argument, 11, is the number of the report expected for a successful write; a failed
    // one is expected under 104.
    EXPECT_EQ(WriteFile(Path("etc/new.dat").c_str(), "a=1\n", 3, 11), 0u);
    EXPECT_EQ(Read(Path("etc/new.dat")), "a=1\n");
    EXPECT_EQ(ModeOf(Path("etc/new.dat")), 0644u) << "new configuration files are not world-writable";
    EXPECT_TRUE(Reported(11, Path("etc/new.dat").c_str()));

    Write("etc/kept", "old", 0600);
    EXPECT_EQ(WriteFile(Path("etc/kept").c_str(), "new", 0, 11), 0u);
    EXPECT_EQ(Read(Path("etc/kept")), "new");
    EXPECT_EQ(ModeOf(Path("etc/kept")), 0600u) << "an existing file keeps its mode";

    // a link at the name: the file takes its place, the link's target is untouched
    Write("victim", "untouched", 0600);
    symlink(Path("victim").c_str(), Path("etc/linked").c_str());
    EXPECT_EQ(WriteFile(Path("etc/linked").c_str(), "data", 0, 11), 0u);
    EXPECT_EQ(Read(Path("victim")), "untouched");
    EXPECT_EQ(ModeOf(Path("victim")), 0600u);
    EXPECT_EQ(Read(Path("etc/linked")), "data");

    // Empty content is a success that creates no file.
    EXPECT_EQ(WriteFile(Path("etc/empty").c_str(), "", 3, 11), 0u);
    EXPECT_FALSE(Exists(Path("etc/empty")));

    // an unwritable directory, as an ordinary user
    std::string locked = Path("etc/locked.dat");
    EXPECT_EQ(AsOrdinaryUser([&] { return (int)WriteFile(locked.c_str(), "x", 0, 11); }), 104);
    EXPECT_TRUE(Reported(104, locked.c_str()));
    EXPECT_TRUE(HasCode("0x11315066")); // the failing call
}

TEST_F(FileUtils, WriteFileReportsAShortWrite)
{
    Write("etc/cfg", "original content\n");
    std::string path = Path("etc/cfg");
    std::string big(256 * 1024, 'x');
    // The child keeps the ignored signal and the lowered limit away from the other tests; an
    // ordinary process could not raise the hard limit again.
    int rc = InChild([&] {
        // the file size limit cuts the write short
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 65536 bytes for 262144 bytes of content, so writing stops a quarter of the
        // way through. SIGXFSZ would by default end the process; ignored, it lets the write fail
        // with an error that WriteFile can report.
        struct rlimit lim = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        return (int)WriteFile(path.c_str(), big.c_str(), 0, 11);
    });
    EXPECT_EQ(rc, 104);
    EXPECT_EQ(Read(path), "original content\n") << "a failed write leaves the old file whole";
    EXPECT_TRUE(Reported(104, path.c_str()));
    EXPECT_EQ(CheckForFile2(Path("etc").c_str(), ".cfg*", 0), 0) << "no temporary file left behind";
}

TEST_F(FileUtils, BackupAndWriteFile)
{
    Write("etc/conf", "v1", 0640);
    EXPECT_EQ(BackupAndWriteFile("v2", Path("etc/conf").c_str(), Path("etc/conf.bak").c_str(), 0, 0, 0), 0u);
    EXPECT_EQ(Read(Path("etc/conf")), "v2");
    EXPECT_EQ(Read(Path("etc/conf.bak")), "v1");
    EXPECT_EQ(ModeOf(Path("etc/conf")), 0640u);
    // With no original there is nothing to back up, and the result is 73, as for CopyFile2 with a
    // missing source.
    EXPECT_EQ(BackupAndWriteFile("v3", Path("etc/none").c_str(), Path("etc/none.bak").c_str(), 0, 0, 0), 73u);
    EXPECT_EQ(BackupAndWriteFile("v3", Path("etc/conf").c_str(), "", 0, 0, 0), 3u);
}

TEST_F(FileUtils, ReadLine)
{
    Write("lines", "first\n\nlast without end");
    FILE *f = std::fopen(Path("lines").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // An empty line comes back as an empty string, and text without a final line end still counts
    // as a line. Null is therefore a clear sign of the end of the file.
    const char *want[] = {"first", "", "last without end"};
    for (const char *w : want) {
        char *line = readLine(f);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, w);
        delete[] line;
    }
    EXPECT_EQ(readLine(f), nullptr);
    std::fclose(f);

    // a line's buffer holds the whole file and two bytes more: callers append to it
    f = std::fopen(Path("lines").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char *line = readLine(f);
    ASSERT_NE(line, nullptr);
    size_t file_size = std::strlen("first\n\nlast without end");
    // The file has 23 bytes, so the buffer must hold 25. The fill takes indexes 0 to 23 and the
    // terminator goes to index 24, the last one allowed.
    std::memset(line, 'x', file_size + 1);
    line[file_size + 1] = '\0';
    EXPECT_EQ(std::strlen(line), file_size + 1);
    delete[] line;
    std::fclose(f);
}

TEST_F(FileUtils, EraseFile)
{
    EXPECT_EQ(EraseFile(Path("missing").c_str(), 1, 3), 0);
    EXPECT_EQ(Reports(), "");
    symlink(Path("gone").c_str(), Path("dangling").c_str());
    EXPECT_EQ(EraseFile(Path("dangling").c_str(), 1, 3), 0);
    EXPECT_FALSE(Exists(Path("dangling")));
    EXPECT_TRUE(Reported(94, Path("dangling").c_str()));

    // erasing a link with chmod first never touches the link's target
    Write("target", "t", 0600);
    symlink(Path("target").c_str(), Path("link").c_str());
    EXPECT_EQ(EraseFile(Path("link").c_str(), 1, 0), 0);
    EXPECT_FALSE(Exists(Path("link")));
    EXPECT_EQ(ModeOf(Path("target")), 0600u);

    // a hard-linked file keeps its mode through the other name
    Write("shared", "s", 0600);
    link(Path("shared").c_str(), Path("alias").c_str());
    // Both names share one inode, so a mode change made through alias would remain visible on
    // shared after alias is gone.
    EXPECT_EQ(EraseFile(Path("alias").c_str(), 1, 0), 0);
    EXPECT_EQ(ModeOf(Path("shared")), 0600u);

    // a file the user cannot remove stays, with its mode
    mkdir(Path("locked").c_str(), 0755);
    Write("locked/f", "x", 0600);
    std::string f = Path("locked/f");
    // A child's result is cut to eight bits, which would turn -1 into 255, the value InChild also
    // gives when it cannot change user. Mapping -1 to 1 keeps the two apart.
    EXPECT_EQ(AsOrdinaryUser([&] { return EraseFile(f.c_str(), 1, 0) == -1 ? 1 : 0; }), 1);
    EXPECT_TRUE(Exists(f));
    EXPECT_EQ(ModeOf(f), 0600u);
    EXPECT_TRUE(Reported(1436, f.c_str()));
}

TEST_F(FileUtils, EraseFilesByPatternAndRecursively)
{
    mkdir(Path("d").c_str(), 0755);
    for (const char *n : {"d/a.log", "d/b.log", "d/c.txt", "d/a.log.old"})
        Write(n, "x");
    EXPECT_EQ(EraseFiles(Path("d").c_str(), "*.log", 1, 0, 0), 0u);
    EXPECT_FALSE(Exists(Path("d/a.log")));
    EXPECT_FALSE(Exists(Path("d/b.log")));
    EXPECT_TRUE(Exists(Path("d/c.txt")));
    EXPECT_TRUE(Exists(Path("d/a.log.old")));

    EXPECT_EQ(EraseFiles(Path("d").c_str(), "log", 1, 0, 0), 1600u);
    EXPECT_TRUE(Reported(1600, "log", "EraseFiles"));
    EXPECT_EQ(EraseFiles("", "*", 1, 0, 0), 3u);
    // A directory that does not exist holds nothing to erase, so this is success, while an empty
    // directory name is an error.
    EXPECT_EQ(EraseFiles(Path("none").c_str(), "*", 1, 0, 0), 0u);

    // recursive erase; a link to a directory outside goes, the directory stays whole
    mkdir(Path("outside").c_str(), 0755);
    Write("outside/precious", "p");
    mkdir(Path("d/sub").c_str(), 0755);
    mkdir(Path("d/sub/deeper").c_str(), 0755);
    Write("d/sub/deeper/f", "x");
    symlink(Path("outside").c_str(), Path("d/sub/out").c_str());
    // This call still removes the plain files; the subdirectory it leaves behind does not count as
    // a failure.
    EXPECT_EQ(EraseFiles(Path("d").c_str(), "*", 1, 0, 0), 0u);
    EXPECT_TRUE(Exists(Path("d/sub/deeper/f"))) << "no recursion unless asked";
    EXPECT_EQ(EraseFiles(Path("d").c_str(), "*", 1, 1, 0), 0u);
    EXPECT_FALSE(Exists(Path("d/sub")));
    EXPECT_TRUE(Exists(Path("d")));
    EXPECT_EQ(Read(Path("outside/precious")), "p");

    EXPECT_EQ(EraseAllFilesInDir(Path("outside").c_str(), 0), 0u);
    EXPECT_FALSE(Exists(Path("outside/precious")));

    // what cannot go is reported and counted; the rest still goes
    mkdir(Path("mixed").c_str(), 0755);
    mkdir(Path("mixed/locked").c_str(), 0755);
    Write("mixed/locked/f", "x");
    chmod(Path("mixed").c_str(), 0777);
    Write("mixed/free", "x", 0666);
    std::string mixed = Path("mixed");
    // The open mode of mixed lets the user remove free, but locked does not let go of its file.
    // The count is 1 although both f and the directory around it stay.
    EXPECT_EQ(AsOrdinaryUser([&] { return (int)EraseFiles(mixed.c_str(), "*", 1, 1, 0); }), 1);
    EXPECT_TRUE(Exists(Path("mixed/locked/f")));
    EXPECT_FALSE(Exists(Path("mixed/free")));
}

TEST_F(FileUtils, RemoveDirectoryAndPermissions)
{
    mkdir(Path("full").c_str(), 0755);
    Write("full/f", "x");
    EXPECT_EQ(RemoveDirectory(Path("full").c_str(), 1, 0), -1);
    EXPECT_TRUE(Reported(112, Path("full").c_str()));
    EXPECT_EQ(ModeOf(Path("full")), 0755u) << "a failed removal leaves the mode as it was";
    ClearReports();
    // The extra 0 at the end turns off the report that the call above made when that argument was
    // left out.
    EXPECT_EQ(RemoveDirectory(Path("full").c_str(), 1, 0, 0), -1);
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(RemoveDirectory(Path("missing").c_str(), 1, 1), 0);
    mkdir(Path("empty").c_str(), 0755);
    EXPECT_EQ(RemoveDirectory(Path("empty").c_str(), 1, 1), 0);
    EXPECT_TRUE(Reported(111, Path("empty").c_str()));

    Write("f", "x", 0600);
    EXPECT_EQ(ChangeFilePermissions(Path("f").c_str(), 0644, 1), 0u);
    EXPECT_EQ(ModeOf(Path("f")), 0644u);
    EXPECT_EQ(ChangeFilePermissions(Path("missing").c_str(), 0644, 1), 3u);
    symlink(Path("f").c_str(), Path("lnk").c_str());
    EXPECT_EQ(ChangeFilePermissions(Path("lnk").c_str(), 0666, 1), 113u);
    // chmod follows links, so without the refusal the mode of f would now be 0666.
    EXPECT_EQ(ModeOf(Path("f")), 0644u) << "never through a link";
    EXPECT_TRUE(HasCode("0x11315072"));
}

TEST_F(FileUtils, LinkFilesIsLastInFirstOut)
{
    // A directory and a name are joined with a slash. A null first argument adds nothing, even
    // with a name beside it, so five calls leave three entries.
    LinkFiles list;
    list.AddPath("/a", "one");
    list.AddPath("/b/two");
    list.AddPath(nullptr);
    list.AddPath(nullptr, "x");
    list.AddPath("/c/three");
    const char *want[] = {"/c/three", "/b/two", "/a/one"};
    for (const char *w : want) {
        char *p = list.GetPath();
        EXPECT_STREQ(p, w);
        // Each path taken from the list belongs to the caller, who releases it with delete[]; an
        // empty list gives null.
        delete[] p;
    }
    EXPECT_EQ(list.GetPath(), nullptr);
    // Nothing is asserted after this line: it makes the destructor run on a list that still holds
    // an entry.
    list.AddPath("/left/for/the/destructor");
}

} // namespace
