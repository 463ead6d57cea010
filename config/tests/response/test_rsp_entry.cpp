// The response file's entry points over real files: read, write back and read again
// of a three-host file, the two generations of backups, two writers at once, the walk
// over the hosts read, and the file's passwords kept out of the log.
#include "cellconf/data_hose.h"
#include "cellconf/rsp_entry.h"
#include "foundation_fixture.h"

#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The three hosts differ on purpose: alpha carries a passphrase and a component, beta has an
// address but no tcpip_name, and gamma has both. Their order and addresses are relied on by the
// walk and lookup tests below. The lines have blanks around "=", while the writer puts
// "cell_name=", so the first write changes the text and only later writes can be compared byte for
// byte.
const char kThreeHosts[] = "# a site of three hosts\n"
                           "cell_name = demo.cell\n"
                           "cell_administrator = cell_admin\n"
                           "host = (\n"
                           "    dce_hostname = alpha\n"
                           "    host_id = (\n"
                           "        tcpip_name = alpha.demo.org\n"
                           "        tcpip_addr = 10.0.0.4\n"
                           "    )\n"
                           "    public_key = (\n"
                           "        kdc_passphrase = very-secret-phrase\n"
                           "    )\n"
                           "    components = (\n"
                           "        ems = (\n"
                           "            config_state = configured\n"
                           "        )\n"
                           "    )\n"
                           ")\n"
                           "host = (\n"
                           "    dce_hostname = beta\n"
                           "    host_id = (\n"
                           "        tcpip_addr = 10.0.0.5\n"
                           "    )\n"
                           ")\n"
                           "host = (\n"
                           "    dce_hostname = gamma\n"
                           "    host_id = (\n"
                           "        tcpip_name = gamma.demo.org\n"
                           "        tcpip_addr = 10.0.0.6\n"
                           "    )\n"
                           ")\n";

class RspEntry : public FoundationTest {
  protected:
    void TearDown() override
    {
        // getNextRspHostId takes no cell, so the hosts it walks are kept outside the test object
        // and outlive a test. Without this reset, a test that expects nothing to have been read
        // could see hosts of an earlier test in the same process.
        resetRspHostInfo();
        FoundationTest::TearDown();
    }

    // Follows next until null, so an empty list counts 0; the cell itself must not be null.
    static int Hosts(const dce_cell_data *cell)
    {
        int n = 0;
        for (const dce_host_data *h = cell->hosts; h; h = h->next)
            ++n;
        return n;
    }

