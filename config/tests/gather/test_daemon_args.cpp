// The daemons' start arguments from cfgarg.dat: option tables into host fields,
// the rest into the component entries.
#include "cellconf/comp_state.h"
#include "foundation_fixture.h"

#include <clocale>
#include <string>

namespace {

class DaemonArgs : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        host_ = AllocHostMem();
    }
    void TearDown() override
    {
        FreeHostMem(host_);
        FoundationTest::TearDown();
    }
    static std::string Args(const COMP &c) { return c.args ? c.args : "(none)"; }
    dce_host_data *host_ = nullptr;
};

TEST_F(DaemonArgs, OptionsFillTheHostAndTheRestStaysWithTheComponent)
{
    Write("etc/cfgarg.dat", "dced: -t 0 -b 4\n"
                            "dceunixd: -n 7 -l x9 -d\n"
                            "cdsadv: -p -x\n"
                            "gdad: -h \"ldap1 ldap2  ldap3\" -v \"a b\" c\n"
                            "secd: -locksmith admin\n"
                            "dtsd: -s\n"
                            "cellmibd: trace=1\n");
    host_->pesite_update_time = 1440;
    host_->dceunixd_l = 2;
    ASSERT_EQ(GetDceArgs(host_), 0u);
    const dce_components &c = *host_->components;
    EXPECT_EQ(host_->pesite_update_time, 0);
    EXPECT_EQ(host_->no_pesite_update, 1);
    EXPECT_EQ(Args(c.rpc), "-b 4");
    EXPECT_EQ(host_->dceunixd_n, 7);
    EXPECT_EQ(host_->dceunixd_l, 2) << "a value that is not all digits is not stored";
    EXPECT_EQ(Args(c.dceunixd), "-d");
    EXPECT_EQ(host_->proxy, 1);
    EXPECT_EQ(Args(c.cds_cl), "-x");
    EXPECT_STREQ(host_->ldap_server, "\"ldap1 ldap2 ldap3\"");
    EXPECT_EQ(Args(c.gda_svr), "-v \"a b\" c");
    EXPECT_EQ(Args(c.sec_svr), "-locksmith admin");
    EXPECT_EQ(Args(c.sec_rep), "-locksmith admin");
    for (const COMP *d : {&c.dts_client, &c.dts_local, &c.dts_global})
        EXPECT_EQ(Args(*d), "-s");
    EXPECT_EQ(Args(c.snmp), "trace=1");
    EXPECT_EQ(Args(c.ems), "(none)");

    // the start form takes every line raw
    ASSERT_EQ(GetStartDCEargs(host_), 0u);
    EXPECT_EQ(Args(c.rpc), "-t 0 -b 4");
    EXPECT_EQ(Args(c.cds_cl), "-p -x");
    EXPECT_EQ(Args(c.gda_svr), "-h \"ldap1 ldap2  ldap3\" -v \"a b\" c");
}

TEST_F(DaemonArgs, EdgesOfTheOptionValues)
{
    struct Row {
        const char *line;
        int16_t pesite;   // pesite_update_time afterwards (starts at 5)
        const char *rest; // rpc args
    } rows[] = {
        {"dced: -t\n", 5, "(none)"},            // no value follows
        {"dced: -t 99999999999 -q\n", 5, "-q"}, // does not fit 16 bits
        {"dced: -t 40000\n", 5, "(none)"},      // nor does this
        {"dced: -t 32767\n", 32767, "(none)"},
        {"dced: \"open quote -t 3\n", 5, "\"open quote -t 3"}, // the quote runs to the end
        {"dced:\n", 5, "(none)"},
    };
    for (const Row &r : rows) {
        Write("etc/cfgarg.dat", r.line);
        host_->pesite_update_time = 5;
        char *rest = nullptr;
        ASSERT_EQ(GetArgs("dced", DceDcedArgArray, host_, &rest), 0) << r.line;
        EXPECT_EQ(host_->pesite_update_time, r.pesite) << r.line;
        EXPECT_EQ(rest ? std::string(rest) : "(none)", r.rest) << r.line;
        FreeArgs(rest);
    }
    char *rest = reinterpret_cast<char *>(1);
    EXPECT_EQ(GetArgs(nullptr, nullptr, host_, &rest), 1);

    // a host list longer than the field is cut to whole characters within it
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::string longest = "-h ";
    for (int i = 0; i < 200; ++i)
        longest += "\xc3\xa9"; // two bytes each
    Write("etc/cfgarg.dat", "gdad: " + longest + "\n");
    ASSERT_EQ(GetArgs("gdad", DceGdadArgArray, host_, &rest), 0);
    EXPECT_EQ(std::string(host_->ldap_server), longest.substr(3, 254));
    std::setlocale(LC_CTYPE, "C");
}

TEST_F(DaemonArgs, MissingFileLeavesArgsEmptyAndUnreadableFileFails)
{
    ASSERT_EQ(GetDceArgs(host_), 0u);
    EXPECT_EQ(host_->components->rpc.args, nullptr);
    EXPECT_EQ(host_->components->sec_svr.args, nullptr);

    Write("etc/cfgarg.dat", "dced: -b\n", 0600); // a file this user cannot open
    EXPECT_EQ(AsOrdinaryUser([this] { return static_cast<int>(GetDceArgs(host_)); }), 115);
    EXPECT_EQ(AsOrdinaryUser([this] { return static_cast<int>(GetStartDCEargs(host_)); }), 115);
}

TEST(WcsToMbsAppend, SizesForTheLocaleEncoding)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    char *text = nullptr;
    EXPECT_EQ(wcstombsAppend(&text, L"ab"), 2u);
    // three bytes per character: a buffer of wide length + 3 would overflow here
    std::wstring wide(64, L'\u20ac');
    EXPECT_EQ(wcstombsAppend(&text, wide.c_str()), 192u);
    std::string want = "ab";
    for (int i = 0; i < 64; ++i)
        want += "\xe2\x82\xac";
    EXPECT_EQ(std::string(text), want);
    // a character the locale cannot write leaves the text as it was
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(wcstombsAppend(&text, L"\u20ac"), static_cast<size_t>(-1));
    EXPECT_EQ(std::string(text), want);
    FreeArgs(text);
}

} // namespace
