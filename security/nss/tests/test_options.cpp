// nsscelld's option table: what each option accepts, and what it refuses with which message.
#include "nsscelld.h"

#include "../../pam/tests/pam_test_support.h"

using namespace nsscell;

namespace {

// Runs parse_options inside the test process, so it suits only accepted arguments: a refused one
// ends the process, and the second test therefore starts the real program. The pointers in argv
// borrow the strings of args, which is taken by value and lives until the settings have been
// copied out.
settings parsed(std::vector<std::string> args, bool *ok)
{
    // The name goes in before any pointer is taken, because inserting can move the strings and
    // leave earlier pointers dangling.
    args.insert(args.begin(), "nsscelld");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    settings s;
    bool help = false;
    *ok = parse_options(static_cast<int>(argv.size()), argv.data(), &s, &help);
    return s;
}

} // namespace

TEST(NsscelldOptions, AcceptedValues)
{
    messages_init("nsscelld");
    bool ok = false;
    // No options at all gives the defaults: 20 threads and the 88 ports from 256 to 343.
    settings s = parsed({}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.threads, 20);
    EXPECT_EQ(s.port_min, 256);
    EXPECT_EQ(s.port_max, 343);
    // A 0x prefix is read as hexadecimal, so 0x10 gives 16, and a single port becomes both ends of
    // the range. The values for -g, -i, -f and -T are the smallest accepted and 31 is the largest
    // for -r. Repeating -s is allowed, unlike repeating -t below.
    s = parsed({"-t", "0x10", "-p", "300", "-g", "5", "-i", "5", "-f", "50", "-T", "5", "-r", "31", "-s", "-s"}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.threads, 16);
    EXPECT_EQ(s.port_min, 300);
    EXPECT_EQ(s.port_max, 300);
    EXPECT_EQ(s.reserved_groups, 31u);
    EXPECT_TRUE(s.slim_client);
    s = parsed({"-t", "20x", "-p", "10-20"}, &ok);
    EXPECT_TRUE(ok) << "digits followed by a letter read as the digits";
    EXPECT_EQ(s.threads, 20);
    EXPECT_EQ(s.port_min, 10);
    EXPECT_EQ(s.port_max, 20);
}

TEST(NsscelldOptions, RefusedValuesEndWithTheirMessageAndTheUsage)
{
    // Most rows sit one step outside a limit, such as -g 4 against the accepted 5. The message
    // only has to occur somewhere in the output.
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-t", "0"}, "You must specify a positive number of threads."},
        {{"-t", "abc"}, "Can't interpret 'abc' as an integer."},
        {{"-p", "0"}, "You must specify privileged ports (<1024)."},
        {{"-p", "1000-1024"}, "You must specify privileged ports (<1024)."},
        {{"-p", "300-200"}, "You must specify a non empty port range (min <= max)."},
        {{"-g", "4"}, "You must set garbage-collect interval >= 5."},
        {{"-i", "4"}, "You must set idle-time >= 5."},
        {{"-f", "49"}, "You must set poll-interval >= 50."},
        {{"-f", "-1"}, "Can't interpret '-1' as an integer."},
        {{"-T", "4"}, "You must specify a comm-timeout >= 5."},
        {{"-T", "65536"}, "You must specify a comm-timeout >= 5."},
        {{"-r", "32"}, "You must specify a reserved-group between 0 and NGROUPS_UMAX."},
        {{"-t", "4", "-t", "5"}, "Usage: "},
        {{"extra"}, "Usage: "},
        {{"-x"}, "Usage: "},
    };
    for (auto &c : cases) {
        std::vector<std::string> argv{pamtest::bin + "/nsscelld"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The shell expands "$@" to the program and its arguments as separate words, with the
        // final sh serving as $0. Joining stderr to stdout lets the check find the message on
        // either stream.
        std::vector<std::string> sh{"/bin/sh", "-c", "\"$@\" 2>&1", "sh"};
        sh.insert(sh.end(), argv.begin(), argv.end());
        std::string out;
        EXPECT_EQ(pamtest::run(sh, &out), 1) << c.args[0];
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args[0] << ": " << out;
        EXPECT_NE(out.find("must be run by root"), std::string::npos) << "the usage follows";
    }
    std::string out;
    EXPECT_EQ(pamtest::run({pamtest::bin + "/nsscelld", "-h"}, &out), 0);
    // Searching backwards from position 0 can match only at the start, so nothing may precede the
    // usage.
    EXPECT_EQ(out.rfind("Usage: ", 0), 0u);
}
