// The configuration lock with real processes: racing runs, stale and foreign
// files, and the signals that end a run while it holds the lock or waits for it.
#include "cellconf/config_lock.h"
#include "foundation_fixture.h"

#include <dce/dce_clock.h>
#include <sys/file.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

class ConfigLock : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        ASSERT_EQ(mkdir(Path("var").c_str(), 0755), 0);
    }

    std::string LockFile() const { return Path("var/cellconf/cellconf.sem"); }

    // The lock file as a run left it (the directory as the first run makes it).
    void WriteLock(const std::string &content)
    {
        mkdir(Path("var/cellconf").c_str(), 0700);
        Write("var/cellconf/cellconf.sem", content);
    }

    bool Exists(const std::string &path) const
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    // A pid that belonged to a process now reaped.
    static pid_t DeadPid()
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    }

    // Runs `body` in a child that reports readiness through a pipe, then sends
    // `sig` and returns the wait status.
    int SignalChild(const std::function<void()> &body, int sig)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            body();
            char c = 'r';
            (void)!write(fds[1], &c, 1);
            for (;;)
                pause();
        }
        close(fds[1]);
        char c;
        EXPECT_EQ(read(fds[0], &c, 1), 1);
        close(fds[0]);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

TEST_F(ConfigLock, TakesFreeStaleAndGarbageLocksAndRefusesLiveOnes)
{
    const std::string own = std::to_string(getpid());
    struct Case {
        const char *name;
        std::string content; // "-" for no file
        unsigned expect;
    };
    const std::vector<Case> cases = {
        {"no file", "-", 0},
        {"stale pid", std::to_string(DeadPid()), 0},
        {"letters", "abc", 0},
        {"empty", "", 0},
        {"pid zero", "0", 0},
        {"too large", "99999999999999999999", 0},
        {"live other process", std::to_string(getppid()), 18},
        {"own pid", own, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(LockFile().c_str());
        if (c.content != "-")
            WriteLock(c.content);
        EXPECT_EQ(GetandLockSemaphore(0, nullptr), c.expect);
        if (c.expect == 0) {
            EXPECT_EQ(Read(LockFile()), own);
            EXPECT_EQ(IsPidCurrent(), 1);
        } else {
            EXPECT_EQ(Read(LockFile()), c.content);
        }
        UnlockAndFreeSemaphore(0, nullptr);
        // giving back erases only a file with our own id in it
        EXPECT_EQ(Exists(LockFile()), c.expect != 0 && c.content != own);
    }
}

TEST_F(ConfigLock, FileIsPrivateAndNeverFollowedThroughALink)
{
    umask(0);
    Write("victim", "keep");
    ASSERT_EQ(mkdir(Path("var/cellconf").c_str(), 0700), 0);
    ASSERT_EQ(symlink(Path("victim").c_str(), LockFile().c_str()), 0);
    EXPECT_EQ(CheckPid(), 2);
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 0u);
    umask(022);
    struct stat st;
    ASSERT_EQ(lstat(LockFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0022, 0u) << "nobody else may write the lock";
    EXPECT_EQ(Read(Path("victim")), "keep");

    // a run that lost its lock to another one leaves the new owner's file alone
    WriteLock(std::to_string(getppid()));
    EXPECT_EQ(IsPidCurrent(), 0);
    EXPECT_EQ(UnlockAndFreeSemaphore(0, nullptr), 0u);
    EXPECT_EQ(Read(LockFile()), std::to_string(getppid()));
}

// Only root and the installation's user can make entries where the lock lives, or open
// its directory: another user can neither make the directory before the first run, nor
// put a file of his into it, nor open it to hold an flock.
TEST_F(ConfigLock, AnotherUserCannotReachTheLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string dir = Path("var/cellconf");
    auto refused = [](int rc) { return rc < 0 && errno == EACCES ? 0 : 1; };
    EXPECT_EQ(AsOrdinaryUser([&] { return refused(mkdir(dir.c_str(), 0777)); }), 0);
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 0u);
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(AsOrdinaryUser([&] { return refused(open(dir.c_str(), O_RDONLY | O_DIRECTORY)); }), 0);
    EXPECT_EQ(AsOrdinaryUser([&] { return refused(open(LockFile().c_str(), O_RDONLY)); }), 0);
    EXPECT_EQ(UnlockAndFreeSemaphore(0, nullptr), 0u);
    EXPECT_EQ(AsOrdinaryUser([&] { return refused(open((dir + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)); }),
              0);
}

// Anybody may flock what he can open: the directories on the lock's way, and files of
// his own in tmp/ under the names the lock once had. None of them holds a run off.
TEST_F(ConfigLock, AnotherUsersFlockNeverHoldsARunOff)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    dce_clock_set_scale(1000);            // were a run to wait its half minute, a few milliseconds
    WriteLock(std::to_string(DeadPid())); // a stale lock of root's
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char c = 0;
        close(release[1]); // so that the test's close ends the read below
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        std::vector<int> fds;
        for (const char *d : {"", "var", "tmp"})
            fds.push_back(open(Path(d).c_str(), O_RDONLY | O_DIRECTORY));
        for (const char *f : {"tmp/cellconf.sem", "tmp/cellconf.sem.guard"})
            fds.push_back(open(Path(f).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
        for (int fd : fds)
            if (fd < 0 || flock(fd, LOCK_EX) != 0)
                _exit(2);
        if (write(ready[1], &c, 1) != 1)
            _exit(3);
        ssize_t ignored = read(release[0], &c, 1); // until the test lets go
        (void)ignored;
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 0u) << "a run is held off by another user's flock";
    EXPECT_EQ(Read(LockFile()), std::to_string(getpid()));
    EXPECT_EQ(UnlockAndFreeSemaphore(0, nullptr), 0u);
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    close(ready[0]);
    dce_clock_set_scale(1);
}

// A run of the lock's own user that holds the directory's flock and hangs holds the next
// run off for the half minute only: the lock then counts as taken.
TEST_F(ConfigLock, AHangingRunHoldsTheNextOffOnlyForAWhile)
{
    dce_clock_set_scale(1000); // the half-minute wait passes in a few milliseconds
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char c = 0;
        close(release[1]);
        close(ready[0]);
        mkdir(Path("var/cellconf").c_str(), 0700);
        int fd = open(Path("var/cellconf").c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], &c, 1) != 1)
            _exit(2);
        ssize_t ignored = read(release[0], &c, 1);
        (void)ignored;
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 18u) << "a run gives up instead of waiting for ever";
    EXPECT_FALSE(Exists(LockFile()));
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 0u);
    EXPECT_EQ(UnlockAndFreeSemaphore(0, nullptr), 0u);
    close(ready[0]);
    SetDefaultSignalHandler();
    dce_clock_set_scale(1);
}

