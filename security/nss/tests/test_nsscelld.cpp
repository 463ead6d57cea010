// nsscelld on a sandboxed host: getent and id through the stand-in client module, the wire
// format's edge cases, idle and slow clients, registry outages and lost cursors.
#include "nss_test_support.h"

#include <netinet/tcp.h>
#include <sys/wait.h>

#include <thread>

using namespace nsstest;

namespace {

std::string sh(const std::string &command, int *code = nullptr)
{
    std::string out;
    int rc = pamtest::run({"/bin/sh", "-c", command + " 2>&1"}, &out);
    if (code)
        *code = rc;
    return out;
}

int open_fds(const char *program)
{
    std::string pid = sh(std::string("pgrep -x ") + program);
    pid = pid.substr(0, pid.find('\n'));
    int n = 0;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
        (void)e;
        ++n;
    }
    return n;
}

#define INSIDE_SANDBOX()                                                                                              \
    if (!sandbox::inside()) {                                                                                         \
        SANDBOX_RERUN_CURRENT_TEST();                                                                                 \
        return;                                                                                                       \
    }

} // namespace

TEST(Nsscelld, GetentAndIdAsRealClients)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.start({"-s"}));
    EXPECT_EQ(sh("getent passwd alice"), "alice:X:1001:4100:room 12:/home/alice:/bin/sh\n");
    EXPECT_EQ(sh("getent passwd 1002"), "bob:X:1002:4100::/home/bob:/bin/bash\n");
    std::string all = sh("getent passwd | grep -E '^(alice|bob|carol|many):'");
    // enumerated lines carry the principal's full name before the account's gecos
    EXPECT_EQ(all, "alice:X:1001:4100:Alice Liddell,room 12:/home/alice:/bin/sh\n"
                   "bob:X:1002:4100::/home/bob:/bin/bash\n"
                   "carol:X:1003:4200:Carol, the auditor:/home/carol:/bin/sh\n"
                   "many:X:1100:4100:In forty groups:/home/many:/bin/sh\n");
    EXPECT_EQ(sh("getent group cellstaff"), "cellstaff:*:4100:alice,bob\n");
    EXPECT_EQ(sh("getent group 4200"), "auditors:*:4200:carol\n");
    EXPECT_NE(sh("getent group").find("\ng39:*:5039:\n"), std::string::npos) << "enumerated groups list no members";
    // shadow: carol's organisation gives 90 days and an expiration date
    EXPECT_EQ(sh("getent shadow carol"), "carol:*:0::90:::21990:\n");
    EXPECT_EQ(sh("getent shadow alice"), "alice:*:19675::::::\n") << "no lifetime, no expiration date";
    int code = 0;
    sh("getent passwd nobody-here", &code);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(sh("id alice"), "uid=1001(alice) gid=4100(cellstaff) groups=4100(cellstaff)\n");
    // forty groups, capped at 32 with no reserved slots
    std::string groups = sh("id -G many");
    EXPECT_EQ(std::count(groups.begin(), groups.end(), ' ') + 1, 33) << groups;   // the primary group and 32
    host.stop();
    ASSERT_TRUE(host.start({"-s", "-r", "30"}));
    groups = sh("id -G many");
    EXPECT_EQ(groups, "4100 5000 5001\n");
}

TEST(Nsscelld, BadRequestsAreAnsweredAndTheNextClientIsServed)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.start({"-s"}));
    struct {
        const char *name;
        request req;
        reply_header expected;
    } cases[] = {
        {"db 5", make(5, OP_GETBYNAME, "alice"), {DB_NONE, OP_GETBYNAME, NSS_NOTFOUND, 0}},
        {"op 0xFFFFFFFF", make(DB_PASSWD, 0xFFFFFFFFu, "alice"), {DB_PASSWD, OP_NONE, NSS_NOTFOUND, 0}},
        {"getbymember on passwd", make(DB_PASSWD, OP_GETBYMEMBER, "alice"), {DB_PASSWD, OP_NONE, NSS_NOTFOUND, 0}},
        {"getbyuid on shadow", make(DB_SHADOW, OP_GETBYID, "", 1001), {DB_SHADOW, OP_NONE, NSS_UNAVAIL, 0}},
        {"248-byte key without NUL", make(DB_PASSWD, OP_GETBYNAME, std::string(248, 'a')),
         {DB_PASSWD, OP_GETBYNAME, NSS_NOTFOUND, 0}},
        {"unknown user's groups", make(DB_GROUP, OP_GETBYMEMBER, "nobody-here"),
         {DB_GROUP, OP_GETBYMEMBER, NSS_NOTFOUND, 0}},
    };
    int fd = connect_daemon();
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        reply r = ask(fd, c.req);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.h.db, c.expected.db);
        EXPECT_EQ(r.h.op, c.expected.op);
        EXPECT_EQ(r.h.status, c.expected.status);
        EXPECT_EQ(r.h.len, 0u);
    }
    // op 0 ends the connection without a reply
    request done = make(DB_PASSWD, OP_DESTR);
    ASSERT_EQ(send(fd, &done, sizeof done, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof done));
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
    // a client that resets its connection before the reply
    for (int i = 0; i < 5; ++i) {
        int rst = connect_daemon();
        request r = make(DB_GROUP, OP_GETBYMEMBER, "many");
        send(rst, &r, sizeof r, MSG_NOSIGNAL);
        linger l{1, 0};
        setsockopt(rst, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(rst);
    }
    reply r = ask(make(DB_PASSWD, OP_GETBYNAME, "alice"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.h.status, NSS_OK);
    EXPECT_EQ(std::string(r.body.c_str()), "alice:X:1001:4100:room 12:/home/alice:/bin/sh");
}

TEST(Nsscelld, ShadowLinesOnlyForRoot)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.start({"-s"}));
    int code = 0;
    std::string out = sh("setpriv --reuid=65534 --regid=65534 --clear-groups getent shadow alice", &code);
    EXPECT_NE(code, 0) << out;
    EXPECT_EQ(out.find("alice:"), std::string::npos) << out;
    EXPECT_NE(sh("setpriv --reuid=65534 --regid=65534 --clear-groups getent passwd alice").find("alice:X:"),
              std::string::npos)
        << "passwd stays open to everyone";
    EXPECT_EQ(sh("getent shadow alice").rfind("alice:", 0), 0u);
}

