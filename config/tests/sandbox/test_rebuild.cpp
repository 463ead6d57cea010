// The rebuild of pe_site and krb.conf against the stand-in namespace, in a sandbox whose
// /krb5/krb.conf is a fixture: the three orders of the site file, the Kerberos lines, and
// a full disk or a failed rename at each step of each file, which must leave the file
// as it was.
#include "cellconf/config_data.h"
#include "cellconf/host_resolver.h"
#include "cellconf/security_sites.h"
#include "sandbox_cell_fixture.h"

#include <dce/rpcns.h>

#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

const char kRsBind[] = "6f264242-b9f8-11c9-ad31-08002b0dc035,1.0";
const char kDced[] = "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0";
const char kCdsadv[] = "6c8620b9-c6d3-11ca-bb96-08002b1c8f1f,1.0";
const char kObject[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const char kCell[] = "/.../demo.cell";

// The security servers: alpha is the master.
const char *const kAlpha = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d@ncacn_ip_tcp:127.0.0.1[1001]";
const char *const kBeta = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d@ncacn_ip_tcp:127.0.0.2[1002]";
const char *const kGamma = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d@ncadg_ip_udp:127.0.0.3[1003]";

class Names : public HostResolver {
  public:
    bool AddressOf(const std::string &, std::string *, std::string *) const override { return false; }
    bool NameOf(const std::string &address, std::string *name) const override
    {
        if (address != "127.0.0.1")
            return false;
        *name = "master.demo.example";
        return true;
    }
    std::vector<std::string> LocalAddresses() const override { return {"127.0.0.1"}; }
};

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Fixture() { return std::string(DCEHOST_TEST_DIR) + "/tests/sandbox/fixtures/krb.conf"; }

#define RUN_WITH_KRB_CONF()                                                                                            \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/krb5/krb.conf=" + Fixture()});                                \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

class Rebuild : public CellTest {
  protected:
    void TearDown() override
    {
        SetHostResolver(nullptr);
        unsetenv("RBUILDPE_MASTER_FIRST");
        CellTest::TearDown();
    }

    static void Member(const char *group, const char *member)
    {
        unsigned32 st;
        rpc_ns_group_mbr_add(rpc_c_ns_syntax_default, queries_U(group), rpc_c_ns_syntax_default, queries_U(member),
                             &st);
        ASSERT_EQ(st, 0u) << group << " " << member;
    }
    static unsigned_char_p_t queries_U(const char *s)
    {
        return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s));
    }

    // Three security servers in the namespace, dced and cdsadv answering on this host.
    void Cell()
    {
        MakeCell("nsdir /.:/subsys\nnsdir /.:/subsys/dce\nnsdir /.:/subsys/dce/sec\nnsdir /.:/hosts\n"
                 "nsdir /.:/hosts/alpha\n");
        Export("/.:/subsys/dce/sec/alpha", kRsBind, "ncacn_ip_tcp:127.0.0.1[1001]", kObject);
        Export("/.:/subsys/dce/sec/beta", kRsBind, "ncacn_ip_tcp:127.0.0.2[1002]", kObject);
        Export("/.:/subsys/dce/sec/gamma", kRsBind, "ncadg_ip_udp:127.0.0.3[1003]", kObject);
        Member("/.:/sec-v1", "/.:/subsys/dce/sec/alpha");
        AddPreference();
        for (const char *m : {"/.:/subsys/dce/sec/alpha", "/.:/subsys/dce/sec/beta", "/.:/subsys/dce/sec/gamma"})
            Member("/.:/sec", m);
        WriteHome("etc/cfg.dat", "dced:sec_cl 2\ndced:rpc 2\ncdsadv 2\n");
        mkdir(Home("etc/security").c_str(), 0755);
        WriteHome("etc/security/pe_site", std::string(kCell) + " ncacn_ip_tcp:10.9.9.9[1]\n");
        Spawn(Home("bin/dced"));
        Spawn(Home("bin/cdsadv"));
        ASSERT_TRUE(Answers(kDced));
        ASSERT_TRUE(Answers(kCdsadv));
        SetHostResolver(&names_);
    }

    // This host (alpha) prefers beta in its profile; another host name ("gamma", which
    // has no profile) finds no preferred server. (The namespace is set up before the
    // first read: a process that writes to the store while it holds connections of its
    // own can lose their locks.)
    static void AddPreference()
    {
        rpc_if_id_t id{};
        unsigned32 st;
        uuid_from_string(reinterpret_cast<const unsigned_char_t *>("6f264242-b9f8-11c9-ad31-08002b0dc035"), &id.uuid,
                         &st);
        id.vers_major = 1;
        rpc_ns_profile_elt_add(rpc_c_ns_syntax_default, queries_U("/.:/hosts/alpha/profile"), &id,
                               rpc_c_ns_syntax_default, queries_U("/.:/subsys/dce/sec/beta"), 0, nullptr, &st);
        ASSERT_EQ(st, 0u);
    }
    void BeHost(const char *name)
    {
        WriteHome("dce_cf.db", std::string("cellname /.../demo.cell\nhostname hosts/") + name + "\n");
    }

    std::vector<std::string> SiteLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(Read(Home("etc/security/pe_site")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static std::string Site(const char *binding) { return std::string(kCell) + " " + binding; }

    Names names_;
};

TEST_F(Rebuild, SiteFileInEachOrder)
{
    RUN_WITH_KRB_CONF();
    Cell();

    setenv("RBUILDPE_MASTER_FIRST", "1", 1);
    ClearReports();
    EXPECT_EQ(rbuildpe_engn(), 0);
    EXPECT_EQ(SiteLines(), (std::vector<std::string>{Site(kAlpha), Site(kBeta), Site(kGamma)}));
    EXPECT_FALSE(Reported(1446));
    EXPECT_TRUE(Reported(1434));
    struct stat st;
    EXPECT_NE(lstat(Home("etc/security/pe_site.old").c_str(), &st), 0) << "the previous list lasts only for the swap";
    EXPECT_NE(lstat(Home("etc/security/pe_site.new").c_str(), &st), 0);
    unsetenv("RBUILDPE_MASTER_FIRST");

    // no preferred server: shuffled, the entry read last stays last
    BeHost("gamma");
    ClearReports();
    EXPECT_EQ(rbuildpe_engn(), 0);
    std::vector<std::string> lines = SiteLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], Site(kGamma));
    std::sort(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, (std::vector<std::string>{Site(kAlpha), Site(kBeta), Site(kGamma)}));
    EXPECT_TRUE(Reported(1444));
    EXPECT_TRUE(Reported(1446));

    BeHost("alpha");
    ClearReports();
    EXPECT_EQ(rbuildpe_engn(), 0);
    EXPECT_EQ(SiteLines(), (std::vector<std::string>{Site(kBeta), Site(kAlpha), Site(kGamma)}));
    EXPECT_TRUE(Reported(1445));
    EXPECT_FALSE(Reported(1446));

    // the master's address went into cellconf.dat
    ConfigData data;
    ASSERT_EQ(data.read(), 0);
    EXPECT_STREQ(data.master_sec_svr_ip, "127.0.0.1");
    EXPECT_EQ(my_random_function(1), 0);
}

