// Gathering the current configuration of a fixture host in a sandbox: each mode's
// record dump against its golden file, the warnings of bad host files, and the
// secrets that must never reach a report or a started daemon.
//
// CELLCONF_WRITE_GOLDEN=1 rewrites the golden dumps from what the gathering finds.
#include "cellconf/current_config.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/host_resolver.h"
#include "cellconf/rsp_entry.h"
#include "cellconf/system_info.h"
#include "cellconf/xfer_records.h"
#include "record_dump.h"
#include "sandbox_cell_fixture.h"

#include <dce/rpcns.h>

#include <map>

namespace {

// Checks what a configuration gathering finds against known host files, both for whole runs and
// for single helper calls. CurrentConfig lays out a small installation under the sandbox's home
// and installs a Resolver that answers from fixed maps; tests then overwrite the files whose bad
// or special content they are about. Results are read as a text dump from Gather, or from the cell
// structure itself, which the test allocates and must free. Outside the sandbox a test body only
// starts itself again inside and returns, which is why SetUp stops early there.
const std::string kHostFixtures = std::string(DCEHOST_TEST_DIR) + "/tests/gather/host";
const std::string kGolden = std::string(DCEHOST_TEST_DIR) + "/tests/gather/golden";

// Gives the same answers on any machine, whatever its DNS or hosts file says. Lookups match the
// whole string, and one that fails returns false and leaves the outputs as they were.
class Resolver : public HostResolver {
  public:
    std::map<std::string, std::string> address = {{"alpha", "127.0.0.1"},
                                                  {"alpha.demo.org", "127.0.0.1"},
                                                  {"beta", "10.0.0.7"},
                                                  {"cds1.demo.org", "10.0.0.5"},
                                                  {"time1.demo.org", "10.0.0.6"}};
    std::map<std::string, std::string> name = {{"127.0.0.1", "alpha.demo.org"},
                                               {"10.0.0.7", "beta.demo.org"},
                                               {"10.0.0.5", "cds1.demo.org"},
                                               {"10.0.0.6", "time1.demo.org"}};

    bool AddressOf(const std::string &n, std::string *a, std::string *official) const override
    {
        auto it = address.find(n);
        if (it == address.end())
            return false;
        *a = it->second;
        *official = name.at(it->second);
        return true;
    }
    bool NameOf(const std::string &a, std::string *n) const override
    {
        auto it = name.find(a);
        if (it == name.end())
            return false;
        *n = it->second;
        return true;
    }
    std::vector<std::string> LocalAddresses() const override { return {"127.0.0.1"}; }
};

class CurrentConfig : public CellTest {
  protected:
    void SetUp() override
    {
        CellTest::SetUp();
        if (!sandbox::inside())
            return;
        // The resolver is handed over by address and belongs to the fixture, so TearDown has to
        // take it out again before the fixture is destroyed.
        SetHostResolver(&resolver_);
        std::string path =
            std::string(DCEHOST_SOURCE_DIR) + "/platform/bin:" + DCEHOST_BINARY_DIR + "/bin:/usr/bin:/bin";
        // The source tree's platform/bin comes first, so a command found there wins over one of
        // the same name in /usr/bin or /bin.
        setenv("PATH", path.c_str(), 1);
        setenv("RPC_SUPPORTED_PROTSEQS", "ncacn_ip_tcp:ncadg_ip_udp", 1);
        // Parents stand before their children, since mkdir makes one level only; the files written
        // below need these directories.
        for (const char *d : {"var", "var/dced", "var/security", "var/security/pkc_data", "var/security/ldap_data"})
            mkdir(Home(d).c_str(), 0755);
        WriteHome("etc/cfg.dat", "dced:rpc 2\ndced:sec_cl 2\ncdsadv 2\nsnmp 1\npwd_strengthd:acct1 2\ncertmapd 2\n");
        WriteHome("etc/cfgarg.dat", "dced: -t 0 -b\ncdsadv: -p -x\ncellmibd: trace=1\n");
        WriteHome("var/dced/cdscache.inf", "10.0.0.5 i\n");
        WriteHome("var/dced/clksynch.inf", "10.0.0.6 ip\n");
        // This file is told apart by line position, not by key: first the ini file, then the
        // profile, then the passphrase.
        WriteHome("var/security/pkc_data/.pkc_data", "/kdc/kdc.ini\nprofile-1\n" + std::string(kPassphrase) + "\n");
        WriteHome("var/security/ldap_data/.ldap_data",
                  "# registry in LDAP\nldaphost = ldap1.demo.org\nkeyring=/keys/ring\nkeyring_pw = " +
                      std::string(kKeyringPw) + "\nbinddn = cn=dce\ndnpasswd = " + kDnPw +
                      "\ncomm = ssl\nauth = digest-md5\ndcemasterkeyloc = ldap\ncache_org_enabled = 1\n");
        WriteHome("etc/pkginfo.dat", "[QDCEcdmf]\nPKGINST: QDCEcdmf\n[VANTORldapc]\nPKGINST: VANTORldapc\n"
                                     "VERSION: 5.2 REV=2026.12.01\n");
        mkdir("/etc/rc3.d", 0755);
        symlink("/etc/init.d/dce", CELLCONF_AUTOSTART_LINK);
    }

