// Another user's plants at the names a configuration run uses, in a private installation:
// whatever user nobody puts there, a run of root's (the loading program, as a script would
// run it) goes on at once, follows nothing, changes nothing planted, and two real runs are
// still kept apart.
#include "cellconf/script_commands.h"

#include <sandbox/sandbox_test.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;

std::string Dce(const std::string &rel) { return std::string(std::getenv("DCELOCAL")) + "/" + rel; }

// The names another user can reach in the installation's tmp/ (where the lock once lived),
// and those of the lock itself, which he must not be able to make.
const std::vector<std::string> kSharedNames = {"tmp/cellconf.sem", "tmp/cellconf.sem.guard"};
const std::vector<std::string> kLockNames = {"var/cellconf", "var/cellconf/cellconf.sem"};

bool DropToNobody() { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; }

// Runs `step` as nobody in a child: its result (0..255), or -1.
int AsNobody(const std::function<int()> &step)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(DropToNobody() ? step() & 0xff : 255);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Shape {
    const char *name;
    std::function<bool(const std::string &)> plant; // as nobody, at a full path
    mode_t type;                                    // S_IFDIR, S_IFIFO, ... as it must stay
};

bool PlantFile(const std::string &path, const std::string &content)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    bool ok = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

std::vector<Shape> Shapes(const std::string &target)
{
    return {
        {"directory with content",
         [](const std::string &p) {
             return mkdir(p.c_str(), 0777) == 0 && mkdir((p + "/inner").c_str(), 0777) == 0 &&
                    PlantFile(p + "/inner/f", "x");
         },
         S_IFDIR},
        {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0; }, S_IFIFO},
        {"link to root's file", [target](const std::string &p) { return symlink(target.c_str(), p.c_str()) == 0; },
         S_IFLNK},
        {"socket",
         [](const std::string &p) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
             bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
             if (s >= 0)
                 close(s);
             return ok;
         },
         S_IFSOCK},
        // pid 1, the sandbox's init, lives for the whole test
        {"his file naming a live process", [](const std::string &p) { return PlantFile(p, "1"); }, S_IFREG},
    };
}

// A configuration run of root's, as a script runs: its exit status and output.
sandbox::Output RootRun()
{
    return sandbox::run_capturing(
        {std::string(DCEHOST_BINARY_DIR) + "/bin/cellconf_script", "init", "plantcfg", "--", "term"});
}

struct FileState {
    std::string content;
    struct stat st;
};

FileState StateOf(const std::string &path)
{
    FileState s{};
    if (lstat(path.c_str(), &s.st) != 0 || !S_ISREG(s.st.st_mode))
        return s; // a FIFO is not opened, a link not followed
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    char buf[256];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
        s.content.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return s;
}

void ExpectUnchanged(const FileState &before, const std::string &path)
{
    FileState now = StateOf(path);
    EXPECT_EQ(now.content, before.content) << path;
    EXPECT_EQ(now.st.st_mode, before.st.st_mode) << path;
    EXPECT_EQ(now.st.st_uid, before.st.st_uid) << path;
    EXPECT_EQ(now.st.st_ino, before.st.st_ino) << path;
}

TEST(ConfigLockPlants, NothingAnotherUserPlantsHoldsARunOff)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    const std::string target = Dce("etc/target");
    {
        FILE *f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("root's own", f);
        std::fclose(f);
        chmod(target.c_str(), 0644);
    }
    const FileState target_before = StateOf(target);

    for (const Shape &shape : Shapes(target)) {
        SCOPED_TRACE(shape.name);
        for (const std::string &name : kSharedNames)
            ASSERT_EQ(AsNobody([&] { return shape.plant(Dce(name)) ? 0 : 1; }), 0) << name;
        // where the lock lives he can make nothing (the first case runs before any run made it)
        for (const std::string &name : kLockNames) {
            EXPECT_EQ(AsNobody([&] { return shape.plant(Dce(name)) ? 1 : 0; }), 0) << name;
            struct stat st;
            EXPECT_TRUE(lstat(Dce(name).c_str(), &st) != 0 || st.st_uid == 0) << name;
        }
        std::vector<FileState> planted;
        for (const std::string &name : kSharedNames)
            planted.push_back(StateOf(Dce(name)));

        sandbox::Output run = RootRun();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("init: rc=0"), std::string::npos) << run.out;

        ExpectUnchanged(target_before, target);
        for (size_t i = 0; i < kSharedNames.size(); ++i) {
            const std::string path = Dce(kSharedNames[i]);
            ExpectUnchanged(planted[i], path);
            EXPECT_EQ(planted[i].st.st_mode & S_IFMT, shape.type) << path;
            EXPECT_EQ(planted[i].st.st_uid, kNobody) << path;
            if (shape.type == S_IFDIR)
                ExpectUnchanged(StateOf(path + "/inner/f"), path + "/inner/f");
        }
        for (const std::string &name : kSharedNames)
            std::filesystem::remove_all(Dce(name));
    }
}

// A plant he keeps making anew while root's runs go on, and two real runs meanwhile: the
// second waits for the first (18, message 18), then gets in.
TEST(ConfigLockPlants, APlantMadeAgainAndAgainLeavesTheLockToRealRuns)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    std::fflush(nullptr);
    pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        close(ready[0]);
        close(stop[1]);
        if (!DropToNobody())
            _exit(1);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        for (bool told = false;;) {
            for (const std::string &name : kSharedNames) {
                unlink(Dce(name).c_str());
                rmdir(Dce(name).c_str());
                if (name == kSharedNames.front() ? mkdir(Dce(name).c_str(), 0777) != 0 : !PlantFile(Dce(name), "1"))
                    _exit(2);
            }
            if (!told && write(ready[1], "r", 1) != 1)
                _exit(3);
            told = true;
            char c;
            if (read(stop[0], &c, 1) == 0)
                _exit(0); // the test closed its end
            usleep(200);
        }
    }
    close(ready[1]);
    close(stop[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    sandbox::Output run = RootRun();
    EXPECT_EQ(run.status, 0) << run.out;

    // a real run holds the lock: the next one is kept out until it ends
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    std::fflush(nullptr);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        char rc = static_cast<char>(init_dcedcf("firstcfg"));
        if (write(held[1], &rc, 1) != 1 || read(go[0], &rc, 1) < 0)
            _exit(2);
        term_dcedcf();
        _exit(0);
    }
    char rc = -1;
    ASSERT_EQ(read(held[0], &rc, 1), 1);
    EXPECT_EQ(rc, 0);
    {
        FILE *f = std::fopen(Dce("var/cellconf/cellconf.sem").c_str(), "r");
        char text[32] = "";
        ASSERT_NE(f, nullptr);
        EXPECT_NE(std::fgets(text, sizeof text, f), nullptr);
        std::fclose(f);
        EXPECT_EQ(std::string(text), std::to_string(first)) << "the lock holds the owner's id, no line end";
    }
    run = RootRun();
    EXPECT_EQ(run.status, 18) << run.out;
    EXPECT_NE(run.out.find("Another configuration program is currently running"), std::string::npos) << run.out;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(status, 0);
    run = RootRun();
    EXPECT_EQ(run.status, 0) << run.out;

    // the planter was at work all along
    EXPECT_EQ(waitpid(planter, &status, WNOHANG), 0);
    close(stop[1]);
    waitpid(planter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {ready[0], held[0], held[1], go[0], go[1]})
        close(fd);
}

} // namespace
