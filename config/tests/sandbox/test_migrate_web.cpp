// Migrating the web servers of a previous-release host, in a sandbox whose /srv/web
// holds the servers' own files: the split entry of the servers file is joined, the old
// plug-in's configuration rewritten, the old session manager stopped (only the
// processes its pid file can still mean) and the server restarted.
#include "cellconf/file_utils.h"
#include "cellconf/migration.h"
#include "sandbox_cell_fixture.h"

#include <common/process_runner.h>

#include <dce/dce_clock.h>

#include <sys/stat.h>

namespace {

std::string FixtureDir() { return std::string(DCEHOST_TEST_DIR) + "/tests/sandbox/fixtures/migration/web/"; }

const std::string kShop = "/srv/web/https-web shop";

#define RUN_WITH_OLD_WEB_SERVERS()                                                                                     \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/srv/web=" + FixtureDir() + "root"});                          \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

class MigrateWebTest : public CellTest {
  protected:
    void SetUp() override
    {
        CellTest::SetUp();
        DcePath[0] = 0;
        dce_clock_set_scale(1000); // the restart's waits pass in milliseconds
    }
    void TearDown() override
    {
        for (pid_t pid : orphans_)
            kill(pid, SIGKILL);
        CellTest::TearDown();
    }
    // The web side of the installation as the previous release left it, with the
    // data directory that the split entry made under its broken name.
    void OldInstallation()
    {
        for (const char *d :
             {"web", "web/etc", "web/etc/data", "web/etc/data/web shop", "web/etc/da\nta", "web/etc/da\nta/split"})
            mkdir(Home(d).c_str(), 0755);
        WriteHome("web/etc/da\nta/split/saved.conf", "kept");
        WriteHome("web/etc/servers", Read(FixtureDir() + "servers"));
        WriteHome("web/etc/mig.loc", Home("web/etc"));
        for (const char *d : {"/srv/web/https-web shop/logs", "/srv/web/https-split/logs"})
            mkdir(d, 0755);
    }
    // A process that is not our child (the sandbox's first process reaps it), running
    // as `uid`; its pid.
    pid_t Orphan(uid_t uid = 0)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return -1;
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            pid_t grandchild = fork();
            if (grandchild == 0) {
                if (uid && (setgid(uid) != 0 || setuid(uid) != 0))
                    _exit(126);
                execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
                _exit(127);
            }
            (void)!write(fds[1], &grandchild, sizeof grandchild);
            _exit(0);
        }
        pid_t pid = -1;
        (void)!read(fds[0], &pid, sizeof pid);
        close(fds[0]);
        close(fds[1]);
        waitpid(child, nullptr, 0);
        orphans_.push_back(pid);
        return pid;
    }
    static bool Alive(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
    }
    std::vector<pid_t> orphans_;
};

