// Logins left in place (never purged) are removed with their files by later logins
// once their identity has run out: the table and the credential directory stay bounded
// by the logins alive, and a login costs the same however many ran out before it.
#include "login_fixture.h"
#include "login_rows.h"
#include "sec/login_context.h"

#include <dce/dce_clock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace logintest;
namespace fs = std::filesystem;

class Sweep : public LoginCell {
  protected:
    // A validated login of alice left in place, as a transaction that ends without
    // deleting its credentials leaves it; its number.
    unsigned32 left_in_place()
    {
        sec_login_handle_t lc = login("alice", "wonderland");
        error_status_t st;
        unsigned32 pag = sec_login_inq_pag(lc, &st);
        sec_login_release_context(&lc, &st);
        return pag;
    }
    std::string file(unsigned32 pag, const char *suffix = "") const
    {
        char name[48];
        std::snprintf(name, sizeof name, "/dcecred_%08x%s", pag, suffix);
        return creds() + name;
    }
    // Makes the login's identity run out `ago` seconds before now.
    static void ran_out(unsigned32 pag, long long ago)
    {
        long long when = dce_clock_time() - ago;
        in_other_process([&](cell::Store &s) {
            sql(s, "UPDATE login SET expiration=" + std::to_string(when) + " WHERE pag=" + std::to_string(pag));
        });
    }
    static long long long_ago() { return 2 * dce_login::expired_logins_kept_for; }
    static long long rows_of(unsigned32 pag) { return count_rows("pag=" + std::to_string(pag)); }
};

