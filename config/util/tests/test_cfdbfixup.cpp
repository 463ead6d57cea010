// cfdbfixup run as the host daemon runs it: the value file in the current directory,
// dce_cf.db under DCELOCAL.
#include <sys/mount.h>
#include <sys/stat.h>

#include "command_run.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::Output;
using cmdtest::Slurp;
using cmdtest::Spit;

// Runs cfdbfixup in a scratch work directory with DCELOCAL naming a second one, then checks what
// became of dce_cf.db and its .OLD backup. A test puts the old database in local and a value file,
// named after the item, in work; Fixup runs the program, and Db and Old read the results back. The
// tests for a full disk and a read-only directory build a shell command instead, since the limit
// or the mount has to be in place around the program.
const std::string kUsage = "\nUsage : cfdbfixup cell_name | host_name | cell_aliases\n\n";

class Cfdbfixup : public cmdtest::TempTree {
  protected:
    fs::path local, work;

    void SetUp() override
    {
        TempTree::SetUp();
        local = dir / "dcelocal";
        work = dir / "work";
        fs::create_directories(local);
        fs::create_directories(work);
    }
    // Run keeps its redirection files in dir, not in local or work, so the directories under test
    // hold only what the test or the program puts there.
    Output Fixup(const std::vector<std::string> &args)
    {
        return Run("cfdbfixup", args, "", {{"DCELOCAL", local.string()}}, work);
    }
    std::string Db() { return Slurp(local / "dce_cf.db"); }
    std::string Old() { return Slurp(local / "dce_cf.db.OLD"); }
};

TEST_F(Cfdbfixup, ReplacesTheItemsLineAndKeepsThePreviousFile)
{
    // The item's old line goes and the new one is added at the end. A key counts only when it is
    // whole and starts the line, so "cellnamex keep" and " hostname keep" survive. Leading
    // comments and blank lines of a value file are skipped; cell_name and host_name then take one
    // line, while aliases are joined by blanks. Once aliases have begun, an empty line adds a
    // blank and a # line is kept: a1, a2, an empty line and #a3 give "a1 a2  #a3".
    struct Case {
        std::string item, db, value, expected;
    } cases[] = {
        {"cell_name", "cellname /.../old\nhostname hosts/h1\n", "# new cell\n/.../new\n",
         "hostname hosts/h1\ncellname /.../new\n"},
        {"host_name", "cellname\t/.../c\nhostname\thosts/h1\ncellnamex keep\n hostname keep\n", "\nhosts/h2\nextra\n",
         "cellname\t/.../c\ncellnamex keep\n hostname keep\nhostname hosts/h2\n"},
        {"cell_aliases", "cellaliases old\ncellname /.../c\n", "a1\na2\n\n#a3\n",
         "cellname /.../c\ncellaliases a1 a2  #a3\n"},
        // a value and a last old line without line end still give whole lines
        {"cell_name", "hostname hosts/h1", "/.../new", "hostname hosts/h1\ncellname /.../new\n"},
    };
    for (const Case &c : cases) {
        Spit(local / "dce_cf.db", c.db);
        Spit(work / c.item, c.value);
        EXPECT_EQ(Fixup({c.item}), (Output{"", "", 0})) << c.item << " on " << c.db;
        EXPECT_EQ(Db(), c.expected) << c.item;
        // The backup from the row before is still there, so this also proves that an existing .OLD
        // file is replaced.
        EXPECT_EQ(Old(), c.db) << c.item;
    }
    // a second run reads the first run's file back whole and keeps only the latest backup
    Spit(work / "cell_name", "/.../newer\n");
    EXPECT_EQ(Fixup({"cell_name"}), (Output{"", "", 0}));
    EXPECT_EQ(Db(), "hostname hosts/h1\ncellname /.../newer\n");
    EXPECT_EQ(Old(), "hostname hosts/h1\ncellname /.../new\n");
}

