// Reading the previous release's setup_state into the migration record, and telling
// a security master from a replica by the host's addresses in pe_site.
#include "cellconf/config_data.h"
#include "cellconf/host_resolver.h"
#include "cellconf/migration.h"
#include "foundation_fixture.h"

#include <algorithm>
#include <cstdlib>

namespace {

class SetupState : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        DcePath[0] = 0;
        GetPaths(nullptr, "DCE", x12Array, x22Array, 2);
    }
    // Hides the Read that gives back a file's text. ASSERT_EQ needs a void function and leaves
    // only this helper, so a test goes on after a failure here.
    void Read(const std::string &state)
    {
        Write("etc/setup_state", state);
        ASSERT_EQ(GetSetupStateInfo(&config, &mig), 0u);
    }
    static std::string Args(const COMPONENT &c) { return c.old_args ? c.old_args : "(none)"; }
    ConfigData config;
    MigrateData mig;
};

TEST_F(SetupState, HostDaemonArgumentsGetTheirPrefixOnce)
{
    // With "-x -v" the -x goes and "-b -t 1440" is put in front. When -b is already there, only
    // "-t 1440" is added, which gives "-t 1440 -b".
    struct Case {
        const char *state, *args;
    } cases[] = {
        {"dced='-x -v'\n", "-b -t 1440 -v"},
        {"dced=-b\n", "-t 1440 -b"},
        {"dced=\n", "-b -t 1440"},
        {"dced='-x -v'\nstartup_dced\n", "-b -t 1440 -v"}, // two lines, one prefix
    };
    for (const Case &c : cases) {
        MigrateData fresh;
        Write("etc/setup_state", c.state);
        ASSERT_EQ(GetSetupStateInfo(&config, &fresh), 0u);
        EXPECT_EQ(Args(fresh.rpc), c.args) << c.state;
    }
}

TEST_F(SetupState, ComponentStateAndQuotedArguments)
{
    // The secd text in the comment line must not count, or the arguments would hold -x. A startup
    // line makes secd complete, while auditd without one is partial.
    Read("# comment secd='-x'\nsecd=' -v '\nstartup_secd\nauditd=\nenv_secd='DCEAUDITTRAILWRAP=1'\n");
    EXPECT_EQ(mig.sec_srv.found, 1);
    EXPECT_EQ(mig.sec_srv.partial, 0);
    EXPECT_EQ(Args(mig.sec_srv), "-v");
    EXPECT_EQ(mig.audit.found, 1);
    EXPECT_EQ(mig.audit.partial, 1);
    EXPECT_EQ(mig.wrap_audit_trail, 1);
}

TEST_F(SetupState, TimeServersAndClerks)
{
    // a clerk stays a clerk though its startup line carries no -c
    Read("dtsd='-c'\nstartup_dtsd\n");
    EXPECT_EQ(mig.dts_cl.found, 1);
    EXPECT_EQ(mig.dts_srv.found, 0);
    EXPECT_EQ(mig.dts_server_kind, 1);

    // A new record, because the clerk found above would otherwise still be marked in it.
    MigrateData server;
    Write("etc/setup_state", "dtsd='-s courier -g'\nstartup_dtsd\n");
    ASSERT_EQ(GetSetupStateInfo(&config, &server), 0u);
    EXPECT_EQ(server.dts_srv.found, 1);
    EXPECT_EQ(server.dts_srv.partial, 0);
    EXPECT_EQ(server.dts_server_kind, 3);
    EXPECT_EQ(config.courier_role, 1);
    EXPECT_EQ(config.kinds[0], '2');
}

TEST_F(SetupState, ArgumentTokens)
{
    EXPECT_EQ(CheckForArg("-b\t-t 1440", "-t"), 1);
    EXPECT_EQ(CheckForArg("-bt", "-b"), 0);
    EXPECT_EQ(CheckForArg(nullptr, "-b"), 0);
    // The text is on the heap because RemoveArg gets the pointer's address and changes it. One
    // call takes out both -x tokens with their separators; removing the last token leaves a null
    // pointer, so nothing remains to free.
    char *args = strdup("-x  -v\t-x");
    EXPECT_EQ(RemoveArg(&args, "-x"), 1);
    EXPECT_STREQ(args, "-v");
    EXPECT_EQ(RemoveArg(&args, "-v"), 1);
    EXPECT_EQ(args, nullptr);
}

// Resolves nothing but this host's own addresses.
class OwnAddresses : public HostResolver {
  public:
    explicit OwnAddresses(std::vector<std::string> own) : own_(std::move(own)) {}
    bool AddressOf(const std::string &, std::string *, std::string *) const override { return false; }
    // Writes the name even when the address is not one of the host's own, so only the return value
    // tells whether it was found.
    bool NameOf(const std::string &address, std::string *name) const override
    {
        *name = "alpha";
        return std::find(own_.begin(), own_.end(), address) != own_.end();
    }
    std::vector<std::string> LocalAddresses() const override { return own_; }

  private:
    std::vector<std::string> own_;
};

TEST_F(SetupState, AReplicaTakesTheSecurityServersArguments)
{
    mkdir(Path("etc/security").c_str(), 0755);
    struct Case {
        std::vector<std::string> own;
        const char *pe_site; // null: none
        bool master;
    } cases[] = {
        {{"10.0.0.5"}, nullptr, true},
        {{"10.0.0.5"}, "uuid@ncacn_ip_tcp:10.0.0.5[] uuid@ncadg_ip_udp:10.0.0.5[]\n", true},
        {{"10.0.0.5"}, "uuid@ncacn_ip_tcp:10.0.0.50[]\n", false},
        {{"10.0.0.5"}, "uuid@ncacn_ip_tcp:10.0.0.9  \n", false},
        {{"10.0.0.9", "10.0.0.5"}, "uuid@ncacn_ip_tcp:10.0.0.5\n", true},
        {{}, "uuid@ncacn_ip_tcp:10.0.0.9\n", true}, // own addresses unknown: stays master
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pe_site ? c.pe_site : "no pe_site");
        dce_cell_data *cell = AllocCellStruct();
        AllocHostStruct(cell);
        cell_cb = cell;
        OwnAddresses resolver(c.own);
        SetHostResolver(&resolver);
        std::remove(Path("etc/security/pe_site").c_str());
        if (c.pe_site)
            Write("etc/security/pe_site", c.pe_site);
        MigrateData m;
        m.protseq_bits = 3;
        m.sec_srv.found = 1;
        m.sec_srv.partial = 1;
        m.sec_srv.old_args = strdup("-v");
        EXPECT_EQ(DetermineIfSecuritySrvIsMaster(&m), 0u);
        // The resolver lives on this iteration's stack and the cell is about to be freed, so both
        // globals are cleared first.
        SetHostResolver(nullptr);
        cell_cb = nullptr;
        FreeCellStruct(cell);
        EXPECT_EQ(m.sec_srv.found, c.master ? 1 : 0);
        EXPECT_EQ(m.sec_rep.found, c.master ? 0 : 1);
        if (!c.master) {
            EXPECT_EQ(m.sec_rep.partial, 1);
            EXPECT_EQ(Args(m.sec_rep), "-v");
        }
    }
}

} // namespace
