// A response file written into a directory anyone may write, on a file system that is
// full: the new file cannot be closed whole, and the write leaves the previous file and
// both backups as they were (root's private files, written over by user nobody). Nothing
// is removed or renamed before the new file holds the name, so no page is given back
// that would let it fit.
#include "cellconf/rsp_entry.h"
#include "foundation_fixture.h"
#include "sandbox/sandbox_test.h"

#include <filesystem>
#include <map>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

class RspFullDisk : public FoundationTest {};

TEST_F(RspFullDisk, AFailedCloseLeavesTheBackupsAlone)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    std::string open = Path("open");
    mkdir(open.c_str(), 0777);
    ASSERT_EQ(mount("tmpfs", open.c_str(), "tmpfs", 0, "size=256k,mode=0777"), 0) << strerror(errno);
    const std::map<std::string, std::string> before{{"dce.rsp", "cell_name = roots.cell\n"},
                                                    {"dcersp.bk1", "cell_name = first.backup\n"},
                                                    {"dcersp.bk2", "cell_name = second.backup\n"}};
    for (const auto &[name, text] : before)
        Write("open/" + name, text, 0600);
    // fill what is left of the file system
    {
        std::ofstream fill(Path("open/fill"), std::ios::binary);
        std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()) && fill.flush()) {
        }
    }

    int rc = AsOrdinaryUser([&] {
        dce_cell_data *cell = AllocCellStruct();
        std::snprintf(cell->cell_name, sizeof cell->cell_name, "%s", "new.cell");
        // long values: a new file of more pages than a removed backup would give back
        std::string longName(250, 'n');
        for (char *field : {cell->cell_administrator, cell->master_security_server_name, cell->cds_server_name,
                            cell->hosts->lan_profile, cell->hosts->kdc_profile, cell->hosts->kdc_ini_file})
            std::snprintf(field, 251, "%s", longName.c_str());
        int failed = write_config_rsp(cell, Path("open/dce.rsp").c_str());
        FreeCellStruct(cell);
        return failed;
    });
    EXPECT_EQ(rc, 1);
    std::map<std::string, std::string> after;
    for (const auto &e : std::filesystem::directory_iterator(open))
        if (e.path().filename() != "fill")
            after[e.path().filename().string()] = Read(e.path().string());
    EXPECT_EQ(after, before);
    // the write or the close of the new file tells of it, as the full disk is met
    EXPECT_TRUE(Reported(5, Path("open/dce.rsp").c_str()) || Reported(279, Path("open/dce.rsp").c_str())) << Reports();
    umount(open.c_str());
}

} // namespace
