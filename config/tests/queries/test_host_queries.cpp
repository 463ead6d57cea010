// Host queries: cell and host names from dce_cf.db, host-name comparison through a
// resolver table, address completion, and whether DCE is configured.
#include "cellconf/host_info.h"
#include "cellconf/host_queries.h"
#include "cellconf/host_resolver.h"
#include "foundation_fixture.h"

#include <map>

namespace {

// names and addresses of a small made-up network; counts the questions asked
class TableResolver : public HostResolver {
  public:
    std::map<std::string, std::pair<std::string, std::string>> names; // name -> address, official
    std::map<std::string, std::string> addresses;                     // address -> official
    std::vector<std::string> local;
    // Mutable because the lookups are const. LocalAddresses is not counted, so this covers only
    // name and address questions.
    mutable int asked = 0;

    // An unknown name returns false and leaves both outputs untouched, but the question is still
    // counted.
    bool AddressOf(const std::string &name, std::string *address, std::string *official) const override
    {
        ++asked;
        auto it = names.find(name);
        if (it == names.end())
            return false;
        *address = it->second.first;
        *official = it->second.second;
        return true;
    }
    bool NameOf(const std::string &address, std::string *name) const override
    {
        ++asked;
        auto it = addresses.find(address);
        if (it == addresses.end())
            return false;
        *name = it->second;
        return true;
    }
    std::vector<std::string> LocalAddresses() const override { return local; }
};

class HostQueries : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        net.names["alpha"] = {"192.0.2.1", "alpha.example.com"};
        net.names["beta"] = {"192.0.2.2", "beta.example.com"};
        net.addresses["192.0.2.1"] = "alpha.example.com";
        net.addresses["192.0.2.2"] = "beta.example.com";
        // gamma can be found only by its address, so getting this name back proves that a reverse
        // lookup was made.
        net.addresses["192.0.2.9"] = "gamma.example.com";
        SetHostResolver(&net);
        cell = AllocCellStruct();
        host = cell->hosts;
        // The IP protocol bits permit lookups; tests clear them to see what happens without.
        host->protocols = PROTOCOL_TCP | PROTOCOL_UDP;
    }
    void TearDown() override
    {
        FreeCellStruct(cell);
        // The resolver is set for the whole process while net belongs to this fixture, so it must
        // be unset before net is destroyed.
        SetHostResolver(nullptr);
        FoundationTest::TearDown();
    }
    TableResolver net;
    dce_cell_data *cell = nullptr;
    // Points to the first host inside cell and is not released separately.
    dce_host_data *host = nullptr;
};

TEST_F(HostQueries, CellAndHostNames)
{
    Write("dce_cf.db", "cellname /.../cell.example.com\nhostname hosts/alpha\n");
    // Names are stored without their prefix: /.../cell.example.com becomes cell.example.com, and
    // hosts/alpha becomes alpha.
    EXPECT_EQ(ShowCell(cell), 0u);
    EXPECT_STREQ(cell->cell_name, "cell.example.com");
    EXPECT_EQ(GetHostName(host), 0u);
    EXPECT_STREQ(host->dce_hostname, "alpha");
    EXPECT_TRUE(Reported(231));
    EXPECT_TRUE(Reported(232));

    Write("dce_cf.db", "cellname /.../c\nhostname \n");
    EXPECT_EQ(GetHostName(host), 0u);
    EXPECT_STREQ(host->dce_hostname, "") << "an empty name stays empty";

    unlink(Path("dce_cf.db").c_str());
    ClearReports();
    // A known value is put in first, so the failed query below can be seen to leave the record
    // alone.
    std::strcpy(cell->cell_name, "kept");
    EXPECT_EQ(ShowCell(cell), 13u);
    EXPECT_STREQ(cell->cell_name, "kept");
    EXPECT_TRUE(Reported(13));
    EXPECT_NE(Reports().find("dce_cf_get_cell_name"), std::string::npos);
    EXPECT_EQ(GetHostName(host), 196u);
    EXPECT_TRUE(Reported(196));
}

