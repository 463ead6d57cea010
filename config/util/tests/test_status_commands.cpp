// bindaddr, errtext, listprotseqs, showcell and boottimecmp, each run as a program
// against a table of (arguments, input, environment) -> (output, errors, status).
#include <netdb.h>
#include <sys/time.h>
#include <utime.h>
#include <utmp.h>

#include <cstring>

#include "command_run.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::Output;
using cmdtest::Program;
using Env = std::map<std::string, std::optional<std::string>>;

// Runs small status programs through tables of cases, where a row pairs arguments, input and
// environment with the exact output, error text and exit status. RunTable starts the program once
// for each row and names the row that differs. Results that depend on the machine are worked out
// beforehand: LocalAddress asks the resolver for the host's address. Other tests prepare files in
// the temporary tree, such as dce_cf.db or utmp records made by AddRecord, and point the program
// at them through environment variables.
struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string input;
    Env env;
    Output expected;
};

class StatusCommands : public cmdtest::TempTree {
  protected:
    void RunTable(const std::string &program, const std::vector<Case> &cases)
    {
        // EXPECT_EQ lets the remaining rows run after a mismatch, so one run shows all the rows
        // that differ.
        for (const Case &c : cases)
            EXPECT_EQ(Run(program, c.args, c.input, c.env), c.expected) << program << ": " << c.what;
    }
};

// The local host's first IPv4 address as the resolver gives it, or "" without one.
std::string LocalAddress(std::string *host)
{
    // The buffer is zeroed and its last byte is held back from gethostname, so the name is
    // terminated even if it gets cut. It is handed to the caller before the lookup because the
    // expected error message needs it when there is no address.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    *host = name;
    struct hostent *h = gethostbyname(name);
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0])
        return "";
    // The address is in network byte order, so its bytes are already in printing order. They are
    // read as unsigned because a byte such as 192 could otherwise print as a negative number.
    const auto *b = reinterpret_cast<const unsigned char *>(h->h_addr_list[0]);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

TEST_F(StatusCommands, BindaddrPrintsTheIpAddressOrSaysWhyNot)
{
    std::string usage =
        "Usage: " + Program("bindaddr") + " <string-binding>\n  <string-binding> : String binding to be inspected\n";
    std::string host;
    std::string local = LocalAddress(&host);
    // A local stream binding carries no network address, so the answer depends on this host: its
    // own address, or an error naming the host when the resolver has none.
    Output unix_stream = local.empty()
                             ? Output{"ERROR: Could not get IP address of local host \"" + host + "\"\n", "", 1}
                             : Output{local + "\n", "", 0};
    RunTable("bindaddr",
             {
                 {"tcp with endpoint", {"ncacn_ip_tcp:10.1.2.3[135]"}, "", {}, {"10.1.2.3\n", "", 0}},
                 {"object uuid in front",
                  {"0f8a6ac2-1d4e-11d0-8b12-0800090c5c67@ncadg_ip_udp:192.168.7.9[1234]"},
                  "",
                  {},
                  {"192.168.7.9\n", "", 0}},
                 {"host name",
                  {"ncacn_ip_tcp:cellhost.example[135]"},
                  "",
                  {},
                  {"ERROR: Network address \"cellhost.example\" not in valid IP format\n", "", 1}},
                 {"all ones",
                  {"ncacn_ip_tcp:255.255.255.255"},
                  "",
                  {},
                  {"ERROR: Network address \"255.255.255.255\" not in valid IP format\n", "", 1}},
                 {"udp without address",
                  {"ncadg_ip_udp:[135]"},
                  "",
                  {},
                  {"ERROR: Protocol Sequence \"ncadg_ip_udp\" with no netaddr not understood\n", "", 1}},
                 {"malformed", {"ncacn_ip_tcp:10.1.2.3[135"}, "", {}, {"ERROR: invalid string binding\n", "", 1}},
                 {"local stream", {"ncacn_unix_stream:[/var/dce/rpc/socket]"}, "", {}, unix_stream},
                 {"no argument", {}, "", {}, {usage, "", 1}},
                 {"two arguments", {"ncacn_ip_tcp:10.1.2.3", "x"}, "", {}, {usage, "", 1}},
             });
}