    void TearDown() override
    {
        // Runs while resolver_ still exists; left installed, the pointer would outlive the object.
        // The password variable goes too, so that it cannot reach a later test in the same
        // process.
        SetHostResolver(nullptr);
        unsetenv("cell_admin_pw");
        CellTest::TearDown();
    }

    // The gathering's record dump.
    std::string Gather(char mode, char option, const char *host, unsigned *rc = nullptr)
    {
        // The dump is taken before the structure is freed. Its first line is the return code, so a
        // golden file fixes that as well: a run returning 0 starts with "result 0".
        dce_cell_data *cell = AllocCellStruct();
        unsigned result = get_current_config(cell, mode, option, host);
        if (rc)
            *rc = result;
        std::string dump = "result " + std::to_string(result) + "\n" + record_dump::cell_and_first_host(cell, home_);
        FreeCellStruct(cell);
        return dump;
    }

    // SetUp writes these three into the host files and the secrets test searches the reports for
    // them, so each must be a text that would not turn up there by chance.
    static constexpr const char *kPassphrase = "pkc-passphrase-71";
    static constexpr const char *kKeyringPw = "keyring-pw-72";
    static constexpr const char *kDnPw = "dn-pw-73";
    Resolver resolver_;
};

// The return leaves the test body itself, so this has to be its first statement; anything above it
// would also run outside the sandbox.
#define RUN_WITH_HOST_FILES()                                                                                          \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/etc/rc3.d=", "--host",                                        \
                                             "/etc/default/init=" + kHostFixtures + "/init", "--host",                 \
                                             CELLCONF_PAM_LIBRARY "=" + kHostFixtures + "/libpam.so.1"});              \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

TEST_F(CurrentConfig, EachModeAgainstItsGoldenDump)
{
    RUN_WITH_HOST_FILES();
    // The rows share one installation and run in this order, so whatever a row leaves on disk is
    // there for the ones after it.
    struct Row {
        char mode, option;
        const char *host;
        const char *golden;
    } rows[] = {
        {'C', 0, nullptr, "C.txt"},    {'H', 0, nullptr, "H.txt"},         {'I', 0, nullptr, "I.txt"},
        {'O', 0, nullptr, "O.txt"},    {'O', 0, "beta", "O-remote.txt"},   {'P', 'F', nullptr, "P.txt"},
        {'S', 'F', nullptr, "S.txt"},  {'T', 0, nullptr, "T.txt"},         {'T', 0, "beta", "T-remote.txt"},
        {'N', 'F', nullptr, "N.txt"},  {'N', 'F', "beta", "N-remote.txt"}, {'Y', 'F', "alpha", "Y.txt"},
        {'Q', 0, nullptr, "none.txt"}, {'Y', 0, nullptr, "Y-full.txt"}, // last: it starts dced

    };
    // Only the presence of the variable counts, so even an empty value or 0 rewrites the files.
    // The temporary stream is closed at the end of its statement, so the comparison below already
    // reads the new dump.
    bool write = std::getenv("CELLCONF_WRITE_GOLDEN") != nullptr;
    for (const Row &r : rows) {
        std::string got = Gather(r.mode, r.option, r.host);
        std::string file = kGolden + "/" + r.golden;
        if (write)
            std::ofstream(file) << got;
        EXPECT_EQ(got, Read(file)) << "mode " << r.mode << " " << (r.host ? r.host : "local");
        // Nothing removes cellconf.dat between rows, so this also fails if an earlier row without
        // option F has written it.
        if (r.option == 'F') {
            EXPECT_NE(access(Home("etc/cellconf.dat").c_str(), F_OK), 0) << "option F writes no cellconf.dat";
        }
    }
}