TEST_F(HostQueries, HostnameComparison)
{
    // The result is 0 for the same name, 130 for a short and a qualified name of one host, and 140
    // for different hosts. The asks column tells whether the resolver is needed: a first name
    // containing a dot, even a leading one, is settled from the text alone.
    struct {
        const char *a, *b;
        unsigned want;
        bool asks;
    } cases[] = {
        {"Alpha.Example.COM", "alpha.example.com", 0, false}, // equal ignoring case
        {"alpha.example.com", "ALPHA", 130, false},           // short name of a qualified one
        {"alpha.example.com", "beta", 140, false},            // qualified: no lookup
        {"alpha", "alpha.example.com", 130, true},            // resolves back to b
        {"alpha", "beta.example.com", 140, true},
        {"unknown", "alpha", 140, true},
        {".hidden", "x", 140, false},
    };
    for (auto &c : cases) {
        // Reset for each row, so a lookup made for an earlier pair does not count for this one.
        net.asked = 0;
        EXPECT_EQ(Hostname_comp(host, c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(net.asked > 0, c.asks) << c.a << " vs " << c.b;
    }
    // No host is passed here, yet beta is matched to its qualified name through the same table.
    EXPECT_EQ(dcf_HostnameComp("beta", "BETA.example.com"), 130u);
    EXPECT_EQ(dcf_HostnameComp("beta", "alpha.example.com"), 140u);

    host->protocols = 0;
    // The same pair gives 130 above, so the changed answer comes from the cleared protocols alone.
    EXPECT_EQ(Hostname_comp(host, "alpha", "alpha.example.com"), 140u) << "no IP protocol, no lookup";
}

TEST_F(HostQueries, AddressCompletion)
{
    // Each row gives both fields before and after. An address given as the name moves to the
    // address field and is replaced by the official name, while a failed lookup, 194, leaves both
    // fields as they were.
    struct {
        const char *name, *address;
        int want;
        const char *name_after, *address_after;
    } cases[] = {
        {"alpha", "", 0, "alpha.example.com", "192.0.2.1"},
        {"", "192.0.2.9", 0, "gamma.example.com", "192.0.2.9"},
        {"192.0.2.2", "", 0, "beta.example.com", "192.0.2.2"}, // an address given as the name
        {"nowhere", "", 194, "nowhere", ""},
        {"", "198.51.100.1", 194, "", "198.51.100.1"},
    };
    for (auto &c : cases) {
        // gethostinfo writes into these buffers, so the literals are copied first. The longest
        // dotted IPv4 address has 15 characters, which with its terminator fills the 16 exactly.
        char name[256], address[16];
        std::strcpy(name, c.name);
        std::strcpy(address, c.address);
        EXPECT_EQ(gethostinfo(host, name, address), c.want) << c.name << "/" << c.address;
        EXPECT_STREQ(name, c.name_after);
        EXPECT_STREQ(address, c.address_after);
    }
    EXPECT_TRUE(Reported(251, "nowhere"));
    EXPECT_TRUE(Reported(249, "198.51.100.1"));

    // Only the form is judged: a bare number passes, while a fifth part, a letter or an empty text
    // does not.
    struct {
        const char *text;
        int ip;
    } forms[] = {{"192.0.2.7", 1}, {"17", 1}, {"1.2.3.4.5", 0}, {"192.0.2.x", 0}, {"", 0}};
    for (auto &f : forms)
        EXPECT_EQ(IsIpAddrForm(f.text), f.ip) << f.text;

    // neither name nor address: the host's own addresses fill its lists
    net.local = {"198.51.100.1", "192.0.2.9", "192.0.2.1"};
    char name[256] = "", address[16] = "";
    EXPECT_EQ(gethostinfo(host, name, address), 0);
    EXPECT_STREQ(name, "gamma.example.com");
    EXPECT_STREQ(address, "192.0.2.9");
    EXPECT_STREQ(host->adapters->tcpip_addr, "192.0.2.9");
    ASSERT_NE(host->adapters->next, nullptr);
    EXPECT_STREQ(host->adapters->next->tcpip_name, "alpha.example.com");
    // The same two addresses also go into this second list, in the same order.
    EXPECT_STREQ(host->configured_adapters->tcpip_name, "gamma.example.com");
    ASSERT_NE(host->configured_adapters->next, nullptr);

    // the same address twice keeps one node, even under another name
    InsertIPinfoInList("other", "192.0.2.9", &host->adapters);
    EXPECT_EQ(host->adapters->next->next, nullptr);
    EXPECT_STREQ(host->adapters->tcpip_name, "gamma.example.com");

    host->protocols = 0;
    // Without an IP protocol the call fails with 184, even though both buffers still hold a good
    // pair from before.
    EXPECT_EQ(gethostinfo(host, name, address), 184);
}

TEST_F(HostQueries, DceConfiguredAndRoot)
{
    EXPECT_EQ(IsDceConfigured(), 0) << "no cfg.dat";
    // Comments, blank lines, lines of only spaces and tabs, and indented comments do not count as
    // configuration, even when a comment looks like an entry.
    Write("etc/cfg.dat", "# states\n\n   \t\n  # dced:rpc 2\n");
    EXPECT_EQ(IsDceConfigured(), 0);
    Write("etc/cfg.dat", "# states\ndced:rpc 2\n");
    EXPECT_EQ(IsDceConfigured(), 1);
    Write("etc/cfg.dat", "secd 2");
    EXPECT_EQ(IsDceConfigured(), 1) << "a last line without a line end";
    // The expected value depends on the user running the test; the next check forces the 0 case
    // even when that user is root.
    EXPECT_EQ(isRoot(), getuid() == 0 ? 1 : 0);
    EXPECT_EQ(AsOrdinaryUser([] { return isRoot(); }), 0);
}

} // namespace
