// Taking DCE off a host, in a sandbox whose /etc/default/init, /etc/rc3.d and
// /krb5/krb.conf are fixtures: the daemons stop, the installation is emptied as listed,
// links planted by another user lead nowhere, and only root may do it.
#include "cellconf/scrape_dce.h"
#include "sandbox_cell_fixture.h"

#include <sys/stat.h>

namespace {

const char kDced[] = "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0";
const char kSecd[] = "4c878280-5000-0000-0d00-028714000000,1.0";

// Ends in a slash, since callers append the fixture's name directly.
std::string FixtureDir() { return std::string(DCEHOST_TEST_DIR) + "/tests/sandbox/fixtures/"; }

class Scrape : public CellTest {
  protected:
    void SetUp() override
    {
        CellTest::SetUp();
        dce_clock_set_scale(40); // the stop waits pass in a second or two
    }

    // lstat looks at the link itself, so a symlink counts as present even when its target is gone.
    // The planted-link test needs this: stat would answer for the target instead.
    bool There(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // Creates each directory between home_ and the file, then the file. The search for slashes
    // starts past home_, so "var/audit/client/.keep" makes var, var/audit and var/audit/client in
    // turn. mkdir's result is ignored because a directory is often there from an earlier call.
    void Make(const std::string &rel, const std::string &text = "x")
    {
        std::string path = Home(rel);
        for (size_t at = home_.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at)
            mkdir(path.substr(0, at).c_str(), 0755);
        std::ofstream(path) << text;
    }
    // Polls waitpid up to 100 times, 20 ms apart, so it gives up after about two seconds. The
    // process must be a child of this one, and success reaps it: asking a second time for the same
    // pid would return false.
    static bool Gone(pid_t pid)
    {
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Belongs at the top of a test body. Outside the sandbox it reruns the test inside one, with the
// three host paths replaced by fixtures, and its return leaves the outer body. Anything placed
// before it would also run on the real host.
#define RUN_WITH_HOST_FILES()                                                                                          \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/etc/default/init=" + FixtureDir() + "init", "--host",         \
                                             "/etc/rc3.d=" + FixtureDir() + "rc3.d", "--host",                         \
                                             "/krb5/krb.conf=" + FixtureDir() + "krb.conf"});                          \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

TEST_F(Scrape, EmptiesTheInstallationAndStopsTheDaemons)
{
    RUN_WITH_HOST_FILES();
    // what a configured host holds
    for (const char *rel :
         {"etc/cfg.dat", "etc/cdsadv.pid", "etc/ipc.shm", "etc/security/pe_site", "etc/security/pe_site.old",
          "etc/rspfiles/dce.rsp", "var/adm/time/dtsd.binding", "var/adm/sub/kept", "var/audit/client/sub/deep/trail",
          "var/security/creds/dcecred_1", "var/svc/fatal.log", "var/svc/notes.txt", "krb5/v5srvtab", "usr/tmp/scratch"})
        Make(rel);
    // A mode unlike the usual 0644, so that the check after the scrape can tell a kept mode from
    // the default of a newly created file.
    chmod("/etc/default/init", 0640);

    pid_t dced = Spawn(Home("bin/dced"));
    pid_t secd = Spawn(Home("bin/secd"));
    // Both daemons must answer before the scrape; otherwise their disappearance below would not
    // show that the scrape stopped running servers.
    ASSERT_TRUE(Answers(kDced));
    ASSERT_TRUE(Answers(kSecd));

    ClearReports();
    EXPECT_EQ(ScrapeDce(), 0) << Reports();
    EXPECT_TRUE(Gone(dced));
    EXPECT_TRUE(Gone(secd));
    EXPECT_TRUE(Reported(1428, "DCE"));
    EXPECT_FALSE(Reported(1429));

    // The directory var/audit/client/sub goes with everything beneath it, down to deep/trail,
    // while its parent var/audit/client has to remain.
    for (const char *rel :
         {"dce_cf.db", "etc/cfg.dat", "etc/cdsadv.pid", "etc/ipc.shm", "etc/security/pe_site",
          "etc/security/pe_site.old", "etc/rspfiles/dce.rsp", "var/adm/time/dtsd.binding", "var/audit/client/sub",
          "var/security/creds/dcecred_1", "var/svc/fatal.log", "krb5/v5srvtab", "usr/tmp/scratch"})
        EXPECT_FALSE(There(Home(rel))) << rel;
    // a directory below var/adm is not one of the listed ones: it stays with its file
    EXPECT_TRUE(There(Home("var/adm/sub/kept")));
    // The sweep picks by name here: fatal.log was erased from this same directory, and notes.txt
    // stays.
    EXPECT_TRUE(There(Home("var/svc/notes.txt")));
    EXPECT_TRUE(There(Home("var/audit/client")));

    EXPECT_FALSE(There("/krb5/krb.conf"));
    EXPECT_FALSE(There("/etc/rc3.d/S15-20dce"));
    EXPECT_FALSE(There("/etc/rc3.d/S15-10dce-clean"));
    EXPECT_TRUE(There("/etc/rc3.d/S99other"));
    // The whole text is compared, so the remaining lines must keep their order and wording. The
    // line taken out is named by message 95, checked below.
    EXPECT_EQ(Read("/etc/default/init"),
              "# default environment of init and the services it starts\nTZ=Europe/Berlin\nCMASK=022\nLC_ALL=C\n");
    struct stat st;
    ASSERT_EQ(stat("/etc/default/init", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the rewrite keeps the file's mode";
    EXPECT_TRUE(Reported(95, "DCEAUDITON=1", "/etc/default/init"));

    // a later sweep that finds files says so only once per process
    Make("etc/cfg.dat");
    ClearReports();
    // ScrapeDce above has already given message 1428 in this process. The file is still erased,
    // but the message does not come again, so this check depends on running after the scrape.
    EXPECT_EQ(EraseFilesInList(DceFilesToErase, 0), 0u);
    EXPECT_FALSE(There(Home("etc/cfg.dat")));
    EXPECT_FALSE(Reported(1428, "DCE"));
    // and nothing to erase is no failure and no message
    EXPECT_EQ(EraseFilesInList(DceDirsToErase, 1), 0u);
}

TEST_F(Scrape, PlantedLinksLeadNowhere)
{
    RUN_WITH_HOST_FILES();
    // what an ordinary user could leave in the places they may write
    Make("usr/tmp/.keep");
    Make("var/security/creds/.keep");
    Make("var/rpc/.keep");
    // These three directories are opened to all users, because the links below are made as an
    // ordinary user. The first two also get the sticky bit, as /tmp has.
    chmod(Home("usr/tmp").c_str(), 01777);
    chmod(Home("var/security/creds").c_str(), 01777);
    chmod(Home("var/rpc").c_str(), 0777);
    // Known content and a mode of 0600 make a write or chmod that went through the planted link
    // visible afterwards.
    Write("shadow", "root:secret\n", 0600);
    mkdir(Path("elsewhere").c_str(), 0755);
    Write("elsewhere/data", "keep me\n");
    chmod(Path("elsewhere").c_str(), 0777);
    const std::string shadow = Path("shadow"), elsewhere = Path("elsewhere");
    // The results are joined with | and not ||, so each link is attempted. symlink gives 0 or -1,
    // and the sum of bits is 0 only when all three were made.
    ASSERT_EQ(AsOrdinaryUser([&] {
                  return symlink(shadow.c_str(), Home("var/security/creds/dcecred_x").c_str()) |
                         symlink(elsewhere.c_str(), Home("usr/tmp/dir").c_str()) |
                         symlink(elsewhere.c_str(), Home("var/rpc/socket").c_str());
              }),
              0);
    // and what root may plant: a link into the tree of a directory only root writes
    Make("var/audit/client/.keep");
    // This link lies inside a tree that is removed recursively, so it tests that the descent
    // removes a link without entering the directory behind it.
    ASSERT_EQ(symlink(elsewhere.c_str(), Home("var/audit/client/linked").c_str()), 0);

    EXPECT_EQ(ScrapeDce(), 0) << Reports();
    for (const char *rel : {"var/security/creds/dcecred_x", "usr/tmp/dir", "var/rpc/socket", "var/audit/client/linked"})
        EXPECT_FALSE(There(Home(rel))) << rel << ": the link itself goes";
    // stat on the real path, not on the link: the target must keep its mode and text after the
    // link to it has been removed.
    struct stat st;
    ASSERT_EQ(stat(shadow.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read(shadow), "root:secret\n");
    EXPECT_EQ(Read(elsewhere + "/data"), "keep me\n");
}

TEST_F(Scrape, OnlyRootMayRemoveDce)
{
    Make("etc/cfg.dat");
    ClearReports();
    // The lambda reduces the answer to 0 for the expected code 1421 and 1 for anything else, so a
    // scrape that returned 0 would fail the test as well.
    EXPECT_EQ(AsOrdinaryUser([] { return ScrapeDce() == 1421 ? 0 : 1; }), 0);
    EXPECT_TRUE(There(Home("etc/cfg.dat")));
    EXPECT_TRUE(There(Home("dce_cf.db")));
    EXPECT_TRUE(Reported(1429));
}

} // namespace