TEST_F(StatusCommands, ErrtextReadsDecimalHexAndRefusesWhatIsNotACode)
{
    const std::string banner = "DCE status code to text\n";
    // The program ends every run with two newlines, which accounts for two of the three at the end
    // here and in the usage text.
    const std::string answer = "\n382312629 (0x16c9a0b5) - no more bindings\n\n\n";
    auto usage = [&](const std::string &why) {
        return why + "Usage: " + Program("errtext") + " [<status-code>]\n" +
               "  <status-code> : decimal, 0x hexadecimal or 0 octal; read from standard input when absent\n\n\n";
    };
    const std::string not_a_number = "\nThe status code is not a number.\n";
    const std::string out_of_range = "\nThe number is out of range for a status code.\n";
    // Refused codes still exit with 0, so only the text tells them apart. In the signed column
    // 0xf0000000 shows as 4026531840 - 4294967296 = -268435456. For "-4294967295" the magnitude
    // just fits 32 bits and its negation modulo 2^32 is 1, while "-4294967296" is one too far.
    // After 200 zeros a "0x" no longer marks hexadecimal: the text is read as octal, stops at the
    // x and is not a number, whereas 200 zeros and a 1 make plain 1.
    RunTable(
        "errtext",
        {
            {"hexadecimal", {"0x16c9a0b5"}, "", {}, {banner + answer, "", 0}},
            {"decimal", {"382312629"}, "", {}, {banner + answer, "", 0}},
            {"octal", {"02662320265"}, "", {}, {banner + answer, "", 0}},
            {"negative as signed",
             {"0xf0000000"},
             "",
             {},
             {banner + "\n-268435456 (0xf0000000) - status 0xf0000000\n\n\n", "", 0}},
            {"from standard input", {}, "0x16c9a0b5\n", {}, {banner + "Status code: " + answer, "", 0}},
            {"left-over text", {"12abc"}, "", {}, {banner + usage(not_a_number), "", 0}},
            {"left-over text on standard input",
             {},
             "0x16c9a0b5 x\n",
             {},
             {banner + "Status code: " + usage(not_a_number), "", 0}},
            {"beyond unsigned long", {"99999999999999999999999"}, "", {}, {banner + usage(out_of_range), "", 0}},
            {"beyond 32 bits", {"0x100000000"}, "", {}, {banner + usage(out_of_range), "", 0}},
            // strtoul's negation, taken at 32 bits
            {"minus one", {"-1"}, "", {}, {banner + "\n-1 (0xffffffff) - status 0xffffffff\n\n\n", "", 0}},
            {"negative hexadecimal", {"-0x1"}, "", {}, {banner + "\n-1 (0xffffffff) - status 0xffffffff\n\n\n", "", 0}},
            {"most negative", {"-4294967295"}, "", {}, {banner + "\n1 (0x1) - status 0x00000001\n\n\n", "", 0}},
            {"negative beyond 32 bits", {"-4294967296"}, "", {}, {banner + usage(out_of_range), "", 0}},
            {"negative beyond unsigned long",
             {"-99999999999999999999999"},
             "",
             {},
             {banner + usage(out_of_range), "", 0}},
            {"sign alone", {"-"}, "", {}, {banner + usage(not_a_number), "", 0}},
            {"longer than 128 characters",
             {std::string(200, '0') + "0x16c9a0b5"},
             "",
             {},
             {banner + usage(not_a_number), "", 0}},
            {"leading zeros beyond 128 characters",
             {std::string(200, '0') + "1"},
             "",
             {},
             {banner + "\n1 (0x1) - status 0x00000001\n\n\n", "", 0}},
        });
}

TEST_F(StatusCommands, ListprotseqsFollowsTheSupportedList)
{
    // The first row removes the variable, so a setting in the caller's environment cannot narrow
    // the full list. When the variable leaves no supported sequence, the program reports the
    // status text on standard output and exits with 1.
    RunTable("listprotseqs",
             {
                 {"all", {}, "", {{"RPC_SUPPORTED_PROTSEQS", std::nullopt}}, {"ncacn_ip_tcp\nncadg_ip_udp\n", "", 0}},
                 {"narrowed, arguments ignored",
                  {"x"},
                  "",
                  {{"RPC_SUPPORTED_PROTSEQS", "ncadg_ip_udp"}},
                  {"ncadg_ip_udp\n", "", 0}},
                 {"none left",
                  {},
                  "",
                  {{"RPC_SUPPORTED_PROTSEQS", "ncacn_nb_stream"}},
                  {"(" + Program("listprotseqs") + "): no protocol sequences\n", "", 1}},
             });
}