bool present(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Each expired login has something else in place of its .data file; whatever it is, the
// name is removed and nothing it points to.
TEST_F(Sweep, ExpiredLoginsGoWithTheirFilesAndNothingTheirNamesPointAt)
{
    const std::string outside_file = local.dir() + "/outside", outside_dir = local.dir() + "/outside.d";
    std::ofstream(outside_file) << "keep me\n";
    fs::create_directory(outside_dir);
    std::ofstream(outside_dir + "/dcecred_00000001") << "keep me too\n";
    struct {
        const char *shape;
        std::function<void(const std::string &)> put;
    } shapes[] = {
        {"its own file", [](const std::string &) {}},
        {"a link to a file", [&](const std::string &at) { ASSERT_EQ(symlink(outside_file.c_str(), at.c_str()), 0); }},
        {"a link to a directory",
         [&](const std::string &at) { ASSERT_EQ(symlink(outside_dir.c_str(), at.c_str()), 0); }},
        {"a hard link to a file", [&](const std::string &at) { ASSERT_EQ(link(outside_file.c_str(), at.c_str()), 0); }},
        {"a FIFO", [](const std::string &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    };
    std::vector<unsigned32> expired;
    for (size_t i = 0; i < std::size(shapes); ++i)
        expired.push_back(left_in_place());
    unsigned32 recent = left_in_place(), alive = left_in_place();
    for (size_t i = 0; i < expired.size(); ++i) {
        if (i > 0) {
            ASSERT_EQ(unlink(file(expired[i], ".data").c_str()), 0);
            shapes[i].put(file(expired[i], ".data"));
        }
        ran_out(expired[i], long_ago());
    }
    ran_out(recent, 60); // still within the time a refresh may renew it
    for (unsigned32 pag : expired)
        ASSERT_TRUE(present(file(pag))) << "nothing is removed before the next login";

    sec_login_handle_t next = login("carol", "ledger");
    ASSERT_NE(next, nullptr);
    for (size_t i = 0; i < expired.size(); ++i) {
        EXPECT_EQ(rows_of(expired[i]), 0) << shapes[i].shape;
        for (const char *suffix : dce_login::companions)
            EXPECT_FALSE(present(file(expired[i], suffix))) << shapes[i].shape << " " << suffix;
    }
    std::string text;
    std::getline(std::ifstream(outside_file), text);
    EXPECT_EQ(text, "keep me");
    EXPECT_TRUE(fs::exists(outside_dir + "/dcecred_00000001"));
    for (unsigned32 pag : {recent, alive}) {
        EXPECT_EQ(rows_of(pag), 1);
        for (const char *suffix : dce_login::companions)
            EXPECT_TRUE(present(file(pag, suffix))) << suffix;
    }
    error_status_t st;
    sec_login_purge_context(&next, &st);
}

// A purge removes the files by their names in the credential directory itself: a link
// put in the directory's place is not followed.
TEST_F(Sweep, PurgeDoesNotFollowALinkInPlaceOfTheCredentialDirectory)
{
    sec_login_handle_t lc = login("alice", "wonderland");
    ASSERT_NE(lc, nullptr);
    error_status_t st;
    unsigned32 pag = sec_login_inq_pag(lc, &st);
    const std::string elsewhere = local.dir() + "/elsewhere";
    fs::rename(creds(), elsewhere);
    ASSERT_EQ(symlink(elsewhere.c_str(), creds().c_str()), 0);
    sec_login_purge_context(&lc, &st);
    char name[48];
    for (const char *suffix : dce_login::companions) {
        std::snprintf(name, sizeof name, "/dcecred_%08x%s", pag, suffix);
        EXPECT_TRUE(present(elsewhere + name)) << suffix;
    }
}

// Each login removes at most a few of the logins that ran out, oldest first, so many
// left behind cost no single login much and are all gone after a few logins.
TEST_F(Sweep, LeftLoginsStayBoundedByTheLoginsAlive)
{
    constexpr int left = 20;
    const auto batch = static_cast<long long>(dce_login::expired_sweep_batch);
    long long old = dce_clock_time() - long_ago();
    in_other_process([&](cell::Store &s) {
        sql(s, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(left) +
                   ") INSERT INTO login SELECT 1879048192+i, 'alice', '/.../test.cell', printf('%064x', i), 0, " +
                   std::to_string(old) + "+i FROM n");
    });
    const std::string expired = "expiration<" + std::to_string(old + left + 1);
    long long before = count_rows(expired);
    ASSERT_EQ(before, left);
    int logins = 0;
    while (before > 0) {
        left_in_place();
        ++logins;
        long long now = count_rows(expired);
        ASSERT_EQ(now, std::max(0LL, before - batch)) << "after login " << logins;
        // the oldest first
        if (now > 0) {
            EXPECT_EQ(count_rows(expired + " AND pag<=" + std::to_string(1879048192 + left - now)), 0);
        }
        before = now;
    }
    EXPECT_EQ(count_rows(), logins);
}

// Sixteen logins at once over 200,000 logins that ran out, each with its file still in
// place (as a set-uid program that authenticates and never deletes its credentials
// leaves them): every login succeeds, and each removes its share.
TEST_F(Sweep, SixteenLoginsAtOnceOverManyExpiredLogins)
{
    constexpr long long rows = 200000, first = 0x40000000;
    constexpr int processes = 16;
    long long old = dce_clock_time() - long_ago() - rows;
    // one transaction for all the rows
    in_other_process([&](cell::Store &s) {
        sql(s, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(rows - 1) +
                   ") INSERT INTO login SELECT " + std::to_string(first) +
                   "+i, 'alice', '/.../test.cell', printf('%064x', i), 0, " + std::to_string(old) + "+i FROM n");
    });
    // a name for each in the credential directory: links to a few empty files (a file
    // takes at most 65,000 links on some file systems)
    fs::create_directories(creds());
    const std::string one = creds() + "/.one";
    char name[48];
    for (long long i = 0; i < rows; ++i) {
        if (i % 50000 == 0) {
            unlink(one.c_str());
            std::ofstream(one).flush();
        }
        std::snprintf(name, sizeof name, "/dcecred_%08llx", first + i);
        ASSERT_EQ(link(one.c_str(), (creds() + name).c_str()), 0) << errno;
    }
    ASSERT_EQ(unlink(one.c_str()), 0);

    int gate[2], results[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1); // all start when the gate closes
            sec_login_handle_t lc = nullptr;
            error_status_t st = 0;
            auto pw = plain("wonderland");
            if (sec_login_setup_identity(logintest::uc("alice"), 0, &lc, &st))
                sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st);
            (void)!write(results[1], &st, sizeof st);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    close(results[1]);
    std::vector<error_status_t> statuses;
    error_status_t st;
    while (read(results[0], &st, sizeof st) == sizeof st)
        statuses.push_back(st);
    close(results[0]);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    EXPECT_EQ(statuses, std::vector<error_status_t>(processes, error_status_ok));

    const long long removed = processes * static_cast<long long>(dce_login::expired_sweep_batch);
    // the oldest went first
    EXPECT_EQ(count_rows("pag BETWEEN " + std::to_string(first) + " AND " + std::to_string(first + removed - 1)), 0);
    EXPECT_EQ(count_rows(), rows - removed + processes);
    long long files = 0, gone = 0;
    for (const auto &e : fs::directory_iterator(creds())) {
        ++files;
        (void)e;
    }
    for (long long i = 0; i < removed; ++i) {
        std::snprintf(name, sizeof name, "/dcecred_%08llx", first + i);
        gone += !present(creds() + name);
    }
    EXPECT_EQ(gone, removed);
    EXPECT_EQ(files, rows - removed + 4 * processes);
}

} // namespace