TEST_F(CurrentConfig, BadHostFilesWarnAndTheRunSaysSo)
{
    RUN_WITH_HOST_FILES();
    WriteHome("var/dced/cdscache.inf", "10.0.0.5 i\nALPHA_NB nb\n");
    // The first line has no tag, so the good second line is not reached and the server address is
    // expected to stay empty. The result of the run is still 0: bad files give warnings, not
    // failure.
    WriteHome("var/dced/clksynch.inf", "10.0.0.6\n10.0.0.9 ip\n");
    WriteHome("var/security/ldap_data/.ldap_data", "comm = tls\nauth\nbogus = 1\n");
    WriteHome("etc/pkginfo.dat", "[QDCEother]\nPKGINST: QDCEother\n");
    ClearReports();
    dce_cell_data *cell = AllocCellStruct();
    ASSERT_EQ(get_current_config(cell, 'S', 0, nullptr), 0u);
    EXPECT_TRUE(Reported(187)) << "a NetBIOS tag in cdscache.inf";
    EXPECT_STREQ(cell->cds_server_addr, "10.0.0.5") << "the TCP/IP entry still counts";
    EXPECT_TRUE(Reported(0, Home("var/dced/clksynch.inf").c_str())) << "a line without a tag ends the reading";
    EXPECT_STREQ(cell->hosts->sync_server_addr, "");
    EXPECT_TRUE(Reported(198)) << "configured components and a warning";
    EXPECT_TRUE(Reported(15));
    FreeCellStruct(cell);

    // the line without a tag ends the reading also when it is the last one
    WriteHome("var/dced/clksynch.inf", "10.0.0.9 ip\n10.0.0.6\n");
    ClearReports();
    cell = AllocCellStruct();
    ASSERT_EQ(get_current_config(cell, 'S', 0, nullptr), 0u);
    EXPECT_TRUE(Reported(0, Home("var/dced/clksynch.inf").c_str())) << "a last line without a tag";
    EXPECT_STREQ(cell->hosts->sync_server_addr, "10.0.0.9");
    FreeCellStruct(cell);

    cell = AllocCellStruct();
    dce_host_data *h = cell->hosts;
    // Set beforehand to show that a refused comm value resets the field to 0 and does not just
    // leave it alone.
    h->ldap_ssl = 1;
    ClearReports();
    EXPECT_EQ(GetLdapDataInfo(h), 0u);
    EXPECT_EQ(h->ldap_ssl, 0);
    EXPECT_TRUE(Reported(266, "tls", "comm"));
    EXPECT_TRUE(Reported(269, "auth")) << "a key without a value";
    EXPECT_TRUE(Reported(276, "bogus"));
    // Keys absent from the file are reported as missing. comm is present with a bad value, so it
    // gets 266 and not 277 as well.
    for (const char *missing : {"ldaphost", "keyring", "dnpasswd", "dcemasterkeyfile"})
        EXPECT_TRUE(Reported(277, missing)) << missing;
    EXPECT_FALSE(Reported(277, "comm"));
    GetInstalledPwdstrPrivacyOption(h, 1);
    EXPECT_EQ(h->pwdstr_privacy, 1) << "neither privacy package: packet integrity";
    WriteHome("etc/pkginfo.dat", "[QDCEpriv]\nPKGINST: QDCEpriv\n[QDCEcdmf]\nPKGINST: QDCEcdmf\n");
    // The three calls cover no known package (1), both packages (0), and both still listed but the
    // second argument 0 (1 again). SetUp's list, with QDCEcdmf but no QDCEpriv, is the case the
    // secrets test expects to give 2.
    GetInstalledPwdstrPrivacyOption(h, 1);
    EXPECT_EQ(h->pwdstr_privacy, 0);
    GetInstalledPwdstrPrivacyOption(h, 0);
    EXPECT_EQ(h->pwdstr_privacy, 1) << "another host's packages are not asked";
    FreeCellStruct(cell);

    // values longer than their fields are cut inside them
    WriteHome("var/security/ldap_data/.ldap_data",
              "auth = " + std::string(600, 'a') + "\nldaphost = " + std::string(600, 'b') + "\n");
    // A fresh structure, so nothing from the earlier calls can be mistaken for a cut value. Of 600
    // characters, 11 are expected in ldap_auth and 255 in ldap_server.
    cell = AllocCellStruct();
    GetLdapDataInfo(cell->hosts);
    EXPECT_EQ(std::string(cell->hosts->ldap_auth), std::string(11, 'a'));
    EXPECT_EQ(std::string(cell->hosts->ldap_server), std::string(255, 'b'));
    FreeCellStruct(cell);
}

