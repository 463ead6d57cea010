// A password-strength server's command taken from dced's server configuration: the
// stand-in dced runs in a sandbox over a small cell; dced down, unknown names and a
// dced that hangs each leave the entry as it was.
#include "../foundation_fixture.h"
#include "../../../platform/dce/tests/rpc/peer.h"
#include "../../../platform/cell/tests/fixture_store.h"

#include "cellconf/config_data.h"

#include <dce/dce_clock.h>
#include <dce/dced.h>
#include <sandbox/sandbox_test.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

const char kCell[] = "srvrconf - pwd_strength /opt/dcelocal/bin/pwd_strengthd /.:/subsys/dce/pwd_mgmt/pwd_strength"
                     " 0 0 -v \"-s pwd_strength\" -d\n"
                     "srvrconf - quiet /opt/dcelocal/bin/pwd_strengthd /.:/subsys/dce/pwd_mgmt/quiet 0 0\n"
                     "srvrconf - long /opt/dcelocal/bin/pwd_strengthd - 0 0 -v";

class StrengthServerFromDced : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        // one server whose arguments overrun the entry's field
        ASSERT_EQ(fixture_store::create_from_text(std::string(kCell) + " " + std::string(300, 'x') + "\n"), 0);
        mkdir(Path("bin").c_str(), 0755);
        ASSERT_EQ(symlink((std::string(DCEHOST_BINARY_DIR) + "/bin/dcestandin").c_str(), Path("bin/dced").c_str()), 0);
    }

    // starts the stand-in dced and waits until it answers
    std::unique_ptr<peer> StartDced()
    {
        auto p = std::make_unique<peer>(std::vector<std::string>{Path("bin/dced")});
        for (int i = 0; i < 200; ++i) {
            dced_binding_handle_t h;
            error_status_t st, ignored;
            dced_binding_create(reinterpret_cast<dced_string_t>(const_cast<char *>("secval")), 0, &h, &st);
            boolean32 active;
            dced_secval_status(h, &active, &st);
            dced_binding_free(h, &ignored);
            if (st == error_status_ok)
                return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the stand-in dced did not come up";
        return p;
    }

    static STRN_COMP Entry(const char *name)
    {
        STRN_COMP e{};
        std::snprintf(e.name, sizeof e.name, "%s", name);
        std::snprintf(e.server_command, sizeof e.server_command, "%s", "unchanged");
        return e;
    }
};

TEST_F(StrengthServerFromDced, CommandAndArgumentsComeFromTheServerConfiguration)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    EXPECT_EQ(GetPassStrnInfoFromDCED(nullptr), 0);

    // dced down: nothing is changed, the failing call is logged
    STRN_COMP e = Entry("pwd_strength");
    ClearReports();
    EXPECT_EQ(GetPassStrnInfoFromDCED(&e), 227);
    EXPECT_STREQ(e.server_command, "unchanged");
    EXPECT_TRUE(Reported(309, "dced_inq_id", std::to_string(rpc_s_comm_failure).c_str())) << Reports();

    auto dced = StartDced();
    EXPECT_EQ(GetPassStrnInfoFromDCED(&e), 0);
    EXPECT_STREQ(e.server_command, "/opt/dcelocal/bin/pwd_strengthd");
    EXPECT_STREQ(e.command_args, "-v -s pwd_strength -d") << "arguments joined by single blanks";

    STRN_COMP quiet = Entry("quiet");
    std::strcpy(quiet.command_args, "old");
    EXPECT_EQ(GetPassStrnInfoFromDCED(&quiet), 0);
    EXPECT_STREQ(quiet.command_args, "") << "no arguments";

    // arguments longer than the field are cut at its size, never written past it
    STRN_COMP longer = Entry("long");
    EXPECT_EQ(GetPassStrnInfoFromDCED(&longer), 0);
    EXPECT_EQ(std::strlen(longer.command_args), sizeof longer.command_args - 1);
    EXPECT_EQ(std::string(longer.command_args, 4), "-v x");
    EXPECT_STREQ(longer.name, "long") << "the field after the arguments is untouched";

    STRN_COMP unknown = Entry("nosuch");
    ClearReports();
    EXPECT_EQ(GetPassStrnInfoFromDCED(&unknown), 227);
    EXPECT_STREQ(unknown.server_command, "unchanged");
    EXPECT_TRUE(Reported(309, "dced_inq_id", std::to_string(dced_s_not_found).c_str())) << Reports();

    // the cellconf.dat reader asks dced for a server that cfgarg.dat does not name
    ConfigData data;
    STRN_COMP *s = data.add_server();
    std::strcpy(s->name, "pwd_strength");
    ASSERT_EQ(data.write(), 0);
    dce_cell_data *cell = AllocCellStruct();
    dce_host_data *host = AllocHostStruct(cell);
    STRN_COMP *h = &host->components->pw_strength_svr;
    h->state = 2;
    std::strcpy(h->name, "pwd_strength");
    EXPECT_EQ(GetPassStrnInfo(cell, host), 0);
    EXPECT_STREQ(h->server_command, "/opt/dcelocal/bin/pwd_strengthd");
    EXPECT_STREQ(h->command_args, "-v -s pwd_strength -d");
    FreeCellStruct(cell);
}

TEST_F(StrengthServerFromDced, HungDcedEndsInTheTimeOut)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    auto dced = StartDced();
    dced->pause();
    dce_clock_set_scale(15); // the 30 s wait takes 2 s
    STRN_COMP e = Entry("pwd_strength");
    ClearReports();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GetPassStrnInfoFromDCED(&e), 1424);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_STREQ(e.server_command, "unchanged");
    EXPECT_TRUE(Reported(1424, "GetPassStrnInfoFromDCED_worker")) << Reports();
    dce_clock_set_scale(1);
    dced->signal(SIGCONT);
}

} // namespace
