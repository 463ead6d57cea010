// cellpamhelp driven over its socket with the records pam_cell sends, one action at a time.
#include "pam_test_support.h"

#include "pamcell/pam_common.h"
#include "pamcell/pam_messages.h"

#include <dce/sec_login.h>

#include <cstring>
#include <functional>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>

using namespace pamcell;
using pamtest::Installation;

namespace {

// Drives the helper program from outside: a Helper is spawned for one action, records go over its
// socket, and the tests check the reply fields, the exit code and the files left on disk. login()
// runs a whole auth exchange to obtain the context that the account, setcred and refresh tests
// hand to later helpers. The fixture builds a temporary cell for each test, so a changed password
// or a moved host does not reach the next one. The last test runs the program directly with bad
// arguments instead.
constexpr uint32_t kNotFound = 0x1712207a, kBadPassword = 0x17122080, kNotAuthorized = 0x17122081;

// one helper, its socket, and its exit code once it ended
struct Helper {
    // A value of -1 in pid or fd means there is nothing left to clean up. end() resets both so
    // that the destructor does not close or kill a second time.
    pid_t pid = -1;
    int fd = -1;
    explicit Helper(action a, sec_login_handle_t lc = nullptr)
    {
        EXPECT_EQ(dce_pam_spawn_child_int(a, "cellpamhelp-test", lc, &pid, &fd), 0);
    }
    // Covers tests that leave early on a failed assertion. The kill comes before waitpid because a
    // helper still waiting for a record might otherwise block the wait.
    ~Helper()
    {
        if (fd >= 0)
            close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    template <class T>
    void send(const T &r)
    {
        // A fatal failure returns from send() only, so the calling test still runs on to its next
        // step.
        ASSERT_TRUE(send_record(fd, r));
    }
    template <class T>
    T recv()
    {
        // Zeroed so that a failed receive yields defined values. Such a reply can look like status
        // 0, but the failed expectation has already marked the test.
        T r{};
        EXPECT_TRUE(recv_record(fd, &r)) << "no reply of " << sizeof(T) << " bytes";
        return r;
    }
    // the exit code after the socket is closed on our side
    int end()
    {
        // Closing first lets a helper that is still reading see the end of the stream. Waiting
        // first could hang.
        close(fd);
        fd = -1;
        int ws = 0;
        waitpid(pid, &ws, 0);
        pid = -1;
        // A helper killed by a signal gives -1, which no real exit code can equal.
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    // whether the helper ended by itself without sending anything
    bool ended_silently()
    {
        char c;
        // The global scope picks the system call over the member template. It blocks until the
        // helper writes or closes: 0 means closed, while a reply byte gives 1 and an error -1, and
        // both count as not silent.
        ssize_t n = ::recv(fd, &c, 1, 0);
        return n == 0;
    }
};

// Reads the context bytes that follow a reply on the same socket, so it must run straight after
// that reply and with its context_len. A failed read gives a null handle.
sec_login_handle_t imported(Helper &h, uint32_t len)
{
    std::vector<unsigned char> text;
    if (dce_pam_read_context(h.fd, &text, len) != 0)
        return nullptr;
    error_status_t st;
    return import_context(text, &st);
}

// Builds the full name from the fixture's cell, so "alice" becomes "/.../test.cell/alice". nextact
// keeps its zero value.
auth_arg auth_record(const char *name, const char *password)
{
    auth_arg a{};
    EXPECT_TRUE(put_text(a.name, std::string(pamtest::cell_name) + "/" + name));
    EXPECT_TRUE(put_secret(a.password, password));
    return a;
}

// a validated context of who, through the auth action
sec_login_handle_t login(const char *who, const char *password)
{
    Helper h(action::auth);
    h.send(auth_record(who, password));
    auto r = h.recv<auth_ret>();
    EXPECT_EQ(r.status, 0u);
    sec_login_handle_t lc = imported(h, r.context_len);
    // The auth helper goes on reading records after a success, so it is told to stop, and only
    // once the context bytes have been taken off the socket.
    auth_arg end{};
    end.nextact = ACT_TERMINATE;
    h.send(end);
    EXPECT_EQ(h.end(), 0);
    return lc;
}

class CellpamhelpTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        setenv("DCEHOST_TIME_SCALE", "10", 1); // the unknown name's second passes in a tenth
        // A fatal failure in SetUp keeps the test body from running on a cell that was not built.
        ASSERT_TRUE(cell.ok());
    }
    Installation cell;
};

} // namespace

