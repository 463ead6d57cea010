// A real browser logs in: headless Chromium asks the protected page, gets the challenge,
// answers it with the user's credentials (what its Basic dialog sends) and shows the
// page. The screenshot is kept as a test artefact. Without Chromium the test is skipped
// (fails under CI, host_needs.h); where it cannot start (some containers) it is skipped with
// the reason.
#include "plugin_sandbox.h"

#include <test_support/host_needs.h>

using namespace websandbox;

namespace {

const char *kSkipFile = "WEBTEST_BROWSER_SKIP_FILE";

std::string artefact_dir() { return std::string(DCEHOST_BINARY_DIR) + "/test-artifacts"; }

} // namespace

TEST(BrowserLogin, ChromiumLogsInWithBasicCredentialsAndSeesTheProtectedPage)
{
    std::string chromium = test_support::program("chromium");
    if (chromium.empty())
        MISSING("chromium");
    if (!sandbox::inside()) {
        char tmpl[] = "/tmp/webbrowser.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string skip_file = std::string(tmpl) + "/skip";
        setenv(kSkipFile, skip_file.c_str(), 1);
        std::filesystem::create_directories(artefact_dir());
        SANDBOX_RERUN_CURRENT_TEST_WITH({websandbox::sandbox_options(tmpl)});
        std::string why = httpdtest::slurp(skip_file);
        std::filesystem::remove_all(tmpl);
        if (!why.empty())
            GTEST_SKIP() << why;
        return;
    }
    websandbox::make_site();
    auto site = start_site(site_config());
    ASSERT_TRUE(site->running()) << site->errors();

    std::string shot = artefact_dir() + "/web-login.png";
    ::unlink(shot.c_str());
    std::string profile = kLocal + "/chromium";
    std::filesystem::create_directories(profile);
    std::string url = "http://alice:wonderland@127.0.0.1:" + std::to_string(site->port()) + "/protected/index.html";
    std::string dom;
    int rc =
        httpdtest::run({chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--disable-extensions", "--disable-background-networking", "--disable-sync",
                        "--disable-default-apps", "--mute-audio", "--hide-scrollbars", "--user-data-dir=" + profile,
                        "--window-size=800,600", "--screenshot=" + shot, "--dump-dom", url},
                       &dom);
    if (rc != 0 || dom.find("<html") == std::string::npos) {
        // no page at all: the browser did not run here
        httpdtest::spit(getenv(kSkipFile),
                        "chromium could not start in this environment (exit " + std::to_string(rc) + ")");
        return;
    }
    EXPECT_NE(dom.find("<h1>Protected page</h1>"), std::string::npos) << dom;
    EXPECT_TRUE(std::filesystem::exists(shot));
    site->stop();
    // the browser's login was never refused
    std::string log = site->errors();
    EXPECT_EQ(log.find("unknown user/pw alice"), std::string::npos) << log;
}
