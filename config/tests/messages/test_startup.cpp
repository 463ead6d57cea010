// Log names, banners, rotation and the threshold warning of the start-up
// object, seen from a loading program; the process mutex in this process.
#include "msgtool_run.h"

#include <cellconf/messages.h>
#include <cellconf/startup.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace msgtest;

using Startup = Installation;

const std::string kDashes = T("------------------------------------------------------------------");
const std::string kStarted = "          prog is starting at \\[[0-9][0-9][0-9][0-9]-*I*\\]. ";

TEST_F(Startup, LogPathFromEnvironmentKeepsFallbackUnderDceLocal)
{
    fs::create_directories(local / "logs");
    env["DCE_CFG_LOGPATH"] = (local / "logs").string(); // no trailing slash
    Result r = run({"-i", "prog", "-i", "again", "put", "305", "x"});
    EXPECT_EQ(r.out, "x completed successfully. \n");
    // one banner per process, whatever the number of initialisations
    EXPECT_TRUE(
        LinesMatch(slurp(local / "logs/cellconf.log"), {kDashes, kStarted, "", T("x completed successfully. ")}));
    EXPECT_FALSE(fs::exists(log()));

    // the fall-back stays DCELOCAL/tmp/cellconf.log
    fs::remove(local / "logs/cellconf.log");
    fs::remove(local / "logs");
    std::ofstream(local / "logs") << "not a directory";
    r = run({"put", "305", "y"});
    EXPECT_TRUE(LinesMatch(slurp(local / "tmp/cellconf.log"), {T("y completed successfully. ")}));
}

TEST_F(Startup, RunLogStartsAfreshEachRun)
{
    std::ofstream(local / "etc/cellconf.run") << "an earlier run\n";
    std::ofstream(log()) << "earlier main log\n";
    Result r = run({"-r", "-i", "prog", "put", "305", "x"});
    EXPECT_TRUE(
        LinesMatch(slurp(local / "etc/cellconf.run"), {kDashes, kStarted, "", T("x completed successfully. ")}));
    EXPECT_TRUE(LinesMatch(slurp(log()), {"earlier main log", kDashes, kStarted, "", T("x completed successfully. ")}));
}

// A text the loading program leaves is shown and logged at exit, unless the
// run ended gracefully (the completion message sets that).
TEST_F(Startup, PendingMessageShownOnlyWhenTheRunDidNotEndGracefully)
{
    Result r = run({"pending", "left behind", ";", "put", "305", "x"});
    EXPECT_EQ(r.out, "x completed successfully. \nleft behind\n");
    EXPECT_TRUE(LinesMatch(slurp(log()), {T("x completed successfully. "), T("left behind")}));
    fs::remove(log());
    r = run({"pending", "left behind", ";", "done", "0"});
    EXPECT_EQ(r.out, " completed successfully. \n");
}

TEST_F(Startup, RotationAtTheLimit)
{
    struct {
        const char *max;
        size_t size;
        bool rotated;
    } cases[] = {
        {"1000", 1000, true}, {"1000", 999, false}, {"1000x", 1000, false}, // not all digits: the limit is 100000
        {"", 100000, true},   {"", 99999, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.max) + " " + std::to_string(c.size));
        fs::remove(local / "etc/cellconf.bck");
        std::ofstream(log(), std::ios::trunc) << std::string(c.size - 1, 'a') << '\n';
        std::ofstream(local / "etc/cellconf.bck") << "old backup\n";
        env["DCE_CFG_LOG_MAX"] = c.max;
        if (!*c.max)
            env["DCE_CFG_LOG_MAX"] = std::nullopt;
        Result r = run({"rotate"});
        EXPECT_EQ(r.err, c.rotated ? "rc=1\n" : "rc=0\n");
        std::string backup = slurp(local / "etc/cellconf.bck");
        if (c.rotated) {
            // the notice is logged before the rename, so it ends the backup
            EXPECT_EQ(backup.substr(0, c.size), std::string(c.size - 1, 'a') + '\n');
            EXPECT_TRUE(LinesMatch(backup.substr(c.size), {T("Backing up the DCE configuration log file *")}));
            std::string msg = "Backing up the DCE configuration log file " + log().string() + " to " +
                              (local / "etc/cellconf.bck").string() + ". ";
            EXPECT_FALSE(fs::exists(log()));
            EXPECT_EQ(r.out.substr(0, 42), msg.substr(0, 42));
        } else {
            EXPECT_EQ(backup, "old backup\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(fs::file_size(log()), c.size);
        }
    }
}