TEST_F(CellpamhelpTest, AuthAnswersEachAttemptUntilTerminated)
{
    // Order matters little to the results but shows that a rejected attempt does not disturb the
    // ones after it. bob's password is right, yet his reply also asks for a reset.
    struct {
        const char *who, *password;
        uint32_t status, reset;
    } cases[] = {
        {"alice", "wonderland", 0, 0},
        {"alice", "wrong", kBadPassword, 0},
        {"bob", "builder", 0, 1},
        {"nobody", "x", kNotFound, 0},
    };
    // One helper serves all the cases, so this also tests that it stays ready after each answer.
    Helper h(action::auth);
    for (auto &c : cases) {
        h.send(auth_record(c.who, c.password));
        auto r = h.recv<auth_ret>();
        EXPECT_EQ(r.status, c.status) << c.who;
        EXPECT_EQ(r.reset_passwd, c.reset) << c.who;
        if (c.status == 0) {
            ASSERT_GT(r.context_len, 0u);
            // The export has to be drained even though it is purged at once, or its bytes would be
            // read as the start of the next reply.
            sec_login_handle_t lc = imported(h, r.context_len);
            ASSERT_NE(lc, nullptr) << "the whole export, generation id included, imports";
            error_status_t st;
            sec_login_purge_context(&lc, &st);
        } else {
            EXPECT_EQ(r.context_len, 0u);
        }
    }
    auth_arg end{};
    end.nextact = ACT_TERMINATE;
    h.send(end);
    EXPECT_EQ(h.end(), 0);
}

TEST_F(CellpamhelpTest, CellAndNameActions)
{
    {
        // This action takes no request record: the helper answers as soon as it starts.
        Helper h(action::cf_get_cell);
        auto r = h.recv<cf_get_cell_ret>();
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(get_text(r.cell), pamtest::cell_name);
    }
    {
        Helper h(action::parse);
        parse_arg a{};
        ASSERT_TRUE(put_text(a.name, "/.../test.cell/alice"));
        h.send(a);
        auto r = h.recv<parse_ret>();
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(get_text(r.principal), "alice");
        EXPECT_EQ(get_text(r.cell), pamtest::cell_name);
    }
    {
        Helper h(action::password_parse_bindu);
        passwd_pb_arg a{};
        ASSERT_TRUE(put_text(a.name, "/.../test.cell/alice"));
        // Asks for the update step too, whose outcome comes back separately in update_status.
        a.bind_update = 1;
        h.send(a);
        auto r = h.recv<passwd_pb_ret>();
        EXPECT_EQ(r.parse_status, 0u);
        EXPECT_EQ(r.update_status, 0u);
        EXPECT_EQ(get_text(r.principal), "alice");
    }
}

