// Which instance a repeated section fills: hosts (local, global, by name or by
// network name through the resolver), host_id, accounts and password-strength
// servers.
#include <map>

#include "cellconf/host_resolver.h"
#include "rsp_test_support.h"

namespace {

using rsptest::RspTest;

// A resolver table that counts the questions it is asked.
class TableResolver : public HostResolver {
  public:
    std::map<std::string, std::string> addressOf; // name -> address
    std::map<std::string, std::string> nameOf;    // address -> official name
    // Mutable because both counted lookups are const; the tests that check it set it to 0 before a
    // read.
    mutable int calls = 0;

    // On a miss both outputs stay untouched. On a hit, an address without an entry in nameOf gives
    // the asked name back as the official one.
    bool AddressOf(const std::string &name, std::string *address, std::string *official) const override
    {
        // Counted before the lookup, so a name missing from the table costs a call too.
        ++calls;
        auto it = addressOf.find(name);
        if (it == addressOf.end())
            return false;
        *address = it->second;
        // Read from the map directly, not through NameOf, so one question stays one call.
        auto back = nameOf.find(it->second);
        *official = back != nameOf.end() ? back->second : name;
        return true;
    }
    bool NameOf(const std::string &address, std::string *name) const override
    {
        ++calls;
        auto it = nameOf.find(address);
        if (it == nameOf.end())
            return false;
        *name = it->second;
        return true;
    }
    // Reports no addresses and counts no call, so the addresses of the machine running the tests
    // do not enter through this table.
    std::vector<std::string> LocalAddresses() const override { return {}; }
};

class RspMatchTest : public RspTest {
  protected:
    void SetUp() override
    {
        RspTest::SetUp();
        // beta's official name lies in example.org and gamma's in other.org, so beta.example.org
        // is the same host as beta, while gamma.example.org is not the same host as gamma. delta
        // is in neither map.
        resolver.addressOf = {{"beta", "10.0.0.2"}, {"gamma", "10.0.0.3"}};
        resolver.nameOf = {{"10.0.0.2", "beta.example.org"}, {"10.0.0.3", "gamma.other.org"}};
        SetHostResolver(&resolver);
    }
    void TearDown() override
    {
        // The resolver is a member and dies with the fixture, so the installed pointer is cleared
        // while the object still exists.
        SetHostResolver(nullptr);
        RspTest::TearDown();
    }

    // Seeds the tree as the records would: the local host and one more.
    static void seed(CCellValueList &tree, const char *local, const char *localName, const char *other,
                     const char *otherName)
    {
        // A new tree already holds one host instance, which becomes the local host at index 0. The
        // appended one gets index 1, so hosts added by a read start at index 2.
        tree.host->dce_hostname->value(local);
        tree.host->host_id->tcpip_name->value(localName);
        auto *second = static_cast<CHostValueList *>(tree.host->appendNewList());
        second->dce_hostname->value(other);
        second->host_id->tcpip_name->value(otherName);
    }

    static int hosts(CCellValueList &tree)
    {
        int n = 0;
        for (CRepeatedValueList *h = tree.host; h != nullptr; h = h->nextInstance)
            ++n;
        return n;
    }
    static CHostValueList *host(CCellValueList &tree, int index)
    {
        CRepeatedValueList *h = tree.host;
        // The walk has no end check: index must be below hosts(tree).
        while (index-- > 0)
            h = h->nextInstance;
        return static_cast<CHostValueList *>(h);
    }

