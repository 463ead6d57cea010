// Many logins at once on a server of four request threads: the first binding to websessd
// is made once under its section while others wait, logins of different users run side by
// side, and each request ends with its own login dropped.
#include "plugin_sandbox.h"

using namespace websandbox;

TEST(WebConcurrency, SimultaneousLoginsOfSeveralUsersAllSucceed)
{
    IN_WEB_SANDBOX();
    auto site = start_site(site_config(), 4);
    ASSERT_TRUE(site->running()) << site->errors();
    std::vector<std::string> argv{"curl", "--parallel", "--parallel-immediate", "--parallel-max", "12"};
    const char *users[] = {"alice:wonderland", "bob:builder", "carol:ledger"};
    for (int i = 0; i < 12; ++i) {
        const char *u = users[i % 3];
        std::string path = i % 4 == 3 ? "/cgi-www/whoami" : "/protected/index.html";
        if (i > 0)
            argv.push_back("--next");
        argv.insert(argv.end(), {"-s", "-o", "/dev/null", "-w", "%{http_code} %{url}\n", "-u", u,
                                 site->url(path + "?" + std::to_string(i))});
    }
    std::string out;
    httpdtest::run(argv, &out);
    std::size_t ok = 0;
    for (std::size_t p = 0; (p = out.find("200 ", p)) != std::string::npos; ++p)
        ++ok;
    EXPECT_EQ(ok, 12u) << out << site->errors();
    // no login is left on a request thread: an unprotected probe on each thread sees none
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(site->get("/probe/index.html").header("x-context"), "none");
}