TEST_F(CellpamhelpTest, AccountDecisions)
{
    sec_login_handle_t lc = login("alice", "wonderland");
    ASSERT_NE(lc, nullptr);
    // Runs one decision in a new helper over the same context. fill sets the fields that matter
    // and the others stay zero. The call to end() expects exit code 0 although no terminate record
    // was sent.
    auto check = [&](const char *name, std::function<void(account_arg &)> fill, uint32_t result, uint32_t msgid,
                     const char *cell_text) {
        SCOPED_TRACE(name);
        Helper h(action::account, lc);
        account_arg a{};
        fill(a);
        h.send(a);
        auto r = h.recv<account_ret>();
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(r.msgid, msgid);
        EXPECT_EQ(get_text(r.cell), cell_text);
        EXPECT_EQ(h.end(), 0);
    };
    auto user = [](const char *name) { return [name](account_arg &a) { ASSERT_TRUE(put_text(a.local_user, name)); }; };
    check("plain", user("alice"), WIRE_SUCCESS, 0, "");
    check(
        "superuser ignored",
        [](account_arg &a) {
            // The context is still alice's; the local user root together with ignore_root is what
            // turns the answer into WIRE_IGNORE.
            a.ignore_root = 1;
            ASSERT_TRUE(put_text(a.local_user, "root"));
        },
        WIRE_IGNORE, 0, "");
    check(
        "uids differ",
        [](account_arg &a) {
            // root is uid 0 here while the registry has alice as 1001, so the required match
            // fails.
            a.require_match = 1;
            ASSERT_TRUE(put_text(a.local_user, "root"));
        },
        WIRE_PERM_DENIED, 0, "");

    // alice's cell is now foreign to the host
    cell.move_host_to_other_cell();
    // The same user and context as in the first case are now refused, because only the host's cell
    // has changed. The cases above depend on running before the move.
    check("refused cell", user("alice"), WIRE_USER_UNKNOWN, MSG_CELL_NOT_PERMITTED, "/.../test.cell");
    check(
        "refused cell, silently",
        [](account_arg &a) {
            // The silent flag keeps the refusal but removes both the message id and the cell text
            // from the reply.
            a.flags = kWireSilent;
            ASSERT_TRUE(put_text(a.local_user, "alice"));
        },
        WIRE_USER_UNKNOWN, 0, "");
    // The list also holds an empty entry between two commas, which must not stop the search before
    // the matching cell.
    cell.sso_cell("altcells = /.../x.cell, ,/.../TEST.cell\n");
    check("an alternate cell, in another case", user("alice"), WIRE_SUCCESS, 0, "");
    // Mode 0664 adds group write to the usual 0644. The file still lists the cell, so the refusal
    // shows that its content was not used.
    cell.sso_cell("altcells = /.../TEST.cell\n", 0664);
    check("an sso_cell others may write is ignored", user("alice"), WIRE_USER_UNKNOWN, MSG_CELL_NOT_PERMITTED,
          "/.../test.cell");
    error_status_t st;
    sec_login_purge_context(&lc, &st);
}

