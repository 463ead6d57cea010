// cfg.dat and cfgarg.dat against a real temporary installation: the lines on disk,
// the values read back, the reports, and a reader racing another process's rewrites.
#include "cellconf/config_base.h"
#include "cellconf/dcepath.h"
#include "cellconf/host_queries.h"
#include "foundation_fixture.h"

#include <chrono>
#include <csignal>
#include <set>

namespace {

// Gives the permission, set-id and sticky bits, or 0 when stat fails, so a missing file can't pass
// a comparison with 0644.
mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Take(char *text)
{
    std::string out = text ? text : "<none>";
    delete[] text;
    return out;
}

class ConfigFiles : public FoundationTest {};

TEST_F(ConfigFiles, SetItemReplacesInPlaceMergesDuplicatesAndKeepsOtherLines)
{
    // A null `before` means no file, while "" means an empty one. In the second case the first
    // "secd" line takes the new value, the two later ones go, and the blank line stays.
    struct Case {
        const char *before;
        const char *key;
        int state;
        const char *after;
    } cases[] = {
        {"dced:rpc 0\n# comment\nsecd 2\n", "dced:rpc", 2, "dced:rpc 2\n# comment\nsecd 2\n"},
        {"secd 1\n\ncdsd 2\nsecd 0\nsecd 1\n", "secd", 2, "secd 2\n\ncdsd 2\n"},
        {"secd 2\nsecdx 1", "secd", 0, "secd 0\nsecdx 1\n"}, // no newline at the end
        {"secd 2\r\n", "cdsd", 1, "secd 2\r\ncdsd 1\n"},     // other lines byte for byte
        {"", "pam", 2, "pam 2\n"},
        {nullptr, "Host", -1, "Host 4294967295\n"}, // created; unsigned form
    };
    for (const Case &c : cases) {
        // Without this the null case would find the file left by the case before it.
        unlink(Path("etc/cfg.dat").c_str());
        if (c.before)
            Write("etc/cfg.dat", c.before, 0600);
        ConfigDat dat(0);
        EXPECT_EQ(dat.SetItem(c.key, c.state), 0) << c.key;
        EXPECT_EQ(Read(Path("etc/cfg.dat")), c.after) << (c.before ? c.before : "(missing)");
        // Write made the file 0600, so 0644 here shows that a rewrite sets the mode itself instead
        // of keeping the old one.
        EXPECT_EQ(ModeOf(Path("etc/cfg.dat")), 0644u);
    }
}

TEST_F(ConfigFiles, GetItemMatchesKeysAndValuesAsWritten)
{
    Write("etc/cfgarg.dat", "dced:  -b  -x\n"
                            "pwd_strengthd:acct1: \"/bin/strength\": -v -s acct1\n"
                            "cdsadv:\n"
                            "gdad: -a\r\n"
                            "secd:extra -q\n");
    ConfigArg arg(0);
    char *v = nullptr;
    // Blanks between the colon and the value are dropped, those inside the value are kept.
    ASSERT_EQ(arg.GetItem("dced", &v), 0);
    EXPECT_EQ(Take(v), "-b  -x");
    ASSERT_EQ(arg.GetItem("pwd_strengthd", &v), 0);
    EXPECT_EQ(Take(v), "acct1: \"/bin/strength\": -v -s acct1");
    // A key with nothing after its colon gives 0 and a null value, just like the absent "auditd"
    // below; callers can't tell the two apart.
    ASSERT_EQ(arg.GetItem("cdsadv", &v), 0);
    EXPECT_EQ(Take(v), "<none>");
    ASSERT_EQ(arg.GetItem("gdad", &v), 0); // the carriage return is part of the value
    EXPECT_EQ(Take(v), "-a\r");
    ASSERT_EQ(arg.GetItem("secd", &v), 0); // prefix key: rest of the word is value
    EXPECT_EQ(Take(v), "extra -q");
    ASSERT_EQ(arg.GetItem("auditd", &v), 0);
    EXPECT_EQ(Take(v), "<none>");

    Write("etc/cfg.dat", "secd 2\nsecd2 1\ncdsd -1\ndtsd 2a\ngdad\nemsd 2\r\nauditd 1\nSecd 1\n");
    ConfigDat dat(0);
    // The key must match the whole word, so "secd2 1" doesn't answer for "secd". A value that
    // isn't a plain number to the end of its line ("-1", "2a", "2\r", or none) reads as 0, like a
    // missing key.
    struct {
        const char *key;
        int state;
    } states[] = {{"secd", 2}, {"secd2", 1}, {"cdsd", 0},   {"dtsd", 0},
                  {"gdad", 0}, {"emsd", 0},  {"auditd", 1}, {"nsid", 0}};
    for (auto &s : states)
        EXPECT_EQ(dat.GetItem(s.key), s.state) << s.key;

    unlink(Path("etc/cfg.dat").c_str());
    // The object that read the states above notices that the file is gone; it doesn't answer from
    // what it read earlier.
    EXPECT_EQ(dat.GetItem("secd"), 0);
}

TEST_F(ConfigFiles, DeletingRemovesMatchesReportsThemAndErasesAnEmptiedFile)
{
    Write("etc/cfgarg.dat", "dced: -b\n# keep\ncdsd: -x\ndced: -c\n");
    struct stat before;
    stat(Path("etc/cfgarg.dat").c_str(), &before);
    ConfigArg arg(0);
    EXPECT_EQ(arg.DeleteItem("secd"), 0); // nothing matched: file untouched
    struct stat same;
    stat(Path("etc/cfgarg.dat").c_str(), &same);
    // A rewrite puts a new file in the old one's place, so an unchanged inode number shows that
    // none took place.
    EXPECT_EQ(before.st_ino, same.st_ino);

    ClearReports();
    ConfigArg list(0);
    list.SetUpdateEntryMsg(124);
    const char *keys[] = {"dced:", "cdsd:", nullptr};
    EXPECT_EQ(list.DeleteItemList(keys), 0);
    EXPECT_EQ(Read(Path("etc/cfgarg.dat")), "# keep\n");
    std::string reports = Reports();
    // Both "dced:" lines must appear in the reports: there is one for each line removed, not one
    // for each key, and it quotes the line without its newline.
    EXPECT_NE(reports.find(Msg(124, "dced: -b", Path("etc/cfgarg.dat").c_str())), std::string::npos) << reports;
    EXPECT_NE(reports.find(Msg(124, "dced: -c", Path("etc/cfgarg.dat").c_str())), std::string::npos) << reports;

    Write("etc/cfg.dat", "secd 2\n");
    ClearReports();
    const char *last[] = {"secd", nullptr};
    EXPECT_EQ(DeleteItemListFromCfgDat(last), 0);
    EXPECT_NE(access(Path("etc/cfg.dat").c_str(), F_OK), 0) << "an emptied file is erased";
    EXPECT_TRUE(Reported(94, Path("etc/cfg.dat").c_str()));
    EXPECT_EQ(DeleteItemListFromCfgDat(last), 0) << "missing file: nothing to do";
}

TEST_F(ConfigFiles, OnlyTheFirstWriteOfAnObjectIsShown)
{
    ConfigDat dat(MSG_SCREEN | MSG_LOG);
    ASSERT_EQ(dat.SetItem("secd", 1), 0);
    EXPECT_TRUE(Reported(124, Path("etc/cfg.dat").c_str()));
    // Drops the report of the first write, so the check below sees only what the second one adds.
    ClearReports();
    ASSERT_EQ(dat.SetItem("secd", 2), 0);
    EXPECT_FALSE(Reported(124, Path("etc/cfg.dat").c_str()));
    EXPECT_EQ(dat.GetItem("secd"), 2);
}

TEST_F(ConfigFiles, AFailedRewriteIsReportedAndLeavesTheFileWhole)
{
    Write("etc/cfg.dat", "secd 1\n");
    std::string dir = Path("etc");
    // Root isn't bound by mode bits, so taking the write permission away has an effect only for
    // another user.
    if (geteuid() != 0)
        chmod(dir.c_str(), 0555); // no temporary file can be made beside the file
    std::string path = Path("etc/cfg.dat");
    // The result comes back as an exit status; 104 fits into its 8 bits and can be returned as it
    // is.
    int rc = AsOrdinaryUser([] { return ConfigDat(0).SetItem("secd", 2); });
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(rc, 104);
    EXPECT_EQ(Read(path), "secd 1\n");
    EXPECT_TRUE(Reported(104, path.c_str()));

    int erase = AsOrdinaryUser([] {
        const char *keys[] = {"secd", nullptr};
        // 1436 would arrive as 156 (1436 - 5 * 256), so the child compares the code itself and
        // hands back only 1 or 0.
        return ConfigDat(0).DeleteItemList(keys) == 1436 ? 1 : 0; // exit status keeps 8 bits
    });
    EXPECT_EQ(erase, 1);
    EXPECT_EQ(Read(path), "secd 1\n");
}

TEST_F(ConfigFiles, PlainLineReaderOnAnyFile)
{
    Write("lines", "one\n\nthree without end");
    ConfigBase reader(0);
    reader.SetPath(Path("lines").c_str());
    // The last line has 17 characters and no newline; "one" with its newline has only 4.
    EXPECT_EQ(reader.GetLongestLine(), 17);
    std::vector<std::string> lines;
    // Lines come with their newline, if they have one, and null marks the end. Each is copied
    // before the next call.
    while (const char *l = reader.GetNextLine())
        lines.emplace_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "\n", "three without end"}));
    char *all = nullptr;
    // The line reader already stands at the end of the file, yet read still returns the whole text
    // from the start.
    ASSERT_EQ(reader.read(&all), 0);
    EXPECT_EQ(Take(all), "one\n\nthree without end");

    ConfigBase missing(0);
    missing.SetPath(Path("none").c_str());
    EXPECT_EQ(missing.GetNextLine(), nullptr);
    EXPECT_EQ(missing.read(&all), 3);
    // `all` still held the address that Take freed, so null shows that a failed read clears the
    // caller's pointer.
    EXPECT_EQ(all, nullptr);

    Write("empty", "");
    ConfigBase empty(0);
    empty.SetPath(Path("empty").c_str());
    EXPECT_EQ(empty.GetNextLine(), nullptr);

    int size = 0;
    EXPECT_EQ(reader.GetFileSize(&size), 0);
    // 4 for "one" and its newline, 1 for the blank line, 17 for the last.
    EXPECT_EQ(size, 22);
    EXPECT_EQ(reader.GetFileSize(nullptr), 1);
}

