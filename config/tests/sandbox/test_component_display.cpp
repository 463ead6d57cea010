// The component status table of a host in a sandbox, against golden texts: stand-in
// daemons running or not, the configuration-only form, the DFS letter, and labels cut
// to the column by display width.
//
// CELLCONF_WRITE_GOLDEN=1 rewrites the golden texts from what the table shows.
#include "cellconf/component_display.h"
#include "cellconf/daemon_probes.h"
#include "sandbox_cell_fixture.h"

#include <clocale>

namespace {

const std::string kGolden = std::string(DCEHOST_TEST_DIR) + "/tests/operations/golden";

class ComponentDisplay : public CellTest {
  protected:
    // The table as the status command prints it, from a program of its own.
    std::string Table(const std::string &args, int *status)
    {
        std::string command = std::string(DCEHOST_BINARY_DIR) + "/bin/cellconf_gather display " + args + " 2>&1";
        FILE *p = popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        int rc = p ? pclose(p) : -1;
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return out;
    }
};

TEST_F(ComponentDisplay, TablesAgainstTheirGoldenTexts)
{
    RUN_IN_SANDBOX();
    setenv("RPC_SUPPORTED_PROTSEQS", "ncacn_ip_tcp", 1);
    WriteHome("etc/cfg.dat", "dced:sec_cl 2\ndced:rpc 2\ncdsadv 1\nsnmp 2\ndceunixd 2\npam 2\n"
                             "pwd_strengthd:acct1 2\n");
    Spawn(Home("bin/dced"));
    Spawn(Home("bin/dceunixd"));
    ASSERT_TRUE(Answers("e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0")) << "dced answers";
    int count = 0;
    for (int i = 0; i < 600 && count != 1; ++i) {
        PidsAndCount(Home("bin/dceunixd").c_str(), 1, nullptr, &count);
        if (count != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(count, 1) << "dceunixd runs";
    struct Row {
        const char *args, *golden;
        int status;
    } rows[] = {
        {"A", "A.txt", 0},
        {"D list", "D-list.txt", 0},
        {"F", "F.txt", 0}, // DFS only: the hook shows nothing, no closing line
        {"D beta", "D-named.txt", 0},
    };
    bool write = std::getenv("CELLCONF_WRITE_GOLDEN") != nullptr;
    for (const Row &r : rows) {
        int status = -1;
        std::string got = Table(r.args, &status);
        EXPECT_EQ(status, r.status) << r.args;
        std::string file = kGolden + "/" + r.golden;
        if (write)
            std::ofstream(file) << got;
        EXPECT_EQ(got, Read(file)) << r.args;
    }

    // nothing configured: the DCE letter says so
    WriteHome("etc/cfg.dat", "");
    int status = -1;
    std::string none = Table("D list", &status);
    EXPECT_NE(none.find(Msg(298, "DCE")), std::string::npos) << none;
    EXPECT_EQ(none.find(Msg(291)), std::string::npos);

    unsigned configured = COMP_BIT_EMS, partial = 0, running = 0, deaf = 0, unconfirmed = 0;
    WriteHome("etc/cfg.dat", "dced:sec_cl 2\ndced:rpc 2\ncdsadv 1\nsnmp 2\n");
    EXPECT_EQ(get_tarvo_status(&configured, &partial, &running, &deaf, &unconfirmed), 0);
    EXPECT_EQ(configured, unsigned(COMP_BIT_EMS | COMP_BIT_RPC | COMP_BIT_SEC_CL)) << "bits are only added";
    EXPECT_EQ(partial, unsigned(COMP_BIT_CDS_CL));
    EXPECT_TRUE(running & DAEMON_DCED);
}

TEST_F(ComponentDisplay, LongLabelsAreCutAtCharacterBoundaries)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::string name;
    for (int i = 0; i < 40; ++i)
        name += "\xc3\xa9"; // one column, two bytes
    int shown = 0;
    ClearReports();
    EXPECT_EQ(show_component_info(281, &shown, COMP_CONFIGURED, 284, name.c_str(), 1, nullptr), 0);
    EXPECT_EQ(shown, 1);
    std::string row = Reports();
    // three blanks and as many whole characters as fit 37 bytes, padded to 37 columns
    std::string want = "   " + name.substr(0, 34) + std::string(17, ' ') + Msg(282) + Msg(284);
    EXPECT_NE(row.find(want), std::string::npos) << row;

    shown = 0;
    show_component_info(43, &shown, 0, 284, nullptr, 0, nullptr);
    EXPECT_EQ(shown, 0) << "a component in state 0 shows no row";
    std::setlocale(LC_CTYPE, "C");
}

} // namespace
