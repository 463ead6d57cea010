// nslist -long prints the directory's time stamps in the user's zone once a login lets
// it ask the directory how it stamps (the stand-in's clerk stamps UTC); without a login
// it warns once and prints them as GMT.
#include "command_run.h"

namespace {

class LoginTimes : public cmdtest::TempTree {};

TEST_F(LoginTimes, AfterALoginTimeStampsAreLocal)
{
    cmdtest::Spit(dir / "dce_cf.db", "cellname /.../c\nhostname hosts/h\n");
    // created 23:30 and updated 02:00 UTC: another date in New York and in Berlin than in GMT
    cmdtest::Spit(dir / "cell.fixture", "principal alice 100 \"Alice A.\"\n"
                                        "group staff 200\n"
                                        "org none 300\n"
                                        "member staff alice\n"
                                        "account alice staff none =secret \"Alice,,,\" /home/alice /bin/sh 0 0 -\n"
                                        "nsdir /.:/t\n"
                                        "nsobject /.:/t/o\n"
                                        "nstime /.:/t/o 2001-03-04-23:30:00.000 2001-03-05-02:00:00.000\n");
    std::map<std::string, std::optional<std::string>> env = {
        {"DCELOCAL", dir.string()}, {"KRB5CCNAME", std::nullopt}, {"NLSPATH", std::nullopt}};
    ASSERT_EQ(Run("dcecell", {"create", (dir / "cell.fixture").string()}, "", env).status, 0);

    const std::string warning = "nslist: Warning: unable to ascertain time correction used by CDS; time stamps "
                                "printed may be GMT.\n";
    const std::string noLogin = "nslist: Warning: no current login context; all CDS interactions will be "
                                "unauthenticated.\n";
    const std::string header = "T C     Creation\tLast Mod\tName\n";
    env["TZ"] = "America/New_York";
    auto nslist = [&] {
        auto o = Run("nslist", {"-long", "/.:/t"}, "", env);
        // the program's name as a user types it
        for (const std::string bin = cmdtest::Program(""); o.err.find(bin) != std::string::npos;)
            o.err.erase(o.err.find(bin), bin.size());
        return o;
    };
    auto before = nslist();
    EXPECT_EQ(before.err, noLogin + warning);
    EXPECT_EQ(before.out, header + "o       Mar  4  2001\tMar  5  2001\to\n");

    auto login = Run("celllogon", {"-s", "alice"}, "secret\n", env);
    ASSERT_EQ(login.status, 0) << login;
    // the login's credentials, as the user's later commands name them
    std::string ccname = cmdtest::Slurp(dir / "var/security/creds" / ("celllogon." + std::to_string(getuid())));
    ASSERT_FALSE(ccname.empty());
    env["KRB5CCNAME"] = ccname.substr(0, ccname.find('\n'));
    const struct {
        const char *zone, *times;
    } zones[] = {
        {"America/New_York", "Mar  4  2001\tMar  4  2001"}, // 18:30 and 21:00 the day before
        {"Europe/Berlin", "Mar  5  2001\tMar  5  2001"},    // 00:30 and 03:00
        {"UTC", "Mar  4  2001\tMar  5  2001"},
    };
    for (const auto &z : zones) {
        env["TZ"] = z.zone;
        auto o = nslist();
        EXPECT_EQ(o.err, "") << z.zone;
        EXPECT_EQ(o.out, header + "o       " + z.times + "\to\n") << z.zone;
        EXPECT_EQ(o.status, 0) << z.zone;
    }
    Run("celllogoff", {}, "", env);
}

} // namespace