TEST_F(CurrentConfig, ValuesAResponseFileCannotCarryAreRefusedAndTheFileReadsBack)
{
    RUN_WITH_HOST_FILES();
    // a first line that would open a section, a control character with a trailing blank
    WriteHome("var/security/pkc_data/.pkc_data", "(\n\x1a \nphrase-9\n");
    ClearReports();
    dce_cell_data *cell = AllocCellStruct();
    ASSERT_EQ(get_current_config(cell, 'Y', 0, nullptr), 0u);
    // A refused line leaves its own field empty without shifting the next ones: the third line is
    // still the passphrase. In the report the control character appears as a question mark, and
    // the trailing blank is kept.
    EXPECT_TRUE(Reported(266, "(", "kdc_ini_file")) << Reports();
    EXPECT_TRUE(Reported(266, "? ", "kdc_profile")) << Reports();
    EXPECT_STREQ(cell->hosts->kdc_ini_file, "");
    EXPECT_STREQ(cell->hosts->kdc_profile, "");
    EXPECT_STREQ(cell->hosts->kdc_passphrase, "phrase-9");

    std::string rsp = Home("current.rsp");
    ASSERT_EQ(write_config_rsp(cell, rsp.c_str()), 0);
    EXPECT_EQ(Read(rsp).find("kdc_ini_file"), std::string::npos) << Read(rsp);
    // Read into a new structure, so the values compared below can only come from the file or from
    // defaults.
    dce_cell_data *back = AllocCellStruct();
    ASSERT_EQ(read_config_rsp(back, rsp.c_str()), 0) << Reports();
    EXPECT_STREQ(back->hosts->kdc_passphrase, "phrase-9");
    EXPECT_STREQ(back->hosts->kdc_ini_file, "");
    EXPECT_STREQ(back->cell_name, cell->cell_name);
    EXPECT_STREQ(back->hosts->dce_hostname, cell->hosts->dce_hostname);
    FreeCellStruct(back);
    FreeCellStruct(cell);
}

