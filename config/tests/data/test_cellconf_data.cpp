// cellconf.dat against a real temporary installation: the bytes on disk, values read
// back through the records and the scripts' update call, refusals, and a reader
// racing another process's rewrites.
#include "cellconf/config_base.h"
#include "cellconf/config_data.h"
#include "foundation_fixture.h"

#include <chrono>
#include <csignal>
#include <set>
#include <fcntl.h>
#include <ctime>
#include <vector>

namespace {

// the record of the golden file; "TIME" stands for the write time
const char kGolden[] = "\032 \n"
                       "TIME\n"
                       "\261\26266\257\2602\266\2647\n"
                       "7fff 64 c8 12c\n"
                       "TIME\n"
                       "\227\027\035\2276\2607\22689\2673\2646\262\n"
                       "?\001\n"
                       "1\n"
                       "\227\027\035\227\271\2721\271\274\271\2272\261\262\227\271\262\261\227\266\260\271:\2629\n"
                       "\227\027\035\2274\267\271:\257\2614\n"
                       "\n"
                       ":\264\266\2624\267\271:\230\n"
                       "\230\031\n"
                       "\230\030\027\030\027\030\027\230\n"
                       "1\n"
                       "1\n"
                       "\2271\2647\227\271:9\2627\263:4\n"
                       "\226;\n"
                       "\260\261\261:\230\n"
                       "\000\n"
                       "1\n"
                       "65535\n"
                       "fffffffe\n";

// Sets the values that kGolden encodes, so the two must be changed together. The ids appear there
// in hex: 32767 is 7fff, 100 is 64, 200 is c8 and 300 is 12c. Fields not set here, such as
// time_host_flag and clean_autostart, reach the file with their defaults, '?' and 65535.
void FillGolden(ConfigData &d)
{
    std::strcpy(d.cell_admin, "cell_admin");
    d.max_unix_id = 32767;
    d.min_princ_id = 100;
    d.min_group_id = 200;
    d.min_org_id = 300;
    std::strcpy(d.lan_profile, "/.:/lan-profile");
    d.courier_role = 1;
    d.sync_clocks = 1;
    std::strcpy(d.sec_server_name, "/.:/subsys/dce/sec/master");
    std::strcpy(d.clr_house, "/.:/host_ch");
    std::strcpy(d.timehost, "timehost1");
    std::strcpy(d.kinds, "12");
    std::strcpy(d.master_sec_svr_ip, "10.0.0.1");
    d.proxy = 1;
    STRN_COMP *s = d.add_server();
    std::strcpy(s->server_command, "/bin/strength");
    std::strcpy(s->command_args, "-v");
    std::strcpy(s->name, "acct1");
    // Level 0 is written as a raw zero byte, not as the digit 0, so it puts a zero byte in the
    // middle of the file. The separate set flag is stored on its own line.
    s->protect_level = 0;
    s->protect_level_set = 1;
    // Negative ids are stored as 32-bit hex, so -2 becomes fffffffe.
    d.cell_admin_unix_id = -2;
}

class CellconfData : public FoundationTest {
  protected:
    std::string File() { return Path("etc/cellconf.dat"); }
    // The length is passed explicitly because the record contains a zero byte; building the string
    // from the bare pointer would stop there. The - 1 drops the literal's own terminator.
    std::string Golden() { return std::string(kGolden, sizeof kGolden - 1); }
    // the golden bytes with the write time put in
    std::string GoldenAt(uint32_t t)
    {
        std::string g = Golden(), hex = FormatHex(t);
        // Both time lines get the same value. The loop ends because hex digits can never spell the
        // placeholder again.
        for (size_t at; (at = g.find("TIME")) != std::string::npos;)
            g.replace(at, 4, hex);
        return g;
    }
    static std::string FormatHex(uint32_t v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }
    // The returned pointers point into the strings of w, so w must outlive them and must not be
    // changed in between.
    static std::vector<char *> Words(std::vector<std::string> &w)
    {
        std::vector<char *> out;
        for (auto &s : w)
            out.push_back(s.data());
        return out;
    }
    // Takes key and value alternately and passes the number of pairs, not of words: four strings
    // make a count of 2. The vector is taken by value, so the call gets writable text that belongs
    // to this helper.
    int Update(std::vector<std::string> w)
    {
        auto words = Words(w);
        return update_cfgdata(static_cast<int>(w.size() / 2), words.data());
    }
};

TEST_F(CellconfData, WritesTheGoldenBytesAndReadsThemBack)
{
    ConfigData out;
    FillGolden(out);
    // The clock is read on both sides of the write because the second may change in between; the
    // file may then match either reading.
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(out.write(), 0);
    uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    std::string disk = Read(File());
    EXPECT_TRUE(disk == GoldenAt(before) || disk == GoldenAt(after)) << disk;
    struct stat st;
    stat(File().c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A fresh object is used, so every value checked below must have come from the file or from
    // the defaults.
    ConfigData in;
    ASSERT_EQ(in.read(), 0);
    EXPECT_STREQ(in.cell_admin, "cell_admin");
    EXPECT_EQ(in.max_unix_id, 32767);
    EXPECT_EQ(in.min_org_id, 300);
    EXPECT_STREQ(in.lan_profile, "/.:/lan-profile");
    EXPECT_EQ(in.time_host_flag, '?');
    EXPECT_EQ(in.courier_role, 1);
    EXPECT_STREQ(in.sec_server_name, "/.:/subsys/dce/sec/master");
    EXPECT_STREQ(in.clr_house, "/.:/host_ch");
    EXPECT_STREQ(in.timehost, "timehost1");
    EXPECT_STREQ(in.kinds, "12");
    EXPECT_STREQ(in.master_sec_svr_ip, "10.0.0.1");
    EXPECT_EQ(in.proxy, 1);
    ASSERT_EQ(in.server_count, 1);
    EXPECT_STREQ(in.servers->name, "acct1");
    EXPECT_STREQ(in.servers->server_command, "/bin/strength");
    EXPECT_STREQ(in.servers->command_args, "-v");
    EXPECT_EQ(in.servers->protect_level, 0);
    EXPECT_EQ(in.servers->protect_level_set, 1);
    EXPECT_EQ(in.clean_autostart, 65535);
    EXPECT_EQ(in.cell_admin_unix_id, -2);
    // One write stamps both time lines with the same value.
    EXPECT_EQ(in.write_time, in.write_time_2);
}

TEST_F(CellconfData, RoundTripKeepsBlanksRawZeroRoleAndUtf8Text)
{
    ConfigData out;
    std::strcpy(out.cell_admin, "  cell admin  ");
    std::strcpy(out.lan_profile, "Zo\xc3\xab \xe2\x82\xac profil\xc3\xa9"); // UTF-8
    // Role 0 is the awkward case: its byte would end a C string, so the line has to be written and
    // read by length.
    out.courier_role = 0;
    out.max_unix_id = -1;
    ASSERT_EQ(out.write(), 0);
    std::string disk = Read(File());
    // -1 must come out as exactly eight f digits. The next check catches a value widened to 64
    // bits before printing.
    EXPECT_NE(disk.find("ffffffff 0 0 0\n"), std::string::npos) << "32-bit numbers";
    EXPECT_EQ(disk.find("ffffffffffffffff"), std::string::npos);
    // The explicit length 4 keeps the zero byte in the search text; without it the search would be
    // for "\n?" alone.
    EXPECT_NE(disk.find(std::string("\n?\0\n", 4)), std::string::npos) << "role 0 as a raw zero byte";
    ConfigData in;
    ASSERT_EQ(in.read(), 0);
    EXPECT_STREQ(in.cell_admin, "  cell admin  ");
    EXPECT_STREQ(in.lan_profile, "Zo\xc3\xab \xe2\x82\xac profil\xc3\xa9");
    EXPECT_EQ(in.courier_role, 0);
    EXPECT_EQ(in.max_unix_id, -1);
    EXPECT_EQ(in.server_count, 0);
    // With a count of 0 no server lines follow, so the next line is already the autostart value. A
    // reader that expected a server block here would get out of step.
    EXPECT_EQ(in.clean_autostart, 65535) << "directly after a zero count";

    // every byte survives; seven-bit text rotates as the files already written
    char a[] = "A";
    // 'A' is 0x41; moving its lowest bit to the top gives 0xA0. Both functions work in place and
    // return their argument, which is why show can be called on the same array afterwards.
    EXPECT_EQ(static_cast<unsigned char>(ConfigData::hide(a)[0]), 0xA0);
    EXPECT_STREQ(ConfigData::show(a), "A");
    std::string all;
    // Starts at 1 because a zero byte would end the text.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::string copy = all;
    ConfigData::show(ConfigData::hide(copy.data()));
    EXPECT_EQ(copy, all);
    // text hidden the old way (bit 7 kept set) still shows the same seven-bit text
    char old_hidden[] = "\260\261\261:\230"; // "acct1"
    EXPECT_STREQ(ConfigData::show(old_hidden), "acct1");
}

TEST_F(CellconfData, NumbersKeepTheir32BitMeaning)
{
    // a file from a build that widened negative ids to 64 bits reads back the same id
    std::string g = GoldenAt(0x5f000000);
    // Only the low 32 bits count: fffffffffffffffe is cut to fffffffe, which is -2. The next line
    // does the same for -1 in the first id, leaving the 64 after it in place.
    g.replace(g.find("fffffffe\n"), 9, "fffffffffffffffe\n");
    g.replace(g.find("7fff 64"), 7, "ffffffffffffffff 64");
    Write("etc/cellconf.dat", g);
    ConfigData in;
    ASSERT_EQ(in.read(), 0);
    EXPECT_EQ(in.cell_admin_unix_id, -2);
    EXPECT_EQ(in.max_unix_id, -1);
    // The fixed time put in by GoldenAt makes this value predictable.
    EXPECT_EQ(in.write_time, 0x5f000000u);
}

TEST_F(CellconfData, ShortAndDamagedFilesAreRefusedWithDefaults)
{
    std::string g = GoldenAt(0x5f000000);
    // Returns the first so many lines of the record, each with its line end, by stepping past one
    // newline per turn.
    auto upto = [&](int lines) {
        size_t at = 0;
        for (int i = 0; i < lines; ++i)
            at = g.find('\n', at) + 1;
        return g.substr(0, at);
    };
    // Each case damages a copy of one valid record. The marker line is 3 bytes long, so substr(3)
    // removes just that line. For the bad count, the match starts at the newline before the proxy
    // value, so + 3 skips that newline, the proxy digit and its newline and lands on the server
    // count.
    struct Case {
        const char *what;
        std::string content;
    } refused[] = {
        {"empty", ""},
        {"marker only", upto(1)},
        {"cut after the ids", upto(5)},
        {"cut inside a server", upto(18)},
        {"no marker", g.substr(3)},
        {"bad number", std::string(g).replace(g.find("7fff"), 4, "7fzz")},
        {"long flags line", std::string(g).replace(g.find("?\001\n"), 3, "?\001x\n")},
        {"bad count", std::string(g).replace(g.find("\n1\n1\n") + 3, 1, "x")},
    };
    // Some of these files are valid up to the damage, yet a refused read must not leave the values
    // it had already met: all the checked fields hold their defaults, including '?' for the role.
    for (const Case &c : refused) {
        Write("etc/cellconf.dat", c.content);
        ClearReports();
        ConfigData in;
        EXPECT_EQ(in.read(), 257) << c.what;
        EXPECT_TRUE(Reported(257)) << c.what;
        EXPECT_STREQ(in.cell_admin, "") << c.what;
        EXPECT_EQ(in.max_unix_id, 0) << c.what;
        EXPECT_EQ(in.server_count, 0) << c.what;
        EXPECT_EQ(in.courier_role, '?') << c.what;
    }

    // older files end before the last two values: accepted with their defaults
    for (int lines : {21, 22}) {
        // The whole record has 23 lines. Cutting after 21 ends it right behind the server block,
        // cutting after 22 leaves out the administrator id only, which then reads as 0.
        Write("etc/cellconf.dat", upto(lines));
        ConfigData in;
        EXPECT_EQ(in.read(), 0) << lines;
        EXPECT_STREQ(in.cell_admin, "cell_admin");
        EXPECT_EQ(in.server_count, 1);
        EXPECT_EQ(in.clean_autostart, lines == 21 ? 65535 : 65535);
        EXPECT_EQ(in.cell_admin_unix_id, 0);
    }

    unlink(File().c_str());
    ClearReports();
    ConfigData missing;
    EXPECT_EQ(missing.read(), 202);
    EXPECT_TRUE(Reported(202));
    ClearReports();
    // Turns off the message only; the missing file is still returned as 202.
    missing.SetNoFileMsg(0);
    EXPECT_EQ(missing.read(), 202);
    EXPECT_FALSE(Reported(202));
}

TEST_F(CellconfData, OneByteValuesAreRangeChecked)
{
    ConfigData d;
    FillGolden(d);
    ASSERT_EQ(d.write(), 0);
    std::string good = Read(File());
    // The role and the protection level are each stored as one raw byte on a line. The value 10 is
    // the newline character, so writing it would split the line and shift the values behind it.
    d.courier_role = 10; // would be a line end
    EXPECT_EQ(d.write(), 1601);
    // The role is made valid again so that the level alone causes the second refusal.
    d.courier_role = 2;
    d.servers->protect_level = 10;
    EXPECT_EQ(d.write(), 1601);
    // The check has to come before the file is replaced, since a refused write must leave the
    // previous record intact byte for byte.
    EXPECT_EQ(Read(File()), good) << "nothing written";

    ClearReports();
    // Unlike write(), an update with one bad value is not refused as a whole: the bad pair is
    // dropped and reported by its key, the others are saved, and the call still returns 1601.
    EXPECT_EQ(Update({"courier_role", "10", "cell_admin", "other"}), 1601);
    EXPECT_TRUE(Reported(1601, "courier_role", "update_cfgdata"));
    // A server with a bad level is not added at all, which is why the count below is still 1.
    EXPECT_EQ(Update({"pwdstr_principal", "acct2", "pwdstr_cmd", "/bin/y", "pwdstr_args", "", "pwdstr_level", "10"}),
              1601);
    ConfigData in;
    ASSERT_EQ(in.read(), 0);
    EXPECT_EQ(in.courier_role, 1) << "refused value not applied";
    EXPECT_STREQ(in.cell_admin, "other") << "the other pairs still apply";
    EXPECT_EQ(in.server_count, 1);
    EXPECT_EQ(Update({"courier_role", "2"}), 0);
    ConfigData again;
    again.read();
    EXPECT_EQ(again.courier_role, 2);
}

TEST_F(CellconfData, UpdateCfgdataSetsValuesAndAddsAndRemovesServers)
{
    // A key that is not known does not make the call fail. The two type values share one field:
    // dcecfg_dts_global gives the first character of kinds and cds_2nd_server the second, hence
    // "21" below.
    ASSERT_EQ(Update({"cell_admin", "cell_admin", "max_unix_id", "40000", "timehost", "th", "dcecfg_dts_global", "2",
                      "cds_2nd_server", "1", "proxy", "1", "autostart", "1", "unknown", "x"}),
              0);
    ASSERT_EQ(Update({"pwdstr_principal", "acct1", "pwdstr_cmd", "/bin/x", "pwdstr_args", "-a", "pwdstr_level", "1"}),
              0);
    ConfigData in;
    ASSERT_EQ(in.read(), 0);
    EXPECT_STREQ(in.cell_admin, "cell_admin");
    EXPECT_EQ(in.max_unix_id, 40000);
    EXPECT_STREQ(in.timehost, "th");
    EXPECT_STREQ(in.kinds, "21");
    EXPECT_EQ(in.proxy, 1);
    ASSERT_EQ(in.server_count, 1);
    EXPECT_STREQ(in.servers->name, "acct1");
    EXPECT_STREQ(in.servers->server_command, "/bin/x");
    EXPECT_STREQ(in.servers->command_args, "-a");
    EXPECT_EQ(in.servers->protect_level, 1);

    // A principal without a command, arguments and level means removal. The list becomes empty
    // with a null head, and the other values in the file stay as they were.
    ASSERT_EQ(Update({"pwdstr_principal", "acct1"}), 0);
    ConfigData after;
    ASSERT_EQ(after.read(), 0);
    EXPECT_EQ(after.server_count, 0);
    EXPECT_EQ(after.servers, nullptr);
    EXPECT_STREQ(after.cell_admin, "cell_admin");

    // Replaces the second character of kinds only: "21" becomes "20".
    ASSERT_EQ(UpdateCDStype('0'), 0);
    ConfigData cds;
    cds.read();
    EXPECT_STREQ(cds.kinds, "20");
}

TEST_F(CellconfData, RecordsRoundTripAndPasswordStrengthServers)
{
    // The host record is created for its cell, and the test frees only the cells at the end.
    dce_cell_data *cell = AllocCellStruct();
    dce_host_data *host = AllocHostStruct(cell);
    ASSERT_TRUE(cell && host);
    std::strcpy(cell->cell_administrator, "admin");
    cell->max_unix_id = 50000;
    std::strcpy(host->clearinghouse, "/.:/ch");
    host->role = 2;
    host->dts_type = '1';
    host->cds_type = '0';
    // The first entry hangs on the list anchor inside the host record, and each later one is added
    // behind the entry passed in. This one keeps its initial state, so it must not reach the file;
    // the two others are set to state 2 and are written.
    STRN_COMP *skipped = add_strn_svr(&host->components->pw_strength_svr);
    std::strcpy(skipped->name, "off");
    STRN_COMP *on = add_strn_svr(skipped);
    on->state = 2;
    std::strcpy(on->name, "acct1");
    // A placeholder that must be replaced by the command from cfgarg.dat further down.
    std::strcpy(on->server_command, "/old");
    on->protect_level = 6;
    STRN_COMP *nocfg = add_strn_svr(on);
    nocfg->state = 2;
    std::strcpy(nocfg->name, "acct2");
    ASSERT_EQ(WriteCfgData(cell, host), 0);
    ConfigData file;
    ASSERT_EQ(file.read(), 0);
    ASSERT_EQ(file.server_count, 2) << "entries in state 0 are skipped";
    EXPECT_STREQ(file.servers->name, "acct1");

    // The second pair of records starts with values of its own, to tell the two outcomes apart:
    // the administrator is overwritten because the file has one, the profile survives because its
    // line is empty.
    dce_cell_data *cell2 = AllocCellStruct();
    dce_host_data *host2 = AllocHostStruct(cell2);
    std::strcpy(cell2->cell_administrator, "kept");
    std::strcpy(host2->lan_profile, "kept profile");
    ASSERT_EQ(ReadCfgData(cell2, host2), 0);
    EXPECT_STREQ(cell2->cell_administrator, "admin");
    EXPECT_STREQ(host2->lan_profile, "kept profile") << "empty line keeps the record's value";
    EXPECT_EQ(cell2->max_unix_id, 50000);
    EXPECT_STREQ(host2->clearinghouse, "/.:/ch");
    EXPECT_EQ(host2->role, 2);
    EXPECT_EQ(host2->dts_type, '1');

    // the command and arguments come from cfgarg.dat; a server without a line there
    // is asked of dced, which does not run here: its command stays empty
    Write("etc/cfgarg.dat", "acct1:\"/usr/bin/strength\": -v -s acct1\n");
    // A server whose command cannot be found does not make the call fail. The level is not part of
    // the cfgarg.dat line, so the 6 set above must survive.
    EXPECT_EQ(GetPassStrnInfo(cell, host), 0);
    EXPECT_STREQ(on->server_command, "/usr/bin/strength");
    EXPECT_STREQ(on->command_args, "-v -s acct1");
    EXPECT_EQ(on->protect_level, 6);
    EXPECT_STREQ(nocfg->server_command, "");

    // The caller fills in the principal as the search key, and the call completes the same
    // structure with command, arguments and level.
    strn_server want{};
    std::strcpy(want.principal, "acct1");
    GetPassStrnInfoByPrinc(cell, host, &want);
    EXPECT_STREQ(want.server_command, "/usr/bin/strength");
    EXPECT_STREQ(want.command_args, "-v -s acct1");
    EXPECT_EQ(want.protect_level, 6);

    // The record path meets the same one-byte limit as ConfigData::write, again with the newline
    // value 10.
    host->role = 10;
    EXPECT_EQ(WriteCfgData(cell, host), 1601) << "an out-of-range role is not written";
    FreeCellStruct(cell);
    FreeCellStruct(cell2);
}

TEST_F(CellconfData, DumpToolPrintsTheDecodedFile)
{
    ConfigData out;
    FillGolden(out);
    ASSERT_EQ(out.write(), 0);
    // The paths are put in single quotes for the shell, and the output goes to a file that is read
    // back below.
    std::string cmd = std::string(DCEHOST_BINARY_DIR) + "/bin/cellconf_dump '" + File() + "' > '" + Path("dump") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string dump = Read(Path("dump"));
    EXPECT_NE(dump.find("cell_admin: \"cell_admin\"\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("server 0: name=\"acct1\" command=\"/bin/strength\" args=\"-v\" protect_level=0"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("cell_admin_unix_id: -2\n"), std::string::npos) << dump;
}

// Another process rewrites the file in a loop through the scripts' call; every read
// sees one of the two records whole.
TEST_F(CellconfData, AReaderNeverSeesAPartialRewrite)
{
    // The file must exist before the reader starts, or its first reads could fail with 202 and
    // count as bad.
    ASSERT_EQ(Update({"cell_admin", "first"}), 0);
    // Empties the output buffers before the fork, so that the child does not hold a second copy of
    // pending text.
    std::fflush(nullptr);
    pid_t writer = fork();
    if (writer == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        // Runs until the parent kills the child. Even rounds write "second" with acct2, odd rounds
        // "first" with acct1.
        for (int i = 0;; ++i) {
            std::string admin = i % 2 ? "first" : "second";
            std::string servers = i % 2 ? "acct1" : "acct2";
            std::vector<std::string> w = {
                "cell_admin", admin, "pwdstr_principal", servers, "pwdstr_cmd", "/bin/x", "a", "-s", "l", "1"};
            auto words = Words(w);
            update_cfgdata(5, words.data());
            // Removes the server that was just added, so a whole record holds one server at most;
            // the reader relies on this when it counts more than one as bad.
            std::vector<std::string> r = {"pwdstr_principal", servers};
            auto rw = Words(r);
            update_cfgdata(1, rw.data());
        }
    }
    // Must come before the kill below: a failed fork returns -1, and kill with -1 signals every
    // process the user may signal.
    ASSERT_GT(writer, 0);
    int bad = 0, reads = 0;
    std::set<std::string> seen;
    // read for 700 ms, and on until both records were seen: on a loaded machine the writer
    // may not run at all in the first 700 ms (a minute at most, then the test fails)
    auto start = std::chrono::steady_clock::now();
    auto enough = start + std::chrono::milliseconds(700), limit = start + std::chrono::seconds(60);
    // Goes on while either the 700 ms are not over or one of the two names is still missing, but
    // never past the 60 s limit.
    for (auto now = start; (now < enough || seen.size() < 2) && now < limit; now = std::chrono::steady_clock::now()) {
        ConfigData in;
        int rc = in.read();
        ++reads;
        seen.insert(in.cell_admin);
        // strcmp gives 0 for a match, so the name is bad only when it differs from both. A failed
        // read or a second server counts as bad too.
        if (rc != 0 || (std::strcmp(in.cell_admin, "first") && std::strcmp(in.cell_admin, "second")) ||
            in.server_count > 1)
            ++bad;
    }
    // The child never leaves its loop, so it has to be killed; waitpid then collects it so that no
    // zombie remains.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(bad, 0) << reads << " reads";
    EXPECT_EQ(seen.size(), 2u) << "the writer never ran";
}

} // namespace