// The lock is trusted only where nobody but root and the installation's user can change
// the directories on its way; anywhere else a run refuses (104, reported) and changes
// nothing there. Links the installation's user made on the way are followed.
TEST_F(ConfigLock, ADirectoryOthersCouldChangeIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories to another user";
    struct Case {
        const char *name;
        std::function<void()> arrange;
        unsigned expect;
    };
    auto others_dir = [&](const std::string &rel, mode_t mode) {
        ASSERT_EQ(mkdir(Path(rel).c_str(), mode), 0);
        ASSERT_EQ(chmod(Path(rel).c_str(), mode), 0);
    };
    const std::vector<Case> cases = {
        {"installation writable by all", [&] { ASSERT_EQ(chmod(Path("").c_str(), 01777), 0); }, 104},
        {"var writable by its group", [&] { ASSERT_EQ(chmod(Path("var").c_str(), 0775), 0); }, 104},
        {"var writable by all, sticky", [&] { ASSERT_EQ(chmod(Path("var").c_str(), 01777), 0); }, 104},
        {"var another user's", [&] { ASSERT_EQ(chown(Path("var").c_str(), 65534, 65534), 0); }, 104},
        {"lock directory others may open", [&] { others_dir("var/cellconf", 0755); }, 104},
        {"lock directory another user's",
         [&] {
             others_dir("var/cellconf", 0700);
             ASSERT_EQ(chown(Path("var/cellconf").c_str(), 65534, 65534), 0);
         },
         104},
        {"var a link to another user's directory",
         [&] {
             others_dir("elsewhere", 0755);
             ASSERT_EQ(chown(Path("elsewhere").c_str(), 65534, 65534), 0);
             ASSERT_EQ(rmdir(Path("var").c_str()), 0);
             ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("var").c_str()), 0);
         },
         104},
        {"var a link to root's directory",
         [&] {
             others_dir("elsewhere", 0755);
             ASSERT_EQ(rmdir(Path("var").c_str()), 0);
             ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("var").c_str()), 0);
         },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClearReports();
        c.arrange();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(GetandLockSemaphore(0, nullptr), c.expect);
        UnlockAndFreeSemaphore(0, nullptr);
        if (c.expect != 0) {
            EXPECT_NE(Reports().find("cellconf.sem"), std::string::npos);
            EXPECT_EQ(CheckPid(), 2);
        }
        // nothing was made in a directory another user could change
        struct stat st;
        EXPECT_NE(lstat(Path("elsewhere/cellconf").c_str(), &st) == 0, c.expect != 0);
        // back to the installation as it was laid out
        chmod(Path("").c_str(), 0755);
        std::system(("rm -rf '" + Path("var") + "' '" + Path("elsewhere") + "'").c_str());
        ASSERT_EQ(mkdir(Path("var").c_str(), 0755), 0);
    }
}