TEST_F(CurrentConfig, SecretsStayOutOfReportsAndStartedDaemons)
{
    RUN_WITH_HOST_FILES();
    const char *admin_pw = "admin-pw-74";
    // Set in the test's own environment, which a started daemon would inherit unless the variable
    // is removed on the way.
    setenv("cell_admin_pw", admin_pw, 1);
    ClearReports();
    dce_cell_data *cell = AllocCellStruct();
    // the full gathering: dced is started to ask the cell
    ASSERT_EQ(get_current_config(cell, 'Y', 0, nullptr), 0u);
    EXPECT_STREQ(cell->cell_admin_pw, admin_pw);
    EXPECT_STREQ(cell->hosts->kdc_passphrase, kPassphrase);
    EXPECT_STREQ(cell->hosts->ldap_dn_pw, kDnPw);
    // The 1 goes with a full path, so only dced of this installation is looked for. The array is
    // the caller's to release with delete[].
    int *pids = nullptr, count = 0;
    ASSERT_EQ(PidsAndCount(Home("bin/dced").c_str(), 1, &pids, &count), 0u);
    ASSERT_EQ(count, 1) << "SystemUp started dced";
    std::string environment = Read("/proc/" + std::to_string(pids[0]) + "/environ");
    delete[] pids;
    // Shows that the environment was really read; an empty string would pass the password check
    // below for nothing.
    EXPECT_NE(environment.find("DCELOCAL="), std::string::npos);
    EXPECT_EQ(environment.find(admin_pw), std::string::npos);
    std::string reports = Reports();
    for (const char *secret : {admin_pw, kPassphrase, kKeyringPw, kDnPw})
        EXPECT_EQ(reports.find(secret), std::string::npos) << secret;
    EXPECT_EQ(Read(Home("etc/cellconf.dat")).find(admin_pw), std::string::npos);

    // the transfer copy of the same gathering
    dce_cell_data_xfer *x = nullptr;
    // The transfer copy is allocated by the call and has its own release function, separate from
    // the one for the cell structure.
    ASSERT_EQ(GetDceData(&x, 'Y', 0, nullptr), 0u);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->hosts->dce_hostname, "alpha");
    EXPECT_STREQ(x->cell_administrator, "cell_admin");
    // These bits match the dced:rpc, dced:sec_cl and cdsadv lines of SetUp's cfg.dat; its snmp,
    // pwd_strengthd and certmapd lines add none here.
    EXPECT_EQ(x->hosts->components->configured, uint32_t(XFER_BIT_RPC | XFER_BIT_SEC_CL | XFER_BIT_CDS_CL));
    EXPECT_EQ(x->hosts->components->rpc.state, 2);
    // cfgarg.dat has "-t 0 -b" for dced; the -t option and its value are dropped and "-b" remains.
    EXPECT_STREQ(x->hosts->components->rpc.args, "-b");
    EXPECT_EQ(x->hosts->pwdstr_privacy, 2);
    FreeXferCellStruct(x);
    FreeCellStruct(cell);
}

// The security master's address from the members of the cell's master group, asked
// only while the local servers answer.
TEST_F(CurrentConfig, SecurityMasterFromTheCellsMasterGroup)
{
    RUN_IN_SANDBOX();
    MakeCell("nsdir /.:/subsys\nnsdir /.:/subsys/dce\nnsdir /.:/subsys/dce/sec\n");
    Export("/.:/subsys/dce/sec/alpha", "6f264242-b9f8-11c9-ad31-08002b0dc035,1.0", "ncacn_ip_tcp:127.0.0.1[1001]",
           "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    unsigned32 st;
    rpc_ns_group_mbr_add(rpc_c_ns_syntax_default, reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("/.:/sec-v1")),
                         rpc_c_ns_syntax_default,
                         reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("/.:/subsys/dce/sec/alpha")), &st);
    ASSERT_EQ(st, 0u);
    WriteHome("etc/cfg.dat", "dced:sec_cl 2\ndced:rpc 2\ncdsadv 2\n");
    // GetSecInfo is called directly, without the full gathering, so the test fills in the cell
    // name and protocol itself.
    dce_cell_data *cell = AllocCellStruct();
    std::strcpy(cell->cell_name, "demo.cell");
    cell->hosts->protocols = PROTOCOL_TCP;
    EXPECT_EQ(GetSecInfo(cell, cell->hosts), 0u);
    EXPECT_STREQ(cell->master_security_server_addr, "") << "nothing answers here: the group is not read";

    // Started only after the first call, so the same structure and namespace are asked twice and
    // the running servers are the only difference.
    Spawn(Home("bin/dced"));
    Spawn(Home("bin/cdsadv"));
    ASSERT_TRUE(Answers("e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0"));
    ASSERT_TRUE(Answers("6c8620b9-c6d3-11ca-bb96-08002b1c8f1f,1.0"));
    EXPECT_EQ(GetSecInfo(cell, cell->hosts), 0u);
    // The address is the one in the binding exported for the group's member, and the name is the
    // Resolver's entry for that address.
    EXPECT_STREQ(cell->master_security_server_addr, "127.0.0.1");
    EXPECT_STREQ(cell->master_security_server_name, "alpha.demo.org");
    FreeCellStruct(cell);
}

} // namespace