TEST_F(Rebuild, KerberosLineOfTheCellNamesTheMaster)
{
    RUN_WITH_KRB_CONF();
    Cell();
    setenv("RBUILDPE_MASTER_FIRST", "1", 1);
    std::string before = Read("/krb5/krb.conf");
    ClearReports();
    EXPECT_EQ(rbuildpe_engn(), 0);
    EXPECT_TRUE(Reported(1440));
    // the long line of the cell is replaced whole, a long line that only mentions the
    // cell past its 79th character and the cell's bare name stay as they were
    std::string expected = before;
    size_t at = expected.find("demo.cell hhh");
    expected.replace(at, expected.find('\n', at) - at, "demo.cell master.demo.example");
    EXPECT_EQ(Read("/krb5/krb.conf"), expected);
    struct stat st;
    EXPECT_NE(lstat("/krb5/oldkrb.conf", &st), 0) << "the previous file lasts only for the swap";
    EXPECT_NE(lstat("/krb5/newkrb.conf", &st), 0);
}

TEST_F(Rebuild, KerberosFileWithoutTheCellOrWithoutAnIpMaster)
{
    RUN_WITH_KRB_CONF();
    SetHostResolver(&names_);
    SecBinding ip{const_cast<char *>("ncacn_ip_tcp:127.0.0.1[1]"), nullptr};
    SecBinding netbios{const_cast<char *>("ncacn_nb_stream:MASTER[1]"), nullptr};
    std::string before = Read("/krb5/krb.conf");
    struct stat st;

    EXPECT_EQ(rebuild_krb_cnf(&ip, "/.../unknown.cell"), 0u);
    EXPECT_EQ(Read("/krb5/krb.conf"), before);
    EXPECT_NE(lstat("/krb5/newkrb.conf", &st), 0);
    EXPECT_NE(lstat("/krb5/oldkrb.conf", &st), 0);

    // no IP binding, no host name: nothing is written and the failure is told
    ClearReports();
    EXPECT_EQ(rebuild_krb_cnf(&netbios, kCell), 1438u);
    EXPECT_TRUE(Reported(1438));
    EXPECT_EQ(Read("/krb5/krb.conf"), before);
    EXPECT_EQ(rebuild_krb_cnf(nullptr, kCell), 1442u);
}

// One way a step fails: what to do before the run and after it.
struct Fault {
    const char *what;
    std::function<void()> arm;
    std::function<void()> disarm;
    unsigned pe_site_rc; // rbuildpe's result; krb.conf failures are told and the run goes on
    bool krb_fails;
};