TEST_F(Startup, InitializeLoggingRotatesAndReportsTheBackup)
{
    std::ofstream(log()) << std::string(1999, 'a') << '\n';
    env["DCE_CFG_LOG_MAX"] = "2000";
    Result r = run({"-i", "prog"});
    EXPECT_NE(r.out.find("successfully backed up to"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(local / "etc/cellconf.bck").substr(0, 2000), std::string(1999, 'a') + '\n');
    // the fresh log holds the banner; the backup holds the rotation notice
    EXPECT_TRUE(LinesMatch(
        slurp(log()), {kDashes, kStarted, "", T("The DCE configuration log file was successfully backed up to*")}));
}

TEST_F(Startup, ThresholdWarningNeedsABackupAndNinetyPercent)
{
    env["DCE_CFG_LOG_MAX"] = "1000";
    struct {
        size_t size;
        bool backup;
        bool warned;
    } cases[] = {{900, true, true}, {899, true, false}, {999, false, false}, {900, false, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.backup ? " with backup" : " without backup"));
        std::ofstream(log(), std::ios::trunc) << std::string(c.size, 'a');
        fs::remove(local / "etc/cellconf.bck");
        if (c.backup)
            std::ofstream(local / "etc/cellconf.bck") << "b";
        Result r = run({"threshold"});
        EXPECT_EQ(r.err, c.warned ? "rc=1\n" : "rc=0\n");
        if (c.warned)
            EXPECT_EQ(
                r.out,
                "The DCE configuration log file, " + log().string() +
                    ", is \nwithin 90 percent of the maximum log file size (1000 bytes).  The backup log \nfile, " +
                    (local / "etc/cellconf.bck").string() +
                    ", will be overwritten.\nYou will need to either rename the file or copy it to another "
                    "directory if you \nwish to save this file.\n");
        else
            EXPECT_EQ(r.out, "");
    }
}

// Logs are opened to everybody unless DCE_HARDEN_FILE_PERMS is set, and a
// log that is a symbolic link never has its target's mode changed.
TEST_F(Startup, LogModesNeverFollowLinks)
{
    auto mode = [](const fs::path &p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    Result r = run({"-s", "prog"});
    EXPECT_EQ(mode(log()), 0666u);

    fs::remove(log());
    env["DCE_HARDEN_FILE_PERMS"] = "1";
    mode_t old = umask(022);
    r = run({"-s", "prog"});
    umask(old);
    EXPECT_EQ(mode(log()), 0644u);

    fs::remove(log());
    env["DCE_HARDEN_FILE_PERMS"] = std::nullopt;
    fs::path target = local / "secret";
    std::ofstream(target) << "private\n";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, log());
    r = run({"-s", "prog"});
    // a link at the log's name is refused, never written through: the fall-back log
    // takes the lines, the link's target keeps its mode and its text
    EXPECT_EQ(mode(target), 0600u);
    EXPECT_EQ(slurp(target), "private\n");
}

TEST(ProcessMutex, RecursiveAndOwnedByOneThread)
{
    LockMutex();
    LockMutex();
    UnlockMutex();
    std::atomic<bool> got{false};
    std::thread other([&] {
        UnlockMutex(); // not the owner: ignored
        LockMutex();
        got = true;
        UnlockMutex();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got); // still held once by this thread
    UnlockMutex();
    other.join();
    EXPECT_TRUE(got);

    // ForceUnlockMutex releases whatever the depth
    LockMutex();
    LockMutex();
    LockMutex();
    sp.ForceUnlockMutex();
    std::thread third([&] {
        LockMutex();
        UnlockMutex();
    });
    third.join();
}

} // namespace
