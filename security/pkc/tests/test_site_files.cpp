// .pkc_data, .entrustrc and entrust.ini: what is read, and what is refused.
#include <pkc/pkinit_cms.h>

#include "pki_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Gives each test its own directory tree, with DCELOCAL and HOME pointing into it, so that the
// library reads only files the test wrote. The variables belong to the process and outlast
// TearDown; the next SetUp sets both again, which also repairs a HOME that a test has unset.
class SiteFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name into its argument, so this has to be a writable array
        // and not a literal.
        char tmpl[] = "/tmp/pkcfiles.XXXXXX";
        root = mkdtemp(tmpl);
        setenv("DCELOCAL", root.c_str(), 1);
        mkdir((root + "/var").c_str(), 0755);
        mkdir((root + "/var/security").c_str(), 0755);
        mkdir((root + "/var/security/pkc_data").c_str(), 0700);
        mkdir((root + "/home").c_str(), 0755);
        setenv("HOME", (root + "/home").c_str(), 1);
    }
    void TearDown() override
    {
        dcehost::RunOptions o;
        dcehost::RunResult r;
        dcehost::run_program({"rm", "-rf", root}, o, &r);
    }
    std::string pkc_data() const { return root + "/var/security/pkc_data/.pkc_data"; }
    void write_pkc_data(const std::string &text, mode_t mode = 0600)
    {
        // Removing the old file first means that a link, or a file with another owner or mode, is
        // replaced and not written through. The chmod afterwards sets the exact mode, whatever the
        // umask.
        unlink(pkc_data().c_str());
        pkitest::spill(pkc_data(), text);
        chmod(pkc_data().c_str(), mode);
    }
    // Reads the three lines of .pkc_data and frees the strings, which belong to the caller. On
    // refusal it checks that all three pointers were reset and returns without freeing.
    error_status_t read_secd(std::string *ini = nullptr, std::string *profile = nullptr, std::string *pw = nullptr)
    {
        // Non-null starting values, never dereferenced: had the call left them alone on failure,
        // the null checks would catch it.
        char *a = reinterpret_cast<char *>(1), *b = a, *c = a;
        error_status_t st = pkinit_cms_get_secd_data(&a, &b, &c);
        if (st != 0) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(c, nullptr);
            return st;
        }
        if (ini)
            *ini = a;
        if (profile)
            *profile = b;
        if (pw)
            *pw = c;
        std::free(a);
        std::free(b);
        std::free(c);
        return st;
    }
    // Turns null results into empty strings, so a refused call can be compared like a successful
    // one. Both strings are the caller's to free, and free accepts null.
    error_status_t user_data(const char *user, std::string *ini, std::string *profile)
    {
        char *a = nullptr, *b = nullptr;
        error_status_t st = pkinit_cms_get_user_data(user, &a, &b);
        *ini = a != nullptr ? a : "";
        *profile = b != nullptr ? b : "";
        std::free(a);
        std::free(b);
        return st;
    }
    std::string root;
};

TEST_F(SiteFiles, PkcDataLinesAreTrimmedAndAShortFileGivesNothing)
{
    std::string ini, profile, pw;
    // Blanks and tabs go from both ends of each line, but the space inside "pass word" has to
    // survive.
    write_pkc_data("  /site/entrust.ini \n\t/site/secd.epf\t\n  pass word  \n");
    ASSERT_EQ(read_secd(&ini, &profile, &pw), 0u);
    EXPECT_EQ(ini, "/site/entrust.ini");
    EXPECT_EQ(profile, "/site/secd.epf");
    EXPECT_EQ(pw, "pass word");

    // Two lines where three are needed. This has a status of its own, apart from the one for a
    // file that cannot be opened.
    write_pkc_data("/site/entrust.ini\n/site/secd.epf\n");
    EXPECT_EQ(read_secd(), pkc_s_pkc_data_missing);
    unlink(pkc_data().c_str());
    EXPECT_EQ(read_secd(), pkc_s_pkc_data_open);
}

TEST_F(SiteFiles, APkcDataOthersCouldReadOrReplaceIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own the file";
    const std::string text = "/i\n/p\nsecret\n";
    write_pkc_data(text, 0644);
    EXPECT_EQ(read_secd(), pkc_s_pkc_data_open) << "readable by all";
    write_pkc_data(text, 0620);
    EXPECT_EQ(read_secd(), pkc_s_pkc_data_open) << "writable by the group";
    // Back to the default mode 0600, so that the owner is the only thing wrong in the next check.
    write_pkc_data(text);
    ASSERT_EQ(chown(pkc_data().c_str(), 1, 1), 0);
    EXPECT_EQ(read_secd(), pkc_s_pkc_data_open) << "owned by another user";
    // The target has acceptable content, mode and owner, so it is refused only for being reached
    // through a link.
    std::string real = root + "/real";
    pkitest::spill(real, text);
    chmod(real.c_str(), 0600);
    unlink(pkc_data().c_str());
    ASSERT_EQ(symlink(real.c_str(), pkc_data().c_str()), 0);
    EXPECT_EQ(read_secd(), pkc_s_pkc_data_open) << "a link";
    unlink(pkc_data().c_str());
    // A stricter mode than 0600 is accepted, which also shows that the refusals above were not
    // caused by the content.
    write_pkc_data(text, 0400);
    EXPECT_EQ(read_secd(), 0u);
}