void MustMount(const std::string &source, const std::string &target, const char *type, unsigned long flags,
               const char *options)
{
    ASSERT_EQ(mount(source.c_str(), target.c_str(), type, flags, options), 0) << target << ": " << std::strerror(errno);
}

// A tmpfs of three pages over `dir` holding `file` (one page) and `fill` pages of
// filler: 0 free pages fail the copy of the old file, 1 fails the new one.
void SmallDisk(const std::string &dir, const std::string &file, int fill)
{
    std::string text = Slurp(dir + "/" + file);
    MustMount("tmpfs", dir, "tmpfs", 0, "size=12k");
    std::ofstream(dir + "/" + file) << text;
    std::ofstream(dir + "/filler") << std::string(static_cast<size_t>(fill) * 4096, 'f');
}

void LeaveDisk(const std::string &dir) { umount2(dir.c_str(), MNT_DETACH); }

// A file bound over `path`: a rename onto it fails (EBUSY).
void Busy(const std::string &path)
{
    if (access(path.c_str(), F_OK) != 0)
        std::ofstream(path).close();
    std::string copy = path + ".bound";
    std::ofstream(copy) << Slurp(path);
    MustMount(copy, path, nullptr, MS_BIND, nullptr);
}

void Unbusy(const std::string &path)
{
    umount2(path.c_str(), MNT_DETACH);
    unlink((path + ".bound").c_str());
}

TEST_F(Rebuild, AFullDiskOrAFailedRenameLeavesEachFileWhole)
{
    RUN_WITH_KRB_CONF();
    Cell();
    const std::string sec = Home("etc/security");
    const std::string site = sec + "/pe_site";
    const std::vector<Fault> faults = {
        {"pe_site: disk full for the copy", [&] { SmallDisk(sec, "pe_site", 2); }, [&] { LeaveDisk(sec); }, 1436,
         false},
        {"pe_site: disk full for the new file", [&] { SmallDisk(sec, "pe_site", 1); }, [&] { LeaveDisk(sec); }, 5,
         false},
        {"pe_site: copy not renamed", [&] { Busy(site + ".old"); }, [&] { Unbusy(site + ".old"); }, 1436, false},
        {"pe_site: new file not renamed", [&] { Busy(site); }, [&] { Unbusy(site); }, 1437, false},
        {"krb.conf: disk full for the copy", [] { SmallDisk("/krb5", "krb.conf", 2); }, [] { LeaveDisk("/krb5"); }, 0,
         true},
        {"krb.conf: disk full for the new file", [] { SmallDisk("/krb5", "krb.conf", 1); }, [] { LeaveDisk("/krb5"); },
         0, true},
        {"krb.conf: copy not renamed", [] { Busy("/krb5/oldkrb.conf"); }, [] { Unbusy("/krb5/oldkrb.conf"); }, 0, true},
        {"krb.conf: new file not renamed", [] { Busy("/krb5/krb.conf"); }, [] { Unbusy("/krb5/krb.conf"); }, 0, true},
    };
    const char *const orders[] = {"master first", "preferred", "random"};
    for (const char *order : orders) {
        if (std::string(order) == "master first")
            setenv("RBUILDPE_MASTER_FIRST", "1", 1);
        else
            unsetenv("RBUILDPE_MASTER_FIRST");
        BeHost(std::string(order) == "random" ? "gamma" : "alpha");
        for (const Fault &f : faults) {
            SCOPED_TRACE(std::string(order) + ", " + f.what);
            WriteHome("etc/security/pe_site", "old site list\n");
            std::ofstream("/krb5/krb.conf") << "demo.cell old.master\n";
            f.arm();
            ClearReports();
            EXPECT_EQ(rbuildpe_engn(), static_cast<int>(f.pe_site_rc));
            if (f.krb_fails) {
                EXPECT_EQ(Read("/krb5/krb.conf"), "demo.cell old.master\n");
                EXPECT_TRUE(Reported(1439));
                EXPECT_NE(Read(site), "old site list\n") << "the site file is still rebuilt";
            } else {
                EXPECT_EQ(Read(site), "old site list\n");
                EXPECT_TRUE(Reported(1433));
                EXPECT_EQ(Read("/krb5/krb.conf"), "demo.cell master.demo.example\n");
            }
            f.disarm();
            struct stat st;
            EXPECT_NE(lstat((site + ".new").c_str(), &st), 0);
            EXPECT_NE(lstat("/krb5/newkrb.conf", &st), 0);
            unlink((site + ".old").c_str());
            unlink("/krb5/oldkrb.conf");
        }
    }
}

TEST_F(Rebuild, NeedsTheLocalServers)
{
    RUN_IN_SANDBOX();
    WriteHome("etc/cfg.dat", "dced:sec_cl 2\ndced:rpc 2\ncdsadv 2\n");
    EXPECT_EQ(CanRbuildpeRun(), 0);
    EXPECT_EQ(rbuildpe_engn(), 1443);
    EXPECT_TRUE(Reported(1443));
}

} // namespace