TEST_F(MigrateWebTest, ServersAreRepairedRewrittenAndRestarted)
{
    RUN_WITH_OLD_WEB_SERVERS();
    OldInstallation();

    // The old session manager's pid file: its first id is passed over; of the others,
    // only our own processes that ran when it was written are the session manager.
    pid_t first = Orphan(), mine1 = Orphan(), mine2 = Orphan(), stranger = Orphan(65534);
    struct timespec written;
    clock_gettime(CLOCK_REALTIME, &written);
    usleep(100 * 1000);
    pid_t reused = Orphan(); // came after the file: its id was reused
    std::string pids = kShop + "/logs/pid.bind.quillonsm_pid";
    std::ofstream(pids) << first << " " << mine1 << " 1 0 -5 12abc 99999999999 " << stranger << " " << reused << "\n"
                        << mine2 << "\n";
    struct timespec times[2] = {written, written};
    ASSERT_EQ(utimensat(AT_FDCWD, pids.c_str(), times, 0), 0);

    const std::string oldObj = Read(kShop + "/config/obj.conf");
    ClearReports();
    ASSERT_EQ(MigrateSkyhold(), 0) << Reports();

    // the split entry is one line again and its data directory has its right name
    EXPECT_EQ(Read(Home("web/etc/servers")), "# web servers configured for single sign-on\n"
                                             "web shop secure Enterprise data /srv/web\n"
                                             "split secure Enterprise da /srv/web\n");
    EXPECT_EQ(Read(Home("web/etc/servers.prev31")), Read(FixtureDir() + "servers"));
    EXPECT_EQ(Read(Home("web/etc/da/split/saved.conf")), "kept");
    EXPECT_FALSE(IsDirectory(Home("web/etc/da\nta").c_str(), 0));

    // the plug-in's lines point at this release; comments stay as they were
    std::string obj = Read(kShop + "/config/obj.conf");
    EXPECT_EQ(obj.rfind("# served with single sign-on since the quillon plug-in was installed\n"
                        "Init fn=\"load-modules\" shlib=\"/opt/dcelocal/lib/libskyhold.so\" "
                        "funcs=\"skyhold_init,dce_authentication,dce_r_auth\"\n"
                        "Init fn=\"skyhold_init\" profile=\"/opt/dcelocal/web/etc/skyhold.ini\"\n",
                        0),
              0u)
        << obj;
    EXPECT_EQ(Read(Home("web/etc/data/web shop/obj.prev31")), oldObj);
    EXPECT_EQ(Read(kShop + "/stop").rfind("#!/bin/sh\nPID_FILE_SESSMGRCTL='" + kShop + "/logs/", 0), 0u);

    // only the session manager's processes were signalled, and its pid file is gone
    EXPECT_FALSE(Alive(mine1));
    EXPECT_FALSE(Alive(mine2));
    EXPECT_TRUE(Alive(first));
    EXPECT_TRUE(Alive(stranger));
    EXPECT_TRUE(Alive(reused));
    EXPECT_FALSE(std::ifstream(pids).good());

    // halted, then started in the background (it may still be on its way)
    std::string events;
    for (int i = 0; i < 1500 && (events = Read(kShop + "/logs/events")) != "stop\nstart\n"; ++i) // up to 30 s
        usleep(20 * 1000);
    EXPECT_EQ(events, "stop\nstart\n");

    // the other server runs this release already: nothing to do there
    EXPECT_TRUE(Reported(1410, "split"));
    EXPECT_FALSE(std::ifstream("/srv/web/https-split/logs/events").good());
    EXPECT_FALSE(std::ifstream(Home("web/etc/mig.loc")).good());
}

// The web server's user owns logs/: a link it plants there, as the pid file or as logs/
// itself, may lead to a file of root's naming a root daemon. Nothing is read through a
// link, nothing is signalled and the planted link stays.
TEST_F(MigrateWebTest, APidFileLinkPlantedByTheWebUserSignalsNothing)
{
    RUN_WITH_OLD_WEB_SERVERS();
    OldInstallation();
    pid_t daemon = Orphan(); // a root daemon, running before the planted file was written
    usleep(100 * 1000);
    // a file of root's out of the web user's reach that names the daemon after a first token
    mkdir("/srv/rootonly", 0700);
    const std::string rootsFile = "/srv/rootonly/pid.bind.quillonsm_pid";
    std::ofstream(rootsFile) << "0 " << daemon << "\n";
    const std::string server = "/srv/web/https-planted";
    struct {
        const char *what;
        std::string link, target;
    } plants[] = {
        {"the pid file a link", kShop + "/logs/pid.bind.quillonsm_pid", rootsFile},
        {"logs/ a link", server + "/logs", "/srv/rootonly"},
    };
    mkdir(server.c_str(), 0755);
    ASSERT_EQ(chown((kShop + "/logs").c_str(), 65534, 65534), 0);
    for (const auto &p : plants) {
        ASSERT_EQ(symlink(p.target.c_str(), p.link.c_str()), 0) << p.what;
        std::string dir = p.link.substr(0, p.link.rfind("/logs"));
        StopOldSkyholdDaemons(dir.c_str());
        EXPECT_TRUE(Alive(daemon)) << p.what;
        struct stat st;
        EXPECT_EQ(lstat(p.link.c_str(), &st), 0) << p.what;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << p.what;
        EXPECT_TRUE(std::ifstream(rootsFile).good()) << p.what;
    }
}