TEST_F(SiteFiles, UserProfilesAreFoundThroughEntrustrcAndEntrustIni)
{
    const std::string home = root + "/home", site = root + "/site";
    mkdir(site.c_str(), 0755);
    pkitest::spill(site + "/entrust.ini", "[Entrust Settings]\nClientType=3\n");
    std::string ini, profile;

    // another user's last profile is not this user's; without DefaultProfileLocation the
    // profile lies in HOME
    pkitest::spill(home + "/.entrustrc", "  LASTPROFILE = /p/bob.epf\nENTRUSTDIR= " + site + "//\n");
    ASSERT_EQ(user_data("alice", &ini, &profile), 0u);
    EXPECT_EQ(ini, site + "/entrust.ini");
    EXPECT_EQ(profile, home + "/alice.epf");
    ASSERT_EQ(user_data("bob", &ini, &profile), 0u);
    EXPECT_EQ(profile, "/p/bob.epf");

    // The section heading is gone this time and the setting is still found. The slash ending the
    // location is not doubled in the result.
    pkitest::spill(site + "/entrust.ini", "ClientType=3\nDefaultProfileLocation=/profiles/\n");
    ASSERT_EQ(user_data("alice", &ini, &profile), 0u);
    EXPECT_EQ(profile, "/profiles/alice.epf");

    // The climbing name is paired with a directory that would give pkc_s_ini_open, so getting
    // pkc_s_bad_param shows that the name is judged first.
    struct {
        const char *what, *rc, *user;
        error_status_t want;
    } cases[] = {
        {"no ENTRUSTDIR", "LASTPROFILE=/p/alice.epf\n", "alice", pkc_s_ini_open},
        {"entrust.ini missing", "ENTRUSTDIR=/nonexistent\n", "alice", pkc_s_ini_open},
        {"a user name that climbs out", "ENTRUSTDIR=/nonexistent\n", "../../etc/x", pkc_s_bad_param},
        {"an empty user name", "", "", pkc_s_bad_param},
    };
    for (auto &c : cases) {
        pkitest::spill(home + "/.entrustrc", c.rc);
        EXPECT_EQ(user_data(c.user, &ini, &profile), c.want) << c.what;
        EXPECT_EQ(profile, "") << c.what;
    }
    unlink((home + "/.entrustrc").c_str());
    EXPECT_EQ(user_data("alice", &ini, &profile), pkc_s_rc_open);

    // HOME is read at each call: a caller that sets it later is served
    pkitest::spill(home + "/.entrustrc", "ENTRUSTDIR=" + site + "\n");
    unsetenv("HOME");
    EXPECT_EQ(user_data("alice", &ini, &profile), pkc_s_no_home);
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(user_data("alice", &ini, &profile), 0u);
}

TEST_F(SiteFiles, HomeIsTakenAtEachCallAndWindirOnce)
{
    const std::string home = root + "/home";
    // Calls one of the two path functions and frees its result. The pointer starts non-null, so a
    // refused call that left it alone would not pass unnoticed.
    auto take = [](error_status_t (*init)(char **), std::string *out) {
        char *p = reinterpret_cast<char *>(1); // must be reset
        error_status_t st = init(&p);
        *out = p ? p : "";
        std::free(p);
        return st;
    };
    std::string got;
    EXPECT_EQ(take(_pkinit_cms_home_path_init, &got), 0u);
    EXPECT_EQ(got, home);
    unsetenv("HOME");
    EXPECT_EQ(take(_pkinit_cms_home_path_init, &got), pkc_s_no_home);
    EXPECT_EQ(got, "");
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(take(_pkinit_cms_home_path_init, &got), 0u);

    // the first call decides for the whole process
    setenv("windir", "/w/first", 1);
    // Depends on being the first such call in the process: an earlier one under another windir
    // would already have fixed the value. Later changes, even removing the variable, no longer
    // matter.
    EXPECT_EQ(take(_pkinit_cms_ini_path_init, &got), 0u);
    EXPECT_EQ(got, "/w/first");
    setenv("windir", "/w/second", 1);
    EXPECT_EQ(take(_pkinit_cms_ini_path_init, &got), 0u);
    EXPECT_EQ(got, "/w/first");
    unsetenv("windir");
    EXPECT_EQ(take(_pkinit_cms_ini_path_init, &got), 0u);
    EXPECT_EQ(got, "/w/first");
    EXPECT_EQ(_pkinit_cms_home_path_init(nullptr), pkc_s_bad_param);
}

} // namespace