    // Returns the permission bits together with setuid, setgid and sticky. A file that cannot be
    // examined gives 0, so a missing backup fails the comparison with 0600 like a wrong mode does.
    static mode_t Mode(const std::string &path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(RspEntry, ReadWriteReadIsByteStable)
{
    Write("site.rsp", kThreeHosts);
    dce_cell_data *cell = AllocCellStruct();
    ASSERT_EQ(read_config_rsp(cell, Path("site.rsp").c_str()), 0);
    EXPECT_STREQ(cell->cell_name, "demo.cell");
    // This has to be an ASSERT, since the next line follows next twice and would crash on a
    // shorter list.
    ASSERT_EQ(Hosts(cell), 3);
    EXPECT_STREQ(cell->hosts->next->next->dce_hostname, "gamma");
    EXPECT_STREQ(cell->hosts->adapters->tcpip_addr, "10.0.0.4");
    // ems configured marks what it stands on
    EXPECT_EQ(cell->hosts->components->ems.state, 2);
    // The text names only ems, so a 2 in rpc and cds_cl can come only from the reading of ems.
    EXPECT_EQ(cell->hosts->components->rpc.state, 2);
    EXPECT_EQ(cell->hosts->components->cds_cl.state, 2);

    ASSERT_EQ(write_config_rsp(cell, Path("site.rsp").c_str()), 0);
    std::string once = Read(Path("site.rsp"));
    EXPECT_NE(once.find("# a site of three hosts"), std::string::npos) << "the file's own lines stay";
    dce_cell_data *again = AllocCellStruct();
    ASSERT_EQ(read_config_rsp(again, Path("site.rsp").c_str()), 0);
    // The same struct is read into twice on purpose: if the second read appended its hosts, the
    // count below would be 6 instead of 3.
    ASSERT_EQ(read_config_rsp(again, Path("site.rsp").c_str()), 0);
    EXPECT_EQ(Hosts(again), 3) << "a second read fills the same records";
    ASSERT_EQ(write_config_rsp(again, Path("site.rsp").c_str()), 0);
    // The baseline is the result of the first write, not kThreeHosts, because the first write
    // already changed the spacing.
    EXPECT_EQ(Read(Path("site.rsp")), once);
    FreeCellStruct(again);
    FreeCellStruct(cell);
}

TEST_F(RspEntry, BackupsKeepTwoGenerationsPrivately)
{
    // A final ".rsp" gives way to ".bk1" and ".bk2", so "a.b.rsp" becomes "a.b.bk1". The suffix is
    // appended whole when nothing would be left before it (".rsp") or when there is no such ending
    // ("plain"). "dce.rsp" has backup names of its own, without the dot before "rsp".
    struct Row {
        const char *file, *first, *second;
    } rows[] = {{"dce.rsp", "dcersp.bk1", "dcersp.bk2"},
                {"site.rsp", "site.bk1", "site.bk2"},
                {"a.b.rsp", "a.b.bk1", "a.b.bk2"},
                {".rsp", ".rsp.bk1", ".rsp.bk2"},
                {"plain", "plain.bk1", "plain.bk2"}};
    for (const Row &r : rows) {
        std::string original = "cell_name = first\n";
        // Starting from 0644 shows that the writer narrows the mode; a file that merely kept its
        // old mode would fail the 0600 check below.
        Write(r.file, original, 0644);
        dce_cell_data *cell = AllocCellStruct();
        std::strcpy(cell->cell_name, "second");
        ASSERT_EQ(write_config_rsp(cell, Path(r.file).c_str()), 0) << r.file;
        std::string second = Read(Path(r.file));
        std::strcpy(cell->cell_name, "third");
        ASSERT_EQ(write_config_rsp(cell, Path(r.file).c_str()), 0) << r.file;
        // Two writes shift the contents by two places: the original goes to the first backup, then
        // on to the second, while the text with "second" takes the first and "third" stands in the
        // file itself.
        EXPECT_EQ(Read(Path(r.second)), original) << r.file;
        EXPECT_EQ(Read(Path(r.first)), second) << r.file;
        EXPECT_NE(Read(Path(r.file)).find("cell_name=third"), std::string::npos) << r.file;
        for (const char *f : {r.file, r.first, r.second})
            EXPECT_EQ(Mode(Path(f)), 0600u) << f;
        FreeCellStruct(cell);
    }
    // a file that does not exist yet gets the values alone, and no backup
    dce_cell_data *cell = AllocCellStruct();
    std::strcpy(cell->cell_name, "fresh");
    ASSERT_EQ(write_config_rsp(cell, Path("new.rsp").c_str()), 0);
    EXPECT_NE(Read(Path("new.rsp")).find("cell_name=fresh"), std::string::npos) << Read(Path("new.rsp"));
    // A nonzero result of access means the backup was not created.
    EXPECT_NE(access(Path("new.bk1").c_str(), F_OK), 0);
    FreeCellStruct(cell);
}

TEST_F(RspEntry, TwoWritersAtOnceNeverLoseTheFile)
{
    // The file must hold a cell_name before the children start, since the parent may read it
    // before either of them has written.
    Write("dce.rsp", "cell_name = start\n");
    auto writer = [this](const char *name) {
        return [this, name] {
            dce_cell_data *cell = AllocCellStruct();
            std::strcpy(cell->cell_name, name);
            // Results are gathered with OR, so one failed write out of 20 is not hidden by a later
            // success; the sum becomes the child's exit status.
            int failed = 0;
            for (int i = 0; i < 20; ++i)
                failed |= write_config_rsp(cell, Path("dce.rsp").c_str());
            FreeCellStruct(cell);
            return failed;
        };
    };
    // Pending stdio output is flushed before forking, or each child would start with a copy of it
    // that could be printed again.
    std::fflush(nullptr);
    pid_t a = fork();
    // The child leaves by _exit: returning instead would run the rest of the test and the
    // fixture's teardown a second time, on the directory it shares with the parent.
    if (a == 0)
        _exit(writer("one")());
    pid_t b = fork();
    if (b == 0)
        _exit(writer("two")());
    // while they write, the file is always there, whole
    for (int i = 0; i < 200; ++i) {
        std::string now = Read(Path("dce.rsp"));
        ASSERT_TRUE(now.find("cell_name") != std::string::npos) << "round " << i << ": \"" << now << "\"";
    }
    int sa = 0, sb = 0;
    // Both children must have ended before the last checks, which look at the final content and at
    // leftovers. A status of 0 means a normal exit with code 0, so a child killed by a signal
    // fails as well.
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_EQ(sa, 0);
    EXPECT_EQ(sb, 0);
    std::string last = Read(Path("dce.rsp"));
    // Either writer may come last, so both names are accepted, but "start" is not.
    EXPECT_TRUE(last.find("cell_name=one") != std::string::npos || last.find("cell_name=two") != std::string::npos)
        << last;
    // rfind with position 0 matches only at the beginning of a name, so the check picks out names
    // that start with ".rsp." and passes over backups such as "dcersp.bk1".
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().rfind(".rsp.", 0), std::string::npos)
            << "temporary file left: " << e.path();
}

// A value the file cannot carry is left out of it: a warning of the write, so the caller
// hears "Warnings were logged" (the result of a write with warnings is still 0); a write
// of values that all fit says nothing of warnings.
TEST_F(RspEntry, AValueLeftOutOfTheFileIsAWarningOfTheWrite)
{
    // The refused values would not survive the line syntax: a newline ends the line, a lone "("
    // opens a section and a trailing blank is trimmed on reading. The last row has two such values
    // and so expects two messages.
    struct Row {
        const char *cellName, *lanProfile;
        int refused;
    } rows[] = {{"good.cell", "lan-profile", 0},
                {"two\nlines", "lan-profile", 1},
                {"good.cell", "=starts with a separator", 1},
                {"(", "ends with a blank ", 2}};
    for (const Row &r : rows) {
        Write("site.rsp", "cell_name = before\n");
        dce_cell_data *cell = AllocCellStruct();
        std::snprintf(cell->cell_name, sizeof cell->cell_name, "%s", r.cellName);
        std::snprintf(cell->hosts->lan_profile, sizeof cell->hosts->lan_profile, "%s", r.lanProfile);
        // Setting up the row may report something too; clearing here limits the count to the
        // write.
        ClearReports();
        EXPECT_EQ(write_config_rsp(cell, Path("site.rsp").c_str()), 0) << r.cellName;
        std::string reports = Reports();
        int told = 0;
        // Searching on from one past the last hit counts the messages one by one, so a row with
        // two refused values is told from a row with one.
        for (size_t at = reports.find("is not recognized for the keyword"); at != std::string::npos;
             at = reports.find("is not recognized for the keyword", at + 1))
            ++told;
        EXPECT_EQ(told, r.refused) << reports;
        EXPECT_EQ(Reported(268), r.refused != 0) << r.cellName << " / " << r.lanProfile << "\n" << reports;
        std::string written = Read(Path("site.rsp"));
        // Two truth values are compared: the name must be in the file exactly when it is the good
        // one. In the third row only lan_profile is refused, and the cell name is still written.
        EXPECT_EQ(written.find("cell_name=good.cell") != std::string::npos, std::string(r.cellName) == "good.cell")
            << written;
        FreeCellStruct(cell);
    }
}

TEST_F(RspEntry, HostWalkAndLookup)
{
    dce_host_data *id = AllocHostMem();
    EXPECT_EQ(getNextRspHostId(id), 274) << "before any read";
    Write("site.rsp", kThreeHosts);
    dce_cell_data *cell = AllocCellStruct();
    ASSERT_EQ(read_config_rsp(cell, Path("site.rsp").c_str()), 0);
    // Drops the report of the call made before the read, which would otherwise make the quiet end
    // below look reported.
    ClearReports();
    // The walk starts behind the head of the list: the first step gives beta, not alpha, so three
    // hosts allow two steps before 274.
    ASSERT_EQ(getNextRspHostId(id), 0);
    EXPECT_STREQ(id->dce_hostname, "beta");
    EXPECT_STREQ(id->adapters->tcpip_addr, "10.0.0.5");
    ASSERT_EQ(getNextRspHostId(id), 0);
    EXPECT_STREQ(id->dce_hostname, "gamma");
    EXPECT_STREQ(id->adapters->tcpip_name, "gamma.demo.org");
    EXPECT_EQ(getNextRspHostId(id), 274);
    EXPECT_FALSE(Reported(274)) << "the end of the walk is quiet";
    // Asking once more after the end returns the same 274, but this time it is reported.
    EXPECT_EQ(getNextRspHostId(id), 274);
    EXPECT_TRUE(Reported(274));

    dce_host_data *key = AllocHostMem(), *found = nullptr;
    // The upper-case key finds "beta", so host names are matched without regard to case.
    std::strcpy(key->dce_hostname, "BETA");
    ASSERT_EQ(getRspHostInfo(key, &found), 0);
    EXPECT_STREQ(found->dce_hostname, "beta");
    // With the name emptied, the lookup goes by the address of the key's adapter.
    key->dce_hostname[0] = '\0';
    std::strcpy(key->adapters->tcpip_addr, "10.0.0.6");
    ASSERT_EQ(getRspHostInfo(key, &found), 0);
    EXPECT_STREQ(found->dce_hostname, "gamma");
    // The key still holds gamma's address, yet the result is 273: a name that is given decides
    // alone, with no second try by address.
    std::strcpy(key->dce_hostname, "delta");
    EXPECT_EQ(getRspHostInfo(key, &found), 273);
    FreeHostMem(key);
    FreeHostMem(id);
    FreeCellStruct(cell);
}

TEST_F(RspEntry, FailuresAndSecrets)
{
    dce_cell_data *cell = AllocCellStruct();
    ClearReports();
    EXPECT_EQ(read_config_rsp(cell, Path("missing.rsp").c_str()), 1);
    EXPECT_TRUE(Reported(3, Path("missing.rsp").c_str()));
    // Builds a path of exactly 511 characters: with a directory of 20 characters, 20 + 1 for the
    // slash + 490 times "x". One more character makes 512, which is refused with 280.
    std::string longest = Path(std::string(511 - dir_.size() - 1, 'x'));
    ASSERT_EQ(longest.size(), 511u);
    EXPECT_EQ(read_config_rsp(cell, (longest + "y").c_str()), 1);
    EXPECT_TRUE(Reported(280));
    Write("open.rsp", "host = (\n    dce_hostname = alpha\n");
    EXPECT_EQ(read_config_rsp(cell, Path("open.rsp").c_str()), 1);
    EXPECT_TRUE(Reported(257));
    // a write that stops on the unbalanced "(" reports that alone: no close failed
    ClearReports();
    EXPECT_EQ(write_config_rsp(cell, Path("open.rsp").c_str()), 1);
    EXPECT_TRUE(Reported(257));
    EXPECT_FALSE(Reported(279, Path("open.rsp").c_str())) << Reports();
    // The refused write must leave the old content untouched, byte for byte.
    EXPECT_EQ(Read(Path("open.rsp")), "host = (\n    dce_hostname = alpha\n");

    Write("site.rsp", kThreeHosts);
    ASSERT_EQ(read_config_rsp(cell, Path("site.rsp").c_str()), 0);
    // Shows that the passphrase really was read; otherwise its absence from the reports would
    // prove nothing.
    EXPECT_STREQ(cell->hosts->kdc_passphrase, "very-secret-phrase");
    ASSERT_EQ(write_config_rsp(cell, Path("site.rsp").c_str()), 0);
    EXPECT_EQ(Reports().find("very-secret-phrase"), std::string::npos) << "never in a report";
    FreeCellStruct(cell);
}

} // namespace

