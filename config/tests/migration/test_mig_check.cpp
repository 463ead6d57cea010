// Whether a migration is pending, asked in the process that also runs the check.
#include "cellconf/migration.h"
#include "foundation_fixture.h"

namespace {

using MigCheck = FoundationTest;

TEST_F(MigCheck, PendingMigratedOrMarkerMissing)
{
    DcePath[0] = 0; // this test's installation
    Write("etc/setup_state", "secd=\n");
    EXPECT_EQ(IsDCEAlreadyMigrated(), 3); // old state there, but no marker
    EXPECT_TRUE(Reported(3, Path("etc/mig.loc").c_str()));

    Write("etc/mig.loc", "/saved/old");
    EXPECT_EQ(IsDCEAlreadyMigrated(), 0);
    EXPECT_STREQ(BackupPath, "/saved/old/");

    // the new files exist and neither old file is left: migrated, quietly
    std::remove(Path("etc/mig.loc").c_str());
    std::remove(Path("etc/setup_state").c_str());
    Write("etc/cellconf.dat", "x");
    Write("etc/cfg.dat", "secd 2\n");
    ClearReports();
    EXPECT_EQ(IsDCEAlreadyMigrated(), 1379);
    EXPECT_EQ(Reports(), "");
}

TEST_F(MigCheck, TheCheckTakesMigsaveAfreshAfterAMarkerWasRead)
{
    DcePath[0] = 0;
    Write("etc/setup_state", "secd=\n");
    Write("etc/mig.loc", "/from/an/earlier/check");
    ASSERT_EQ(IsDCEAlreadyMigrated(), 0);
    setenv("MIGSAVE", Path("saved").c_str(), 1);
    EXPECT_EQ(MigrateCheck("upgradecheck"), 0u);
    unsetenv("MIGSAVE");
    EXPECT_EQ(Read(Path("etc/mig.loc")), Path("saved") + "/");
}

} // namespace