TEST(Nsscelld, IdleAndSlowClientsDoNotStopOthers)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // idle connections go after 5 s, collected every 5 s; suite time runs 10 times as fast
    setenv("DCEHOST_TIME_SCALE", "10", 1);
    ASSERT_TRUE(host.start({"-s", "-i", "5", "-g", "5", "-T", "5"}));
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
        int fd = connect_daemon();
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // slow senders: one byte at a time
    std::vector<int> slow;
    for (int i = 0; i < 30; ++i) {
        int fd = connect_daemon();
        request r = make(DB_PASSWD, OP_GETBYNAME, "alice");
        send(fd, &r, 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    for (int round = 0; round < 3; ++round) {
        reply r = ask(make(DB_PASSWD, OP_GETBYNAME, "bob"));
        ASSERT_TRUE(r.ok) << round;
        EXPECT_EQ(r.h.status, NSS_OK);
    }
    // a slow sender that finishes its request is answered
    {
        int fd = slow[0];
        request r = make(DB_PASSWD, OP_GETBYNAME, "alice");
        auto *p = reinterpret_cast<char *>(&r);
        for (size_t i = 1; i < sizeof r; i += 64)
            send(fd, p + i, std::min<size_t>(64, sizeof r - i), MSG_NOSIGNAL);
        reply_header h{};
        ASSERT_TRUE(read_all(fd, &h, sizeof h));
        EXPECT_EQ(h.status, NSS_OK);
    }
    // the idle ones are collected: the daemon's descriptors come back down
    int after = 0;
    for (int i = 0; i < 300; ++i) {
        after = open_fds("nsscelld");
        if (after < 100)
            break;
        usleep(50000);
    }
    EXPECT_LT(after, 100);
    for (int fd : idle)
        close(fd);
    for (int fd : slow)
        close(fd);
}

TEST(Nsscelld, RegistryOutagesAreUnavailableAndServiceComesBack)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // down before the first request: no binding yet
    ASSERT_EQ(host.cell().cell({"add", "fault", "sec_rgy_site_bind_query", "all", "0x1712207b", "0"}), 0);
    ASSERT_TRUE(host.start({"-s"}));
    EXPECT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_UNAVAIL);
    ASSERT_EQ(host.cell().cell({"remove", "fault", "sec_rgy_site_bind_query"}), 0);
    EXPECT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_OK) << "bound again, no restart";
    // down while bound
    ASSERT_EQ(host.cell().cell({"add", "fault", "sec_rgy_unix_getpwnam", "all", "0x1712207b", "0"}), 0);
    ASSERT_EQ(host.cell().cell({"add", "fault", "sec_rgy_pgo_get_members", "all", "0x1712207b", "0"}), 0);
    EXPECT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_UNAVAIL) << "not reported as not found";
    EXPECT_EQ(ask(make(DB_GROUP, OP_GETBYNAME, "cellstaff")).h.status, NSS_UNAVAIL);
    ASSERT_EQ(host.cell().cell({"remove", "fault", "sec_rgy_unix_getpwnam"}), 0);
    ASSERT_EQ(host.cell().cell({"remove", "fault", "sec_rgy_pgo_get_members"}), 0);
    EXPECT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_OK);
}

TEST(Nsscelld, LostCursorsAreRecovered)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.start({"-s"}));
    // the third place each process holds is lost, as when a registry server restarts
    ASSERT_EQ(host.cell().cell({"add", "fault", "sec_rgy_cursor_lost", "3", "0x1712207a", "0"}), 0);
    int fd = connect_daemon();
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        reply r = ask(fd, make(DB_PASSWD, OP_GETENT));
        ASSERT_TRUE(r.ok);
        if (r.h.status != NSS_OK)
            break;
        names.push_back(std::string(r.body.c_str()).substr(0, r.body.find(':')));
    }
    close(fd);
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol", "many"})) << "each once, in order";
    // the groups of a user whose project list loses its place
    reply g = ask(make(DB_GROUP, OP_GETBYMEMBER, "many"));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.h.status, NSS_OK);
    EXPECT_EQ(g.h.len, 32u * 4);
}

TEST(Nsscelld, WithoutALoginOrSlimClientTheDaemonEnds)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    unsetenv("KRB5CCNAME");
    ASSERT_TRUE(host.start({}));
    EXPECT_FALSE(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).ok);
    int code = 0;
    for (int i = 0; i < 200 && (sh("pgrep -x nsscelld", &code), code == 0); ++i)
        usleep(10000);
    EXPECT_NE(code, 0) << "nsscelld ended";
}
