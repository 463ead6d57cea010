// upgradecheck at installation time: its exit status answers whether this host may be
// migrated, and the marker records where the installation saved the old configuration.
#include <sys/stat.h>

#include "command_run.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::Output;
using cmdtest::Slurp;
using cmdtest::Spit;

// Runs upgradecheck against a scratch installation and checks what it leaves behind: the exit
// status, the marker files in etc and the log. SetUp provides an empty etc and a save directory, a
// test plants the files that decide the outcome, and then Check runs the command. Check clears
// nothing, so a test that calls it twice must remove whatever the first run or its own setup left
// that would sway the second.
class Upgradecheck : public cmdtest::TempTree {
  protected:
    fs::path local, save;

    void SetUp() override
    {
        TempTree::SetUp();
        local = dir / "dcelocal";
        save = dir / "saved";
        fs::create_directories(local / "etc");
        fs::create_directories(save);
    }
    Output Check(bool with_migsave = true)
    {
        std::map<std::string, std::optional<std::string>> env{{"DCELOCAL", local.string()},
                                                              {"DCE_CFG_LOGPATH", std::nullopt}};
        env["MIGSAVE"] = with_migsave ? std::optional<std::string>(save.string()) : std::nullopt;
        return Run("upgradecheck", {}, "", env);
    }
    std::string Log() { return Slurp(local / "etc/cellconf.log"); }
};

const char kSetupState[] = "# written by the previous release\nsecd='-v'\nstartup_secd=1\n";

TEST_F(Upgradecheck, ExitStatusFromEachKindOfHost)
{
    struct Case {
        const char *what;
        bool migsave, setup_state, cellconf_dat, marker_dir;
        int status;
        const char *marker; // content of etc/mig.loc afterwards; null: absent
    };
    // The rows keep a bare pointer into this string, so it has to be declared before the table and
    // stay unchanged while the loop runs. The expected marker is MIGSAVE with a slash appended.
    const std::string saved = save.string() + "/";
    const Case cases[] = {
        {"previous release, MIGSAVE set", true, true, false, false, 0, saved.c_str()},
        {"MIGSAVE unset", false, true, false, false, 121, nullptr},
        {"new files exist already", true, true, true, false, 85, nullptr},
        {"no setup_state", true, false, false, false, 86, nullptr},
        {"marker cannot be written", true, true, false, true, 104, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share one tree, so etc is rebuilt for each; otherwise the cellconf.dat of one row
        // would turn a later row's status into 85.
        fs::remove_all(local / "etc");
        fs::create_directories(local / "etc");
        // a stale marker from an earlier check is replaced or erased
        Spit(local / "etc/mig.loc", "/stale");
        if (c.setup_state)
            Spit(local / "etc/setup_state", kSetupState);
        if (c.cellconf_dat)
            Spit(local / "etc/cellconf.dat", "x");
        // A directory with something in it can be neither opened for writing nor unlinked like a
        // file, which forces the failure. The stale file has to go first, because
        // create_directories fails when a regular file holds the name.
        if (c.marker_dir) {
            fs::remove(local / "etc/mig.loc");
            fs::create_directories(local / "etc/mig.loc/inside");
        }
        Output o = Check(c.migsave);
        EXPECT_EQ(o.status, c.status) << o;
        if (c.marker) {
            EXPECT_EQ(Slurp(local / "etc/mig.loc"), c.marker);
            EXPECT_EQ(fs::status(local / "etc/mig.loc").permissions(), fs::perms(0644));
        } else if (!c.marker_dir) {
            EXPECT_FALSE(fs::exists(local / "etc/mig.loc"));
        }
    }
}

TEST_F(Upgradecheck, RefusalsNameTheFilesInTheLogOnly)
{
    Spit(local / "etc/setup_state", kSetupState);
    Spit(local / "etc/cfg.dat", "secd 2\n");
    Output o = Check();
    EXPECT_EQ(o.status, 85);
    EXPECT_EQ(o.out.find("already exist"), std::string::npos) << o;
    EXPECT_NE(Log().find("DCE migration cannot be performed because the following files already exist"),
              std::string::npos);
    EXPECT_NE(Log().find(local.string() + "/etc/cfg.dat"), std::string::npos);

    // The log of the first run is still there, so the checks below look for wording that belongs
    // to the missing-file refusal.
    fs::remove(local / "etc/setup_state");
    fs::remove(local / "etc/cfg.dat");
    o = Check();
    EXPECT_EQ(o.status, 86);
    EXPECT_NE(Log().find("the following files were not found"), std::string::npos);
    EXPECT_NE(Log().find(local.string() + "/etc/setup_state"), std::string::npos);
}

TEST_F(Upgradecheck, DfsServersInTheOldStateHandOverThroughTheirOwnMarker)
{
    Spit(local / "etc/setup_state", "# old\nstartup_dfsd=1\n");
    // With an ordinary setup_state this file means status 85, as the table above shows; the
    // startup_dfsd line is what turns the same host into status 0.
    Spit(local / "etc/cellconf.dat", "x");
    Output o = Check();
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_EQ(Slurp(local / "etc/mig.loc.dfs"), save.string() + "/");
    EXPECT_FALSE(fs::exists(local / "etc/mig.loc"));

    // a DFS name inside a comment is no DFS server
    fs::remove(local / "etc/mig.loc.dfs");
    // cellconf.dat is still in place, so 85 shows that the ordinary refusal applies again and the
    // commented name was not counted.
    Spit(local / "etc/setup_state", "# _dfsd was here\nsecd=\n");
    EXPECT_EQ(Check().status, 85);
    EXPECT_FALSE(fs::exists(local / "etc/mig.loc.dfs"));
}

} // namespace