TEST_F(StatusCommands, ShowcellNamesTheCellFromDceCfDb)
{
    // Three trees stand for three states: a dce_cf.db with a cell name, one without it, and no
    // file at all. The two failures must give different status codes, 0x1712e002 for the missing
    // line and 0x1712e001 for the missing file.
    fs::create_directories(dir / "cell" / "etc");
    cmdtest::Spit(dir / "cell" / "dce_cf.db", "hostname hosts/h1\ncellname /.../demo.cell.example\n");
    fs::create_directories(dir / "nocell");
    cmdtest::Spit(dir / "nocell" / "dce_cf.db", "hostname hosts/h1\n");
    fs::create_directories(dir / "empty");
    // Run starts the program by its full path, so that path is the argv[0] seen in the messages.
    const std::string name = Program("showcell");
    RunTable("showcell",
             {
                 {"configured", {}, "", {{"DCELOCAL", (dir / "cell").string()}}, {"/.../demo.cell.example\n", "", 0}},
                 {"usage", {"x"}, "", {{"DCELOCAL", (dir / "cell").string()}}, {"", "Usage: " + name + "\n", 1}},
                 {"no dce_cf.db",
                  {},
                  "",
                  {{"DCELOCAL", (dir / "empty").string()}},
                  {"", name + ": cannot get cell name, 0x1712e001\n", 1}},
                 {"no cellname line",
                  {},
                  "",
                  {{"DCELOCAL", (dir / "nocell").string()}},
                  {"", name + ": cannot get cell name, 0x1712e002\n", 1}},
             });
}

// Appends one whole struct utmp, padding included, so that records added in turn form a file laid
// out like the system's own.
void AddRecord(std::string *file, short type, int32_t seconds)
{
    struct utmp u;
    // Clearing the record gives the unset fields fixed contents and, as the copy below stops one
    // byte short, keeps ut_line terminated.
    std::memset(&u, 0, sizeof u);
    u.ut_type = type;
    u.ut_tv.tv_sec = seconds;
    std::strncpy(u.ut_line, type == BOOT_TIME ? "~" : "pts/0", sizeof u.ut_line - 1);
    file->append(reinterpret_cast<const char *>(&u), sizeof u);
}

TEST_F(StatusCommands, BoottimecmpComparesTheFileWithTheFirstBootRecord)
{
    std::string utmp, no_boot;
    // The run-level record comes first and is older than both test files. If it were taken for the
    // boot time, the "older" file would count as modified after boot and the first row would fail.
    AddRecord(&utmp, RUN_LVL, 1500000000);
    AddRecord(&utmp, BOOT_TIME, 1700000000);
    AddRecord(&utmp, BOOT_TIME, 1900000000); // only the first boot record counts
    AddRecord(&no_boot, USER_PROCESS, 1700000000);
    cmdtest::Spit(dir / "utmp", utmp);
    cmdtest::Spit(dir / "utmp.noboot", no_boot);
    // The times lie on either side of the first boot record, 1700000000. The second one,
    // 1900000000, is later than both, so using it would turn the answer for "newer" from 0 into 1.
    for (auto [name, when] : {std::pair{"older", 1600000000}, std::pair{"newer", 1800000000}}) {
        cmdtest::Spit(dir / name, "x");
        struct utimbuf t {
            when, when
        };
        // The time is set after the file is written, because writing would set it to the present
        // again.
        ASSERT_EQ(utime((dir / name).c_str(), &t), 0);
    }
    // The variable makes the program read the records built above instead of those of the running
    // host.
    Env with_boot{{"DCEHOST_UTMP", (dir / "utmp").string()}};
    Env without_boot{{"DCEHOST_UTMP", (dir / "utmp.noboot").string()}};
    // The exit status repeats the printed digit. Only a file known to be older than the boot gives
    // 1; a missing file, no argument or no boot record gives 0, and a second argument changes
    // nothing.
    RunTable("boottimecmp",
             {
                 {"modified before boot", {(dir / "older").string()}, "", with_boot, {"1\n", "", 1}},
                 {"modified after boot", {(dir / "newer").string(), "ignored"}, "", with_boot, {"0\n", "", 0}},
                 {"missing file", {(dir / "missing").string()}, "", with_boot, {"0\n", "", 0}},
                 {"no file argument", {}, "", with_boot, {"0\n", "", 0}},
                 {"no boot record", {(dir / "older").string()}, "", without_boot, {"0\n", "", 0}},
             });
}

} // namespace