    TableResolver resolver;
};

TEST_F(RspMatchTest, HostSectionsFindTheirHost)
{
    struct Case {
        const char *what;
        const char *localName; // network name of the seeded local host
        const char *otherName; // network name of the seeded second host
        std::string section;
        int filled; // index of the host that takes autostart=yes, -1 for none
        int hosts;  // hosts after the read
        bool asks;  // the resolver is asked
    } cases[] = {
        {"dce_hostname in another case", "alpha.example.org", "beta.example.org", "dce_hostname = ALPHA\n", 0, 2,
         false},
        {"short network name of a seeded long one", "alpha.example.org", "beta.example.org",
         "host_id = (\ntcpip_name = beta\n)\n", 1, 2, false},
        {"long network name of a seeded short one", "alpha", "beta", "host_id = (\ntcpip_name = beta.example.org\n)\n",
         1, 2, true},
        {"short name that resolves elsewhere", "alpha", "gamma", "host_id = (\ntcpip_name = gamma.example.org\n)\n", 2,
         3, true},
        {"no match and no config_type: a new host", "alpha", "beta", "dce_hostname = delta\n", 2, 3, false},
        {"no match with config_type=local: dropped", "alpha", "beta", "dce_hostname = delta\nconfig_type = local\n", -1,
         2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh tree, otherwise a host added by one case would shift the indexes
        // and counts of the next.
        CCellValueList tree;
        seed(tree, "alpha", c.localName, "beta", c.otherName);
        resolver.calls = 0;
        // autostart = yes is the marker: the host that holds it afterwards is the one the section
        // was read into.
        Pass p = readText(tree, "host = (\n" + c.section + "autostart = yes\n)\n");
        EXPECT_FALSE(p.failed);
        // Fatal on a wrong count, because the loop below walks to c.hosts instances and would run
        // off a shorter list.
        ASSERT_EQ(hosts(tree), c.hosts);
        // With filled at -1 no index compares equal, so the marker must be absent from every host.
        for (int i = 0; i < c.hosts; ++i)
            EXPECT_EQ(host(tree, i)->autostart->intValue(), i == c.filled ? 1 : 0) << i;
        EXPECT_EQ(resolver.calls > 0, c.asks) << resolver.calls;
    }
}

// Many hosts named only by short network names: each name is resolved once however
// many sections follow, and a later section naming a host by its official name still
// finds it.
TEST_F(RspMatchTest, ShortNamesAreResolvedOncePerPass)
{
    const int n = 60;
    std::string text;
    for (int i = 0; i < n; ++i) {
        std::string name = "node" + std::to_string(i), address = "10.0.1." + std::to_string(i);
        resolver.addressOf[name] = address;
        resolver.nameOf[address] = name + ".example.org";
        text += "host = (\nconfig_type = admin\nhost_id = (\ntcpip_name = " + name + "\n)\n)\n";
    }
    // Differs from the seventh name in case and in length, so it can match only through the
    // official name learned for the short "node7".
    text += "host = (\nsync_clock = yes\nhost_id = (\ntcpip_name = NODE7.example.org\n)\n)\n";
    CCellValueList tree;
    seed(tree, "alpha", "", "beta", "");
    resolver.calls = 0;
    Pass p = readText(tree, text);
    EXPECT_FALSE(p.failed);
    // Two seeded hosts and 60 new ones make 62; a last section that found no match would make it
    // 63.
    ASSERT_EQ(hosts(tree), 2 + n) << "the last section is no new host";
    // New hosts follow the seeded two in the order of their sections, so node7 is at index 9. Its
    // neighbour at 10 must stay unset, which shows that the section went to one host and not to a
    // range.
    EXPECT_EQ(host(tree, 2 + 7)->sync_clock->intValue(), 1);
    EXPECT_EQ(host(tree, 2 + 8)->sync_clock->intValue(), 0);
    // The limit is 120 calls. Resolving again at each comparison with an earlier host would take
    // far more, as 60 sections make 60 * 59 / 2 = 1770 such pairs.
    EXPECT_LE(resolver.calls, 2 * n) << "an address and a name for each short name, once";
}

// A host section that names no host is global. Its values reach the hosts of later sections, both
// a host already in the tree and a new one, provided that it comes before the other host sections.
TEST_F(RspMatchTest, GlobalSectionsGiveDefaultsOnlyWhenFirst)
{
    {
        CCellValueList tree;
        seed(tree, "alpha", "", "beta", "");
        Pass p = readText(tree, "host = (\n  wrap_audit_trail = yes\n)\n"
                                "host = (\n  dce_hostname = beta\n)\n"
                                "host = (\n  dce_hostname = delta\n  config_type = admin\n)\n");
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(logged("The host section is global."), 1);
        EXPECT_EQ(host(tree, 0)->wrap_audit_trail->intValue(), 0) << "the local host is not changed by it";
        EXPECT_EQ(host(tree, 1)->wrap_audit_trail->intValue(), 1);
        EXPECT_EQ(host(tree, 2)->wrap_audit_trail->intValue(), 1);
        EXPECT_STREQ(host(tree, 2)->dce_hostname->value(), "delta");
    }
    {
        // Here the global section comes second: the read warns but does not fail, and the value
        // reaches no host, not even alpha, whose section came before.
        CCellValueList tree;
        seed(tree, "alpha", "", "beta", "");
        Pass p = readText(tree, "host = (\n  dce_hostname = alpha\n)\nhost = (\n  clean_autostart = yes\n)\n");
        EXPECT_EQ(p.status, 2) << "a warning";
        EXPECT_FALSE(p.failed);
        EXPECT_EQ(logged("This section is global, but is not the first host section"), 1);
        for (int i = 0; i < hosts(tree); ++i)
            EXPECT_EQ(host(tree, i)->clean_autostart->intValue(), 0);
    }
    {
        // Of two global sections the first one stays in force, so sync_clock remains 1 although
        // the second says no. The value is read from globalHost(), as a global section belongs to
        // no host in the tree.
        CCellValueList tree;
        Pass p = readText(tree, "host = (\n  sync_clock = yes\n)\nhost = (\n  sync_clock = no\n)\n");
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(logged("There is already a global host section."), 1);
        EXPECT_EQ(CHostValueList::globalHost()->sync_clock->intValue(), 1);
    }
}

// The second section spells the name "Alpha", so the repeat has to be noticed without regard to
// case. It costs a warning, and no third host appears.
TEST_F(RspMatchTest, TwoSectionsForOneHostWarn)
{
    CCellValueList tree;
    seed(tree, "alpha", "", "beta", "");
    Pass p =
        readText(tree, "host = (\n dce_hostname = alpha\n)\nhost = (\n dce_hostname = Alpha\n sync_clock = yes\n)\n");
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(logged("does not match the local machine.  This host will be ignored."), 1);
    EXPECT_EQ(hosts(tree), 2);
    EXPECT_EQ(tree.host->sync_clock->intValue(), 1) << "the section is read into that host all the same";
}

TEST_F(RspMatchTest, UnmatchedHostIsWrittenBackWithItsOwnValues)
{
    CCellValueList tree;
    seed(tree, "alpha", "", "beta", "");
    std::string out = writeBack(tree, "host = (\n  dce_hostname = delta\n  sync_clock = yes\n)\n");
    // The expected text pins the layout of a section that matched nothing: no blanks around the
    // equals signs, and four blanks of indent in place of the two in the input.
    EXPECT_NE(out.find("host=(\n    dce_hostname=delta\n    sync_clock=yes\n"), std::string::npos) << out;
    EXPECT_EQ(hosts(tree), 2) << "a write-back pass adds no host";
    EXPECT_EQ(out.find("beta"), std::string::npos) << "hosts beyond the local one are not appended";
}

TEST_F(RspMatchTest, MachineSectionsMatchByNameThenAddress)
{
    CCellValueList tree;
    tree.host->dce_hostname->value("alpha");
    tree.host->host_id->tcpip_addr->value("10.0.0.1");
    Pass p = readText(tree, "host = (\n dce_hostname = alpha\n"
                            " host_id = (\n  tcpip_addr = 10.0.0.1\n  tcpip_name = alpha.example.org\n )\n"
                            " host_id = (\n  tcpip_addr = 10.0.0.9\n )\n"
                            " host_id = (\n  tcpip_name = ALPHA.example.org\n  tcpip_addr = 10.0.0.7\n )\n"
                            " cds_replica = (\n  tcpip_addr = 10.0.0.5\n )\n"
                            " cds_replica = (\n  tcpip_addr = 10.0.0.6\n )\n"
                            ")\n");
    EXPECT_FALSE(p.failed);
    auto *first = tree.host->host_id;
    // Fatal, because the appended instance is dereferenced below.
    ASSERT_NE(first->nextInstance, nullptr);
    auto *second = static_cast<CRepeatedMachineValueList *>(first->nextInstance);
    EXPECT_EQ(second->nextInstance, nullptr) << "the third section names the first again";
    // The later section wins for both values, including the spelling of the name that was matched
    // without regard to case.
    EXPECT_STREQ(first->tcpip_name->value(), "ALPHA.example.org");
    EXPECT_STREQ(first->tcpip_addr->value(), "10.0.0.7");
    EXPECT_STREQ(second->tcpip_addr->value(), "10.0.0.9");
    // The first cds_replica section takes the instance the host already has, so only the second
    // one is appended.
    auto *replica = static_cast<CRepeatedMachineValueList *>(tree.host->cds_replica->nextInstance);
    ASSERT_NE(replica, nullptr);
    // host_id and cds_replica share one class, so an appended instance must carry the keyword of
    // its own list.
    EXPECT_STREQ(replica->name, "cds_replica");
    EXPECT_STREQ(replica->tcpip_addr->value(), "10.0.0.6");
}

// A password-strength server is recognised by its first account. The third server section names
// account A, so it goes to the first server although its server_command differs from the second's
// and stands before the account in the text. The second section, with account "other", becomes a
// new server.
TEST_F(RspMatchTest, AccountsAndServersMatchByAccountName)
{
    CCellValueList tree;
    Pass p = readText(tree, "host = (\n dce_hostname = alpha\n components = (\n"
                            "  pw_strength_svr = (\n"
                            "   account = (\n    name = a\n    protect_level = pktinteg\n   )\n"
                            "   account = (\n    name = b\n   )\n"
                            "   account = (\n    name = A\n    protect_level = cdmf\n   )\n"
                            "  )\n"
                            "  pw_strength_svr = (\n   server_command = /bin/other\n"
                            "   account = (\n    name = other\n   )\n  )\n"
                            "  pw_strength_svr = (\n   server_command = /bin/first\n"
                            "   account = (\n    name = A\n   )\n  )\n"
                            " )\n)\n");
    EXPECT_FALSE(p.failed);
    CPasswordStrengthServerValueList *first = tree.host->components->pw_strength_svr;
    CAccountValueList *a = first->account;
    ASSERT_NE(a->nextInstance, nullptr);
    auto *b = static_cast<CAccountValueList *>(a->nextInstance);
    EXPECT_EQ(b->nextInstance, nullptr);
    // Account "A" matched "a" and replaced its spelling; the level below changed from pktinteg to
    // cdmf in the same step, leaving two accounts from three sections.
    EXPECT_STREQ(a->accountName->value(), "A");
    EXPECT_EQ(a->protect_level->intValue(), 2);
    EXPECT_STREQ(b->accountName->value(), "b");
    auto *other = static_cast<CPasswordStrengthServerValueList *>(first->nextInstance);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->nextInstance, nullptr);
    EXPECT_STREQ(other->firstAccountName(), "other");
    EXPECT_STREQ(other->server_command->value(), "/bin/other");
    EXPECT_STREQ(first->server_command->value(), "/bin/first");
}

} // namespace
