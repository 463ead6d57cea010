// Migrating a host configured by the previous release, in a sandbox whose
// /etc/default/init and /etc/dce_modules are the previous release's: the new files
// from its setup_state, the old ones renamed, and a failure that leaves the way back.
#include "cellconf/config_data.h"
#include "cellconf/migration.h"
#include "sandbox_cell_fixture.h"

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

std::string FixtureDir() { return std::string(DCEHOST_TEST_DIR) + "/tests/sandbox/fixtures/migration/"; }

#define RUN_WITH_OLD_HOST()                                                                                            \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/etc/default/init=" + FixtureDir() + "init", "--host",         \
                                             "/etc/dce_modules=" + FixtureDir() + "dce_modules"});                     \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

class MigrateDceTest : public CellTest {
  protected:
    void SetUp() override
    {
        CellTest::SetUp();
        DcePath[0] = 0;
        BackupPath[0] = 0;
    }
    // A host as the previous release left it, with the installation's check done.
    void OldHost()
    {
        mkdir(Home("etc/security").c_str(), 0755);
        mkdir(Home("var").c_str(), 0755);
        mkdir(Home("var/dced").c_str(), 0755);
        mkdir(Home("tcl").c_str(), 0755);
        mkdir(Home("krb5").c_str(), 0755);
        WriteHome("etc/setup_state", Read(FixtureDir() + "setup_state"));
        WriteHome("krb5/pwd_strength_tab", "key");
        WriteHome("var/dced/stale.db", "old");
        mkdir(Path("saved").c_str(), 0755);
        setenv("MIGSAVE", Path("saved").c_str(), 1);
        unsetenv("RPC_SUPPORTED_PROTSEQS");
        ASSERT_EQ(MigrateCheck("upgradecheck"), 0u);
        unsetenv("MIGSAVE");
    }
    std::string Shown(const std::string &rel)
    {
        std::string t = Read(Home(rel));
        for (size_t at; (at = t.find(home_)) != std::string::npos;)
            t.replace(at, home_.size(), "$DCELOCAL");
        return t;
    }
    static int Mode(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
};

TEST_F(MigrateDceTest, SetupStateBecomesTheNewFilesAndTheOldOnesAreRenamed)
{
    RUN_WITH_OLD_HOST();
    OldHost();
    ClearReports();
    ASSERT_EQ(MigrateDce(nullptr, "cell_admin", "secret"), 0) << Reports();

    EXPECT_EQ(Shown("etc/cfg.dat"), "dced:sec_cl 2\nsecd 2\ndtsd 2\ncdsadv 2\ndced:rpc 2\nauditd 1\n"
                                    "nsswitch 1\npwd_strengthd:pwd_strength 2\n");
    EXPECT_EQ(Shown("etc/cfgarg.dat"), "secd: -v\ndtsd: -c\ndced: -b -t 1440 -v\ncdsadv: \nauditd: \n"
                                       "pwd_strength:\"$DCELOCAL/bin/pwd_strengthd\": -v -s pwd_strength\n"
                                       "nsscelld: \n");
    ConfigData written;
    written.path = Home("etc/cellconf.dat");
    ASSERT_EQ(written.read(), 0);
    ASSERT_EQ(written.server_count, 1);
    EXPECT_STREQ(written.servers->name, "pwd_strength");
    EXPECT_EQ(std::string(written.servers->server_command), home_ + "/bin/pwd_strengthd");
    EXPECT_STREQ(written.servers->command_args, "-v -s pwd_strength");

    // the clerk's two lines keep it a clerk; the database was made afresh
    EXPECT_EQ(written.kinds[0], ConfigData().kinds[0]);
    EXPECT_TRUE(std::ifstream(Home("var/dced/Acl.db")).good());
    EXPECT_FALSE(std::ifstream(Home("var/dced/stale.db")).good());

    EXPECT_EQ(Shown("etc/protseqs.rpc"), "ncacn_ip_tcp:ncadg_ip_udp");
    EXPECT_EQ(Shown("etc/security/sso_cell"), "defaultcell = /.../demo.cell\n");
    EXPECT_EQ(Mode(Home("etc/security/sso_cell")), 0644);
    EXPECT_EQ(Shown("krb5/pwd_strength"), "key");
    EXPECT_NE(Read("/etc/default/init").find("DCEAUDITWRAP=1"), std::string::npos);

    // the site's commands carry over; the old file keeps its mode and gets the note
    EXPECT_EQ(Read(Home("tcl/user_cmd.tcl")).rfind("set pre_start_dce ", 0), 0u);
    EXPECT_EQ(Read(Home("tcl/user_cmd.tcl")).find("post_start"), std::string::npos);
    EXPECT_EQ(Mode(Home("tcl/user_cmd.tcl")), 0644);
    EXPECT_EQ(Read("/etc/dce_modules/local_envf").rfind("# NOTE NOTE", 0), 0u);
    EXPECT_FALSE(std::ifstream("/etc/dce_modules/local_envl").good());

    EXPECT_FALSE(std::ifstream(Home("etc/setup_state")).good());
    EXPECT_FALSE(std::ifstream(Home("etc/mig.loc")).good());
    EXPECT_TRUE(std::ifstream(Home("etc/setup_state.prev")).good());
    EXPECT_EQ(Read(Home("etc/mig.loc.prev")), Path("saved") + "/");
    EXPECT_TRUE(Reported(1384)); // still the master: intercell accounts need validating

    // a second run finds the host migrated
    ClearReports();
    EXPECT_EQ(MigrateDce(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(Reported(1379, "DCE"));
    EXPECT_EQ(Password[0], 0);
}

TEST_F(MigrateDceTest, ACfgDatThatCannotBeWrittenFailsAndKeepsTheWayBack)
{
    RUN_WITH_OLD_HOST();
    // etc/ on a five-page file system: what the check and the first steps write there
    // fills it, so cfg.dat is the first file that cannot be written
    ASSERT_EQ(mount("tmpfs", Home("etc").c_str(), "tmpfs", 0, "size=20k"), 0);
    OldHost();
    ClearReports();
    EXPECT_EQ(MigrateDce(nullptr, "cell_admin", "secret"), 104);
    EXPECT_TRUE(Reported(104, Home("etc/cfg.dat").c_str())) << Reports();
    EXPECT_TRUE(std::ifstream(Home("etc/cellconf.dat")).good());
    EXPECT_FALSE(std::ifstream(Home("etc/cfg.dat")).good());
    EXPECT_TRUE(std::ifstream(Home("etc/setup_state")).good());
    EXPECT_TRUE(std::ifstream(Home("etc/mig.loc")).good());
    EXPECT_FALSE(std::ifstream(Home("etc/setup_state.prev")).good());

    // a rerun is refused while cellconf.dat is there: it must be removed by hand first
    ClearReports();
    EXPECT_EQ(MigrateDce(nullptr, nullptr, nullptr), 1365);
    umount(Home("etc").c_str());
}

TEST_F(MigrateDceTest, ARunningDaemonStopsTheMigrationBeforeAnyFileChanges)
{
    RUN_WITH_OLD_HOST();
    OldHost();
    Spawn(Home("bin/dced"));
    ClearReports();
    EXPECT_EQ(MigrateDce(nullptr, nullptr, nullptr), 1377);
    EXPECT_TRUE(std::ifstream(Home("etc/mig.loc")).good());
    EXPECT_FALSE(std::ifstream(Home("etc/cfg.dat")).good());
    EXPECT_FALSE(std::ifstream(Home("etc/cellconf.dat")).good());
}

} // namespace
