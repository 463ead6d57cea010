// The migration steps the migration command runs besides MigrateDce, against the
// stand-in cell and over a sandbox's /etc/inittab and /etc/security/login.cfg.
#include "cellconf/config_data.h"
#include "cellconf/migration.h"
#include "sandbox_cell_fixture.h"

#include <cerrno>

#include <sys/stat.h>

namespace {

std::string FixtureDir() { return std::string(DCEHOST_TEST_DIR) + "/tests/sandbox/fixtures/migration/host/"; }

// A macro rather than a function, because its return has to leave the test body itself: outside
// the sandbox the test is run again inside one, and the outer process executes nothing below this
// line. The argument has the form path=source, the path being the one the test sees.
#define RUN_IN_SANDBOX_WITH_HOST(fixture)                                                                              \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", fixture});                                                      \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

using MigrateHostSteps = CellTest;

TEST(MigrateGetArgs, TextAfterTheKey)
{
    // The key may stand anywhere in the text, and the blanks after it are kept, so "x=1 dced=\t-v"
    // with key "dced=" gives "\t-v". A rest of nothing but white space counts as no arguments.
    struct Case {
        const char *text, *key, *want; // want null: left as it was
    } cases[] = {
        {"dced -b -t 1440", "dced", " -b -t 1440"},
        {"x=1 dced=\t-v", "dced=", "\t-v"},
        {"dced -v dced -x", "dced", " -v dced -x"}, // the first occurrence counts
        {"dced \t\n", "dced", nullptr},
        {"dced", "dced", nullptr},
        {"secd -v", "dced", nullptr},
    };
    for (const Case &c : cases) {
        // Starting from null makes an untouched pointer visible: EXPECT_STREQ takes two nulls as
        // equal, and free accepts null. A non-null result is the caller's to free.
        char *out = nullptr;
        GetArgs(c.text, c.key, &out);
        EXPECT_STREQ(out, c.want) << c.text;
        std::free(out);
    }
}

TEST_F(MigrateHostSteps, RegistryVersionIsRaisedAsTheCellAdministrator)
{
    RUN_IN_SANDBOX();
    // Programs looked up by name are found in the build's bin directory before the system's.
    setenv("PATH", (std::string(DCEHOST_BINARY_DIR) + "/bin:/usr/bin:/bin").c_str(), 1);
    MakeCell("principal cell_admin 100\ngroup acct-admin 90\norg none 12\nmember acct-admin cell_admin\n"
             "account cell_admin acct-admin none =Admin-Pw1 \"\" /root /bin/sh 0 0 -\n");
    std::string version = Home("var/security/rgy_version");
    MigrateData mig;

    // not a security server: nothing to do
    EXPECT_EQ(ModifySecdRegistry(&mig, "cell_admin", "wrong"), 0u);

    // The same wrong password that passed above now fails, which shows that the earlier call
    // returned before any login.
    mig.sec_srv.found = 1;
    ClearReports();
    EXPECT_EQ(ModifySecdRegistry(&mig, "cell_admin", "wrong"), 1u);
    EXPECT_TRUE(Reported(309, "celllogon", "1")) << Reports();
    // A refused login must leave the registry version unraised.
    EXPECT_EQ(Read(version).find("secd.dce.1.1"), std::string::npos);

    ClearReports();
    EXPECT_EQ(ModifySecdRegistry(&mig, "cell_admin", "Admin-Pw1"), 0u) << Reports();
    EXPECT_NE(Read(version).find("secd.dce.1.1"), std::string::npos);
    // The command is logged in full, so the next check makes sure that the password does not get
    // into the same log.
    EXPECT_NE(Reports().find("dcecp -c registry modify -version {secd.dce.1.1}"), std::string::npos);
    EXPECT_EQ(Reports().find("Admin-Pw1"), std::string::npos);
    struct stat st;
    EXPECT_NE(stat(Home("var/security/creds/celllogon.0").c_str(), &st), 0); // logged off
    EXPECT_NE(stat(Home("migrate.log").c_str(), &st), 0);
}

TEST_F(MigrateHostSteps, LoginConfigurationNamesTheIntegratedLogin)
{
    RUN_IN_SANDBOX_WITH_HOST(std::string("/etc/security=")); // an empty directory
    // The program line counts only within the DCE stanza: in the third case KRB5 has already begun
    // a new one. Comment lines are skipped, and the path must match to its end, so DCE2 is not
    // found.
    struct Case {
        const char *file;
        int found;
    } cases[] = {
        {"* the integrated login\nDCE:\n\tprogram = /usr/lib/security/DCE\n", 1},
        {"files:\n\tprogram=/bin/x\n\nDCE:\n* program=none\n\toptions=authonly\n\tprogram=/usr/lib/security/DCE\n", 1},
        {"DCE:\n\toptions=authonly\nKRB5:\n\tprogram=/usr/lib/security/DCE\n", 0},
        {"\tprogram=/usr/lib/security/DCE\n", 0},
        {"DCE:\n\tprogram=/usr/lib/security/DCE2\n", 0},
    };
    for (const Case &c : cases) {
        // The temporary stream truncates the previous case's file and is closed at the end of the
        // statement, so the text is on disk before it is read.
        std::ofstream("/etc/security/login.cfg") << c.file;
        // A fresh record per case keeps an earlier found = 1 from leaking into the next.
        MigrateData mig;
        EXPECT_EQ(GetLoginCfgInfo(nullptr, &mig), 0u);
        EXPECT_EQ(mig.dceunixd.found, c.found) << c.file;
        EXPECT_EQ(mig.dceunixd.partial, 0);
    }
    // A missing file is no error: the step succeeds and finds nothing.
    std::remove("/etc/security/login.cfg");
    MigrateData mig;
    EXPECT_EQ(GetLoginCfgInfo(nullptr, &mig), 0u);
    EXPECT_EQ(mig.dceunixd.found, 0);
}

TEST_F(MigrateHostSteps, TheIntegratedLoginLeavesInittab)
{
    RUN_IN_SANDBOX_WITH_HOST("/etc/inittab=" + FixtureDir() + "inittab");
    // An unusual mode, so that a rewrite which recreated the file with default permissions would
    // show up below.
    chmod("/etc/inittab", 0640);
    std::string table = Read("/etc/inittab");
    MigrateData mig;

    // the host's initdel removes the record: without it nothing changes and the step fails
    setenv("PATH", "/nonexistent", 1);
    ClearReports();
    // The empty search path makes the command fail with ENOENT, which the report has to carry
    // along with message 101.
    EXPECT_EQ(RemoveDceunixdFromInittab(nullptr, &mig), 101u);
    EXPECT_TRUE(Reported(101, "initdel \"dceu\"", -1, ENOENT)) << Reports();
    EXPECT_EQ(Read("/etc/inittab"), table);

    setenv("PATH", (std::string(DCEHOST_SOURCE_DIR) + "/platform/bin:/usr/bin:/bin").c_str(), 1);
    ClearReports();
    EXPECT_EQ(RemoveDceunixdFromInittab(nullptr, &mig), 0u);
    EXPECT_TRUE(Reported(59, "dceunixd"));
    // The comment line naming dceunixd survives, since the record is removed by its identifier,
    // dceu, and not by a search for the program's name.
    EXPECT_EQ(Read("/etc/inittab"), "ap::sysinit:/sbin/autopush -f /etc/iu.ap\n"
                                    ": a comment naming /opt/dcelocal/bin/dceunixd\n"
                                    "sc:234:respawn:/usr/lib/saf/sac -t 300\n");
    struct stat st;
    ASSERT_EQ(stat("/etc/inittab", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A repeated run finds no record, and succeeds without reporting a removal.
    ClearReports();
    EXPECT_EQ(RemoveDceunixdFromInittab(nullptr, &mig), 0u);
    EXPECT_FALSE(Reported(59, "dceunixd"));
}

} // namespace