TEST_F(Cfdbfixup, RefusesBadArgumentsAndValueFilesWithoutTouchingDceCfDb)
{
    const std::string db = "cellname /.../c\n";
    Spit(local / "dce_cf.db", db);
    // A file with nothing but comments and blank lines has no value to offer and must be refused.
    // The cell_name file is left out on purpose, to get the open failure.
    Spit(work / "cell_aliases", "# only\n#comments\n\n");
    struct Case {
        std::vector<std::string> args;
        Output expected;
    } cases[] = {
        {{}, {"", kUsage, 1}},
        {{"cell_name", "host_name"}, {"", kUsage, 1}},
        {{"cellname"}, {"", kUsage, 1}},
        {{"cell_name"}, {"", "File open for cell_name failed\n", 1}},
        {{"cell_aliases"}, {"", "cell_aliases is not a valid file\n", 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Fixup(c.args), c.expected) << testing::PrintToString(c.args);
        EXPECT_EQ(Db(), db);
        // A refusal has to come before the backup is made, not just before the database is
        // rewritten.
        EXPECT_FALSE(fs::exists(local / "dce_cf.db.OLD"));
    }
    fs::remove(local / "dce_cf.db");
    Spit(work / "cell_name", "/.../x\n");
    EXPECT_EQ(Fixup({"cell_name"}),
              (Output{"", "Establishing the full name for " + (local / "dce_cf.db").string() + " failed\n", 1}));
}

TEST_F(Cfdbfixup, FollowsALinkedDceCfDbAndKeepsTheBackupBesideTheFile)
{
    fs::create_directories(dir / "real");
    Spit(dir / "real" / "dce_cf.db", "cellname /.../c\n");
    // The mode is set explicitly so that the check at the end can tell whether the rewritten file
    // kept it.
    chmod((dir / "real" / "dce_cf.db").c_str(), 0640);
    fs::create_symlink(dir / "real" / "dce_cf.db", local / "dce_cf.db");
    Spit(work / "cell_name", "/.../d\n");
    EXPECT_EQ(Fixup({"cell_name"}), (Output{"", "", 0}));
    // The link must still be a link: replacing it by a plain file would leave the real database
    // out of date.
    EXPECT_TRUE(fs::is_symlink(local / "dce_cf.db"));
    EXPECT_EQ(Slurp(dir / "real" / "dce_cf.db"), "cellname /.../d\n");
    EXPECT_EQ(Slurp(dir / "real" / "dce_cf.db.OLD"), "cellname /.../c\n");
    struct stat sb;
    ASSERT_EQ(stat((dir / "real" / "dce_cf.db").c_str(), &sb), 0);
    // The mask drops the file type bits of st_mode and leaves the permission bits to compare.
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
}

// A full disk: the file size limit lets the backup through but not the longer new
// file. dce_cf.db keeps its old contents whole.
TEST_F(Cfdbfixup, FullDiskLeavesTheOldFileWhole)
{
    std::string db;
    // The filler ends at 902 bytes and the cell line brings the old file to 918. With the
    // 200-character name the new file would need 1117 bytes.
    for (int i = 0; db.size() < 900; ++i)
        db += "key" + std::to_string(i) + " value\n";
    db += "cellname /.../c\n";
    Spit(local / "dce_cf.db", db);
    Spit(work / "cell_name", "/.../" + std::string(200, 'n') + "\n");
    // POSIX counts ulimit -f in 512-byte blocks, so the limit is 1024 bytes, between the 918 of
    // the backup and the 1117 of the new file. SIGXFSZ is ignored, which exec preserves, so the
    // oversized write returns an error that the program can report instead of killing it.
    std::string cmd = "trap '' XFSZ; ulimit -f 2; cd " + ShellQuote(work.string()) +
                      " && DCELOCAL=" + ShellQuote(local.string()) + " exec " +
                      ShellQuote(cmdtest::Program("cfdbfixup")) + " cell_name 2>" + ShellQuote((dir / "err").string());
    RunResult r;
    ASSERT_EQ(RunShell(cmd, RunOptions{}, &r), 0);
    EXPECT_EQ(ExitCodeOf(r), 1);
    EXPECT_EQ(Slurp(dir / "err"), "Write to " + (local / "dce_cf.db").string() + " failed\n");
    EXPECT_EQ(Db(), db);
    EXPECT_EQ(Old(), db);
    // No partly written file may stay behind under another name.
    for (auto &e : fs::directory_iterator(local))
        EXPECT_TRUE(e.path().filename() == "dce_cf.db" || e.path().filename() == "dce_cf.db.OLD") << e.path();
}

// A read-only directory: nothing can be made beside dce_cf.db, which stays as it was.
TEST_F(Cfdbfixup, ReadOnlyDirectoryLeavesTheOldFileWhole)
{
    const std::string db = "cellname /.../c\nhostname hosts/h1\n";
    Spit(local / "dce_cf.db", db);
    Spit(work / "cell_name", "/.../d\n");
    std::string run = "cd " + ShellQuote(work.string()) + " && DCELOCAL=" + ShellQuote(local.string()) + " " +
                      ShellQuote(cmdtest::Program("cfdbfixup")) + " cell_name 2>" + ShellQuote((dir / "err").string());
    std::string cmd;
    if (geteuid() == 0) {
        // root writes through mode bits: make the directory a read-only mount in a private namespace
        RunResult probe;
        // Root without the right to make a mount namespace, as in many containers, cannot set up
        // this case, so the test is skipped rather than failed.
        if (RunShell("unshare -m true", RunOptions{}, &probe) != 0 || ExitCodeOf(probe) != 0)
            GTEST_SKIP() << "no private mount namespace";
        // The directory is bound onto itself to become a mount of its own, which can then be made
        // read-only. The mount lives in the private namespace, so the checks below still see the
        // directory as it was.
        cmd = "unshare -m sh -c " +
              ShellQuote("mount --bind " + ShellQuote(local.string()) + " " + ShellQuote(local.string()) +
                         " && mount -o remount,bind,ro " + ShellQuote(local.string()) + " && " + run);
    } else {
        chmod(local.c_str(), 0555);
        cmd = run;
    }
    RunResult r;
    ASSERT_EQ(RunShell(cmd, RunOptions{}, &r), 0);
    // Write permission must be back before TearDown, or an ordinary user could not remove the
    // files in the directory.
    chmod(local.c_str(), 0755);
    EXPECT_EQ(ExitCodeOf(r), 1);
    EXPECT_EQ(Slurp(dir / "err"), "Failed rename of " + (local / "dce_cf.db").string() + " to " +
                                      (local / "dce_cf.db.OLD").string() + "\n");
    EXPECT_EQ(Db(), db);
    EXPECT_FALSE(fs::exists(local / "dce_cf.db.OLD"));
}

} // namespace