// The installation may belong to a user of its own: root makes the lock's directory for
// that user, and a run of either keeps the other's run out.
TEST_F(ConfigLock, RootAndTheInstallationsUserShareTheLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chown(Path("").c_str(), 65534, 65534), 0);
    ASSERT_EQ(GetandLockSemaphore(0, nullptr), 0u);
    struct stat st;
    ASSERT_EQ(lstat(Path("var/cellconf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(AsOrdinaryUser([] { return static_cast<int>(GetandLockSemaphore(0, nullptr)); }), 18);
    EXPECT_EQ(UnlockAndFreeSemaphore(0, nullptr), 0u);

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t user_run = fork();
    ASSERT_GE(user_run, 0);
    if (user_run == 0) {
        char c = 0;
        close(release[1]);
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        c = static_cast<char>(GetandLockSemaphore(0, nullptr));
        if (write(ready[1], &c, 1) != 1)
            _exit(3);
        ssize_t ignored = read(release[0], &c, 1);
        (void)ignored;
        UnlockAndFreeSemaphore(0, nullptr);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char rc = -1;
    ASSERT_EQ(read(ready[0], &rc, 1), 1);
    EXPECT_EQ(rc, 0) << "the installation's user could not take the lock root's run had made";
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 18u) << "root's run ignored the installation's user's run";
    EXPECT_EQ(Read(LockFile()), std::to_string(user_run));
    close(release[1]);
    int status = 0;
    waitpid(user_run, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 0u);
    EXPECT_EQ(UnlockAndFreeSemaphore(0, nullptr), 0u);
    close(ready[0]);
}

TEST_F(ConfigLock, MissingVarDirectoryIsReported)
{
    std::system(("rm -rf '" + Path("var") + "'").c_str());
    EXPECT_EQ(GetandLockSemaphore(0, nullptr), 104u);
    EXPECT_NE(Reports().find("cellconf.sem"), std::string::npos);
    SetDefaultSignalHandler();
}

TEST_F(ConfigLock, EightRacingRunsHoldItOneAtATime)
{
    constexpr int kRuns = 8;
    const std::string holder = Path("holder");
    std::vector<pid_t> kids;
    for (int i = 0; i < kRuns; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // each run takes the lock once; a second holder would find the marker. It tries
            // for up to a minute of real time (a count of tries ran out on a loaded machine).
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < limit) {
                unsigned rc = GetandLockSemaphore(0, nullptr);
                if (rc == 18) {
                    usleep(200);
                    continue;
                }
                if (rc != 0)
                    _exit(3);
                int fd = open(holder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0)
                    _exit(2);
                usleep(5000);
                close(fd);
                unlink(holder.c_str());
                UnlockAndFreeSemaphore(0, nullptr);
                _exit(0);
            }
            _exit(4);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: two holders at once, 3: error, 4: never got it";
    }
    EXPECT_FALSE(Exists(LockFile()));
}

TEST_F(ConfigLock, SignalsEndTheRunAndRemoveOnlyItsOwnLock)
{
    // holding: the file goes, status 1
    int status = SignalChild(
        [] {
            if (GetandLockSemaphore(0, nullptr) != 0)
                _exit(9);
        },
        SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(Exists(LockFile()));

    // waiting behind a live owner: status 1, the owner's file stays
    const std::string owner = std::to_string(getpid());
    WriteLock(owner);
    status = SignalChild(
        [] {
            if (GetandLockSemaphore(0, nullptr) != 18)
                _exit(9);
        },
        SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Read(LockFile()), owner);
    unlink(LockFile().c_str());

    // given back: the default action of SIGINT applies again
    status = SignalChild(
        [] {
            if (GetandLockSemaphore(0, nullptr) != 0)
                _exit(9);
            UnlockAndFreeSemaphore(0, nullptr);
        },
        SIGINT);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_FALSE(Exists(LockFile()));
}

} // namespace