TEST_F(CellpamhelpTest, SetcredGivesTheFilesToTheRegistrysIdsWithoutFollowingLinks)
{
    sec_login_handle_t lc = login("alice", "wonderland");
    ASSERT_NE(lc, nullptr);
    error_status_t st;
    unsigned32 pag = sec_login_inq_pag(lc, &st);
    char name[64];
    // Credential files are named after the context's pag in eight hex digits: 0x1a2b would give
    // "/dcecred_00001a2b".
    std::snprintf(name, sizeof name, "/dcecred_%08x", pag);
    const std::string base = cell.creds() + name;
    // a link planted in place of one file must not hand its target to the user
    const std::string victim = cell.dir() + "/victim";
    std::ofstream(victim) << "root's";
    // create_symlink fails on an existing name, so the real file goes first. The link must be in
    // place before the helper starts, since this action works without waiting for a request.
    std::filesystem::remove(base + ".nc");
    std::filesystem::create_symlink(victim, base + ".nc");

    // alice is 1001 in group staff (100) in the registry; this host's passwd need not list her
    Helper h(action::setcred_establish, lc);
    auto r = h.recv<setcred_establish_ret>();
    EXPECT_EQ(r.days, -1) << "alice's password does not expire";
    // Waiting for the exit means that the ownership checks below see the helper's finished work.
    EXPECT_EQ(h.end(), 0);

    struct stat sb;
    // The empty suffix is the base file itself. ".nc" is left out because it is now the planted
    // link, checked through its target.
    for (const char *suffix : {"", ".data", ".data.db"}) {
        SCOPED_TRACE(suffix);
        ASSERT_EQ(stat((base + suffix).c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, 1001u);
        EXPECT_EQ(sb.st_gid, 100u);
    }
    ASSERT_EQ(stat(victim.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, 0u) << "the link's target kept its owner";
    sec_login_purge_context(&lc, &st);
}

TEST_F(CellpamhelpTest, SetcredRefreshValidatesEachPassword)
{
    sec_login_handle_t lc = login("alice", "wonderland");
    ASSERT_NE(lc, nullptr);
    Helper h(action::setcred_refresh, lc);
    setcred_refresh_arg a{};
    ASSERT_TRUE(put_secret(a.password, "wrong"));
    h.send(a);
    auto r = h.recv<setcred_refresh_ret>();
    // The two steps report separately: the refresh succeeds even though the password sent with it
    // is then found wrong.
    EXPECT_EQ(r.refresh_status, 0u);
    EXPECT_EQ(r.validate_status, kBadPassword);
    // Sent to the same helper, which shows that a rejected password leaves it ready for another.
    // This is what the module's retry relies on.
    ASSERT_TRUE(put_secret(a.password, "wonderland"));
    h.send(a);
    r = h.recv<setcred_refresh_ret>();
    EXPECT_EQ(r.validate_status, 0u);
    // Resetting the whole record also removes the password, which the closing record does not
    // need.
    a = {};
    a.nextact = ACT_TERMINATE;
    h.send(a);
    EXPECT_EQ(h.end(), 0);
    error_status_t st;
    sec_login_purge_context(&lc, &st);
}

// Follows a password change in order, each step feeding a later one: the account query supplies
// login_name, validating the old password supplies the context, and the change needs both. A final
// login with the new password proves that it took effect.
TEST_F(CellpamhelpTest, PasswordChangeSteps)
{
    // account and policy
    passwd_info_ret info;
    {
        Helper h(action::passwd_info);
        passwd_info_arg a{};
        ASSERT_TRUE(put_text(a.principal, "erin"));
        ASSERT_TRUE(put_text(a.global_name, "/.../test.cell/erin"));
        ASSERT_TRUE(put_text(a.cell, pamtest::cell_name));
        a.do_not_use_borrowed = 1;
        h.send(a);
        info = h.recv<passwd_info_ret>();
        EXPECT_EQ(info.status, 0u);
        EXPECT_EQ(info.result, WIRE_SUCCESS);
        EXPECT_EQ(get_text(info.login_name.pname), "erin");
        EXPECT_EQ(get_text(info.login_name.oname), "strict");
        EXPECT_EQ(info.policy.passwd_min_len, 8);
        EXPECT_EQ(info.policy.passwd_flags, 2u);
        EXPECT_EQ(info.second_party, 0u);
    }
    {
        Helper h(action::passwd_info);
        passwd_info_arg a{};
        ASSERT_TRUE(put_text(a.principal, "nobody"));
        ASSERT_TRUE(put_text(a.cell, pamtest::cell_name));
        h.send(a);
        auto r = h.recv<passwd_info_ret>();
        // An unknown principal is reported through result and msgid, so the module has both a code
        // to return and a message to show.
        EXPECT_EQ(r.result, WIRE_USER_UNKNOWN);
        EXPECT_EQ(r.msgid, MSG_USER_NOT_FOUND);
    }
    // the old password: a wrong one purges the action's context and lets another record
    // follow; after success a further record ends the action without a reply
    sec_login_handle_t validated = nullptr;
    {
        Helper h(action::passwd_val_old);
        passwd_val_arg a{};
        ASSERT_TRUE(put_text(a.name, "/.../test.cell/erin"));
        ASSERT_TRUE(put_secret(a.password, "wrong"));
        h.send(a);
        auto r = h.recv<passwd_val_ret>();
        EXPECT_EQ(r.status, kBadPassword);
        EXPECT_EQ(r.result, WIRE_PERM_DENIED);
        EXPECT_EQ(r.msgid, MSG_PERMISSION_DENIED);
        ASSERT_TRUE(put_secret(a.password, "Erin-2024"));
        h.send(a);
        r = h.recv<passwd_val_ret>();
        EXPECT_EQ(r.status, 0u);
        // Read before the next record is sent, while the export is the next thing on the socket.
        // The handle outlives this helper and is used for the change.
        validated = imported(h, r.context_len);
        ASSERT_NE(validated, nullptr);
        h.send(a);
        EXPECT_TRUE(h.ended_silently());
        EXPECT_EQ(h.end(), 0);
    }
    // the change, with and without the validated context
    passwd_change_arg c{};
    ASSERT_TRUE(put_text(c.site, pamtest::cell_name));
    ASSERT_TRUE(put_secret(c.old_password, "Erin-2024"));
    // Ten characters, so it meets the minimum length of eight that the policy query returned.
    ASSERT_TRUE(put_secret(c.new_password, "Erin-2025!"));
    std::memcpy(&c.login_name, &info.login_name, sizeof c.login_name);
    {
        // The old password in the record is correct, yet without a context the change is refused.
        // This has to come before the successful change, after which that password would no longer
        // be right.
        Helper h(action::passwd_change);
        h.send(c);
        auto r = h.recv<passwd_change_ret>();
        EXPECT_EQ(r.result, WIRE_PERM_DENIED);
        EXPECT_EQ(r.msgid, MSG_PERMISSION_DENIED);
        EXPECT_EQ(r.status, kNotAuthorized);
    }
    {
        Helper h(action::passwd_change, validated);
        h.send(c);
        auto r = h.recv<passwd_change_ret>();
        EXPECT_EQ(r.result, WIRE_SUCCESS);
        EXPECT_EQ(r.status, 0u);
    }
    sec_login_handle_t again = login("erin", "Erin-2025!");
    EXPECT_NE(again, nullptr) << "the next login sees the new password";
    error_status_t st;
    sec_login_purge_context(&again, &st);
    sec_login_purge_context(&validated, &st);
}

TEST_F(CellpamhelpTest, MalformedRecordsEndTheHelperWithoutAReply)
{
    // Every case starts from this valid record and spoils one thing, so a missing reply can be put
    // down to that defect.
    auto good = auth_record("alice", "wonderland");
    struct {
        const char *name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"truncated", std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&good),
                                                 reinterpret_cast<unsigned char *>(&good) + 100)},
        {"oversized",
         [&] {
             std::vector<unsigned char> v(reinterpret_cast<unsigned char *>(&good),
                                          reinterpret_cast<unsigned char *>(&good) + sizeof good);
             // One byte beyond the record size is enough to make it malformed.
             v.push_back(0);
             return v;
         }()},
        {"unknown next action",
         [&] {
             auth_arg bad = good;
             bad.nextact = 7;
             return std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&bad),
                                               reinterpret_cast<unsigned char *>(&bad) + sizeof bad);
         }()},
        {"unterminated name",
         [&] {
             auth_arg bad = good;
             // Fills the field to its last byte, leaving no room for a terminating null.
             std::memset(bad.name, 'a', sizeof bad.name);
             return std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&bad),
                                               reinterpret_cast<unsigned char *>(&bad) + sizeof bad);
         }()},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Helper h(action::auth);
        // Raw bytes go out because send_record takes a typed record and could not produce a wrong
        // size.
        ASSERT_EQ(::send(h.fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(h.ended_silently());
        // A malformed record still ends the helper with exit code 0, unlike bad arguments, which
        // give 1.
        EXPECT_EQ(h.end(), 0);
        // The password in the record is correct, so a credential file would betray a helper that
        // went on to validate it.
        EXPECT_TRUE(cell.cred_files().empty()) << "nothing was validated";
    }
}

TEST_F(CellpamhelpTest, AnythingOutsideTheActionTableEndsTheProgram)
{
    // The rows depart from the five-argument form by a wrong action word, a missing or extra
    // argument, a malformed number, or an action that needs a context and gets none.
    struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"action in another case", {"AUTH", "0", "t", "255", "1"}},
        {"unknown action", {"shell", "0", "t", "255", "1"}},
        {"short argument list", {"auth", "0", "t", "255"}},
        {"context on the command line", {"auth", "0", "t", "255", "1", "FILE:/tmp/x"}},
        {"pipe that is no number", {"auth", "0x", "t", "255", "1"}},
        {"context action without a context", {"account", "0", "t", "255", "1"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Started directly, because the spawn function takes an action value and could not pass
        // these argument lists.
        std::vector<std::string> argv{pamtest::bin + "/cellpamhelp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(pamtest::run(argv), 1);
    }
}