TEST_F(ConfigFiles, AFailedStatIsReportedWithItsCall)
{
    std::string loop = Path("loop");
    // The link points to its own name, so stat fails for every user, root included; a permission
    // error wouldn't stop root.
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    ConfigBase reader(0);
    reader.SetPath(loop.c_str());
    EXPECT_EQ(reader.GetFileSize(), 113);
    EXPECT_NE(Reports().find("stat(" + loop + ", &statbuf)"), std::string::npos) << Reports();
}

TEST_F(ConfigFiles, AnEmptyDcelocalCountsAsUnset)
{
    // the data files and the configuration check agree on one place, never the
    // working directory
    Write("etc/cfg.dat", "secd 2\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // From here a relative "etc/cfg.dat" would find the file written above, so a path built
    // without a root directory would show up.
    ASSERT_EQ(chdir(Path("").c_str()), 0);
    setenv("DCELOCAL", "", 1);
    EXPECT_STREQ(GetDCEPath(), "/opt/dcelocal");
    ConfigDat dat;
    EXPECT_STREQ(dat.GetPath(), "/opt/dcelocal/etc/cfg.dat");
    // The machine running the test may really have this file, so the expected answer is taken from
    // the disk.
    EXPECT_EQ(IsDceConfigured(), access("/opt/dcelocal/etc/cfg.dat", F_OK) == 0 ? 1 : 0);
    ASSERT_EQ(chdir(cwd), 0);
}

// Another process rewrites the file in a loop, alternating a short and a long
// version; every read must return one of the two whole.
TEST_F(ConfigFiles, AReaderNeverSeesAPartialRewrite)
{
    std::string padding(20000, 'p');
    const std::string shortv = "secd 1\n";
    // 7 + 5 + 20000 + 1 = 20013 characters against 7 for the short version, so the size alone
    // tells whether the "fill" line is there.
    const std::string longv = "secd 2\nfill " + padding + "\n";
    Write("etc/cfg.dat", shortv);
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t writer = fork();
    if (writer == 0) {
        // Each round makes two separate rewrites. From "secd 1", round 0 adds "fill" and then sets
        // secd to 2; round 1 removes "fill" and then sets secd back to 1. The file thus passes
        // through four whole states, and the loop ends only when the process is killed.
        for (int i = 0;; ++i) {
            ConfigBase file(0);
            file.SetPath((dir_ + "/etc/cfg.dat").c_str());
            if (i % 2)
                file.DeleteItem("fill");
            else
                file.SetItem("fill", padding.c_str());
            ConfigDat(0).SetItem("secd", i % 2 ? 1 : 2);
        }
    }
    ASSERT_GT(writer, 0);
    std::set<size_t> seen;
    int bad = 0;
    // read for 700 ms, and on until the writer was seen to change the file: on a loaded
    // machine it may not run at all in the first 700 ms (a minute at most)
    auto start = std::chrono::steady_clock::now();
    auto enough = start + std::chrono::milliseconds(700), limit = start + std::chrono::seconds(60);
    for (auto now = start; (now < enough || seen.size() < 2) && now < limit; now = std::chrono::steady_clock::now()) {
        ConfigBase reader(0);
        reader.SetPath(Path("etc/cfg.dat").c_str());
        char *text = nullptr;
        // A missing file gives 3, so a rewrite that removed the old file before the new one was in
        // place would be caught here.
        ASSERT_EQ(reader.read(&text), 0) << "the file vanished during a rewrite";
        std::string got = Take(text);
        // Only two sizes are possible for whole files, 7 and 20013; seeing both proves that a
        // rewrite of the "fill" line happened between reads.
        seen.insert(got.size());
        const std::string mixed = "secd 1\nfill " + padding + "\n";
        // The last two texts are the states between a round's two rewrites: whole files too, so
        // they don't count as bad.
        if (got != shortv && got != longv && got != "secd 2\n" && got != mixed)
            ++bad;
    }
    kill(writer, SIGKILL);
    // Reaps the writer, so no rewrite is still running once the test goes on.
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(seen.size(), 1u) << "the writer never ran";
}

} // namespace