namespace {

TEST(DataHose, ProtocolWordsAndStates)
{
    // The set is made of bits, 2 being tcpip_connectionless and 3 both TCP/IP protocols. A text
    // with known words replaces the old set (1 becomes 2, not 3) and unknown words are ignored.
    // Null or empty text leaves the set as it was, while "none" clears it.
    struct Row {
        const char *text;
        uint16_t before, after;
    } rows[] = {{"TCPIP", 0, 3}, {"tcpip_connectionless, nonsense", 1, 2}, {"", 3, 3}, {nullptr, 1, 1}, {"all", 0, 3},
                {"none", 3, 0}};
    for (const Row &r : rows) {
        uint16_t set = r.before;
        CDataHose::selectProtocols(r.text, &set);
        EXPECT_EQ(set, r.after) << (r.text ? r.text : "null");
    }
    for (uint16_t set : {0, 1, 2, 3}) {
        char *text = CDataHose::getProtocols(set);
        // Starts from a value outside 0 to 3, so a call that leaves it alone is noticed. For set 0
        // this means getProtocols must return a word that clears, since an empty text would change
        // nothing.
        uint16_t back = 0xff;
        CDataHose::selectProtocols(text, &back);
        EXPECT_EQ(back, set) << text;
        // The text is allocated with new[] and belongs to the caller.
        delete[] text;
    }
    EXPECT_EQ(CDataHose::translateConfigState(2, 1), 888);
    EXPECT_EQ(CDataHose::translateConfigState(3, 0), 0);
    EXPECT_EQ(CDataHose::translateConfigState(1, 1), 1);

    // admin configuration: not_configured of an unconfigurable component becomes 3, and a
    // configured one marks its prerequisites without rpc
    dce_host_data *h = AllocHostMem();
    h->config_type = 2;
    dce_components *c = h->components;
    // Starts as configured, so that the 3 expected after the call is a visible change.
    c->cds_cl.state = 2;
    CDataHose::updateComponentInfo2(h, &c->cds_cl.state, 0, &c->cds_cl.reconfigure, COMP_BIT_CDS_CL, 0x40001);
    EXPECT_EQ(c->cds_cl.state, 3);
    // Builds on the call before: cds_cl stands at 3 and has to come back to 2 as a prerequisite of
    // ems. The 888 passed as the new state is what translateConfigState(2, 1) returned above; it
    // leaves ems at 2 with reconfigure set.
    CDataHose::updateComponentInfo2(h, &c->ems.state, 888, &c->ems.reconfigure, COMP_BIT_EMS, 0x40003);
    EXPECT_EQ(c->ems.state, 2);
    EXPECT_EQ(c->ems.reconfigure, 1);
    EXPECT_EQ(c->sec_cl.state, 2);
    EXPECT_EQ(c->cds_cl.state, 2);
    EXPECT_EQ(c->rpc.state, 0) << "rpc is no prerequisite in admin configuration";
    FreeHostMem(h);
}

} // namespace