// The stop block that the migration puts in the stop script runs as root, and reads a
// pid file in logs/, which the web server's user owns: a file or a link planted there
// gets no process of another user signalled; the file's owner's own process is stopped.
TEST_F(MigrateWebTest, TheStopBlockSignalsOnlyAProcessOfThePidFilesOwner)
{
    RUN_WITH_OLD_WEB_SERVERS();
    OldInstallation();
    ASSERT_EQ(MigrateSkyhold(), 0) << Reports();
    const std::string logs = kShop + "/logs", pidFile = logs + "/pid.bind.skyholdsm_pid";
    ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    pid_t rootDaemon = Orphan(), webControl = Orphan(65534);
    mkdir("/srv/rootonly", 0700);
    std::ofstream("/srv/rootonly/names-root") << "0 " << rootDaemon << "\n";
    struct {
        const char *what;
        pid_t named;
        bool asLink;
        bool stopped;
    } cases[] = {
        {"the web user's file naming a root daemon", rootDaemon, false, false},
        {"the web user's link to a root file naming a root daemon", rootDaemon, true, false},
        {"the web user's file naming its own process", webControl, false, true},
    };
    for (const auto &c : cases) {
        unlink(pidFile.c_str());
        if (c.asLink) {
            ASSERT_EQ(symlink("/srv/rootonly/names-root", pidFile.c_str()), 0) << c.what;
            ASSERT_EQ(lchown(pidFile.c_str(), 65534, 65534), 0) << c.what;
        } else {
            std::ofstream(pidFile) << "0 " << c.named << "\n";
            ASSERT_EQ(chown(pidFile.c_str(), 65534, 65534), 0) << c.what;
        }
        ASSERT_EQ(dcehost::run_program({"/bin/sh", kShop + "/stop"}, {}, nullptr), 0) << c.what;
        for (int i = 0; i < 1500 && c.stopped && Alive(c.named); ++i) // up to 30 s
            usleep(20 * 1000);
        EXPECT_EQ(Alive(c.named), !c.stopped) << c.what;
    }
    EXPECT_TRUE(Alive(rootDaemon));
}

// Without a start script the server would be halted and left down: nothing is changed,
// the marker stays, and once the script is back the migration goes through.
TEST_F(MigrateWebTest, AMissingStartScriptFailsBeforeTheServerIsTouched)
{
    RUN_WITH_OLD_WEB_SERVERS();
    OldInstallation();
    WriteHome("web/etc/servers", "web shop secure Enterprise data /srv/web\n");
    const std::string oldObj = Read(kShop + "/config/obj.conf");
    ASSERT_EQ(rename((kShop + "/start").c_str(), (kShop + "/start.away").c_str()), 0);
    ClearReports();
    EXPECT_EQ(MigrateSkyhold(), 3);
    EXPECT_TRUE(Reported(3, (kShop + "/start").c_str()));
    EXPECT_TRUE(Reported(1405, "web shop", kShop.c_str()));
    EXPECT_TRUE(Reported(1407));
    EXPECT_EQ(Read(kShop + "/config/obj.conf"), oldObj);
    EXPECT_FALSE(std::ifstream(kShop + "/logs/events").good());
    EXPECT_TRUE(std::ifstream(Home("web/etc/mig.loc")).good());

    ASSERT_EQ(rename((kShop + "/start.away").c_str(), (kShop + "/start").c_str()), 0);
    ClearReports();
    EXPECT_EQ(MigrateSkyhold(), 0) << Reports();
    EXPECT_NE(Read(kShop + "/config/obj.conf"), oldObj);
    EXPECT_FALSE(std::ifstream(Home("web/etc/mig.loc")).good());
}

} // namespace
