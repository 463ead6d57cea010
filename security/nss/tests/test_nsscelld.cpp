// nsscelld on a sandboxed host, spoken to over its wire format: edge cases of requests, idle
// and slow clients, registry outages and lost cursors.
#include "nss_messages.h"
#include "nss_test_support.h"
#include "../../pam/tests/syslog_capture.h"

#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <thread>

using namespace nsstest;

namespace {

// Runs the real daemon in a sandbox and checks its raw replies, its logs and its exit status. Each
// test builds a Host, which prepares the mounts and stops the daemon when it goes out of scope,
// then starts nsscelld and talks to it through ask or through sockets of its own. Environment
// settings must be made before start, because the daemon inherits them there; registry faults can
// be added and removed while it runs.
std::string sh(const std::string &command, int *code = nullptr)
{
    std::string out;
    // Standard error is folded into the output, so an expected empty string also shows that the
    // command had no complaint.
    int rc = pamtest::run({"/bin/sh", "-c", command + " 2>&1"}, &out);
    if (code)
        *code = rc;
    return out;
}

// Counts the entries of /proc/<pid>/fd for the first process of exactly this name. When there is
// none, the iterator gets an error code instead of throwing and the count is 0.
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

// A macro because its return has to leave the test body itself: outside the sandbox the test is
// rerun inside and this outer run ends. It must come before Host, whose constructor mounts over
// /opt and /etc/nsswitch.conf.
#define INSIDE_SANDBOX()                                                                                               \
    if (!sandbox::inside()) {                                                                                          \
        SANDBOX_RERUN_CURRENT_TEST();                                                                                  \
        return;                                                                                                        \
    }

} // namespace

TEST(Nsscelld, BadRequestsAreAnsweredAndTheNextClientIsServed)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.start({"-s"}));
    // An unknown database comes back as DB_NONE with the operation kept; a known database with an
    // operation it does not offer keeps its number and gets OP_NONE. The status in that second
    // case differs by database: passwd says not found, shadow says unavailable.
    struct {
        const char *name;
        request req;
        reply_header expected;
    } cases[] = {
        {"db 5", make(5, OP_GETBYNAME, "alice"), {DB_NONE, OP_GETBYNAME, NSS_NOTFOUND, 0}},
        {"op 0xFFFFFFFF", make(DB_PASSWD, 0xFFFFFFFFu, "alice"), {DB_PASSWD, OP_NONE, NSS_NOTFOUND, 0}},
        {"getbymember on passwd", make(DB_PASSWD, OP_GETBYMEMBER, "alice"), {DB_PASSWD, OP_NONE, NSS_NOTFOUND, 0}},
        {"getbyuid on shadow", make(DB_SHADOW, OP_GETBYID, "", 1001), {DB_SHADOW, OP_NONE, NSS_UNAVAIL, 0}},
        {"248-byte key without NUL",
         make(DB_PASSWD, OP_GETBYNAME, std::string(248, 'a')),
         {DB_PASSWD, OP_GETBYNAME, NSS_NOTFOUND, 0}},
        {"unknown user's groups",
         make(DB_GROUP, OP_GETBYMEMBER, "nobody-here"),
         {DB_GROUP, OP_GETBYMEMBER, NSS_NOTFOUND, 0}},
    };
    // All the cases share one connection, so each answer also shows that the bad request before it
    // did not end the conversation.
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
    // 0 is an orderly close. A reply would give 1 and a reset -1.
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
    // a client that resets its connection before the reply
    for (int i = 0; i < 5; ++i) {
        int rst = connect_daemon();
        request r = make(DB_GROUP, OP_GETBYMEMBER, "many");
        send(rst, &r, sizeof r, MSG_NOSIGNAL);
        // Lingering with a time of 0 makes close send a reset at once instead of the normal
        // shutdown, so the daemon may find the connection gone when it replies.
        linger l{1, 0};
        setsockopt(rst, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(rst);
    }
    // a request that arrives in pieces: others are answered meanwhile, then it is answered
    // (here, at the daemon's own pace: under scaled time it could pass its time-out)
    int slow = connect_daemon();
    request piecewise = make(DB_PASSWD, OP_GETBYNAME, "bob");
    auto *p = reinterpret_cast<char *>(&piecewise);
    // One byte leaves the request incomplete while alice is asked for on another connection. Her
    // answer must not depend on the rest arriving.
    ASSERT_EQ(send(slow, p, 1, MSG_NOSIGNAL), 1);
    reply r = ask(make(DB_PASSWD, OP_GETBYNAME, "alice"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.h.status, NSS_OK);
    EXPECT_EQ(std::string(r.body.c_str()), "alice:X:1001:4100:room 12:/home/alice:/bin/sh");
    // Starts at 1 because the first byte has already gone. The minimum trims the last piece to the
    // end of the request.
    for (size_t i = 1; i < sizeof piecewise; i += 64)
        send(slow, p + i, std::min<size_t>(64, sizeof piecewise - i), MSG_NOSIGNAL);
    reply_header h{};
    ASSERT_TRUE(read_all(slow, &h, sizeof h));
    EXPECT_EQ(h.status, NSS_OK);
    close(slow);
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
    // 1100 connections are more than the 1024 descriptors that select can handle and that are a
    // common soft limit. Host has raised the limit to 8192, which this process needs to hold its
    // own ends.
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
    // the idle ones are collected: the daemon's descriptors come back down
    int after = 0;
    // Five seconds idle plus up to five until the next collection is about one second at ten times
    // the speed. The loop allows 15 real seconds.
    for (int i = 0; i < 300; ++i) {
        after = open_fds("nsscelld");
        if (after < 100)
            break;
        usleep(50000);
    }
    // This process still holds its ends open here, so the fall can only come from the daemon
    // closing its side. The bound leaves room for the 30 slow connections and the daemon's own
    // descriptors, but not for the 1100.
    EXPECT_LT(after, 100);
    for (int fd : idle)
        close(fd);
    for (int fd : slow)
        close(fd);
}

TEST(Nsscelld, WithTheOneWorkerBusyRequestsWaitForItAndAreAnswered)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // each look-up by name keeps the only worker busy for a while
    ASSERT_EQ(host.cell().cell({"add", "fault", "sec_rgy_unix_getpwnam", "all", "0x00000000", "0.3"}), 0);
    ASSERT_TRUE(host.start({"-s", "-t", "1"}));
    const char *names[] = {"alice", "bob", "carol"};
    std::vector<int> fds;
    // All three requests are sent before any reply is read. At 0.3 seconds each with one worker,
    // the second waits about 0.3 seconds and the third about 0.6 before its look-up begins.
    for (const char *name : names) {
        int fd = connect_daemon();
        ASSERT_GE(fd, 0);
        request r = make(DB_PASSWD, OP_GETBYNAME, name);
        ASSERT_EQ(send(fd, &r, sizeof r, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof r));
        fds.push_back(fd);
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        SCOPED_TRACE(names[i]);
        reply_header h{};
        ASSERT_TRUE(read_all(fds[i], &h, sizeof h));
        EXPECT_EQ(h.status, NSS_OK);
        std::string body(h.len, '\0');
        ASSERT_TRUE(read_all(fds[i], body.data(), h.len));
        // The name in the body must be the one asked for on this connection, which shows that
        // queued replies are not swapped between clients.
        EXPECT_EQ(body.substr(0, body.find(':')), names[i]);
        close(fds[i]);
    }
}

TEST(Nsscelld, RegistryOutagesAreUnavailableAndServiceComesBack)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // down before the first request: no binding yet
    ASSERT_EQ(host.cell().cell({"add", "fault", "sec_rgy_site_bind_query", "all", "0x1712207b", "0"}), 0);
    // start waits only for the port file, so it succeeds although the daemon can't bind to a
    // registry yet.
    ASSERT_TRUE(host.start({"-s"}));
    EXPECT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_UNAVAIL);
    ASSERT_EQ(host.cell().cell({"remove", "fault", "sec_rgy_site_bind_query"}), 0);
    EXPECT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_OK) << "bound again, no restart";
    // down while bound
    ASSERT_EQ(host.cell().cell({"add", "fault", "sec_rgy_unix_getpwnam", "all", "0x1712207b", "0"}), 0);
    // Users and groups are looked up through different registry calls, so each needs its own fault
    // for both requests below to meet the outage.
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
    // The getent requests share one connection so that each continues from the entry before it.
    int fd = connect_daemon();
    std::vector<std::string> names;
    // Four accounts are expected, so the fifth request normally ends the loop. The limit of 10
    // stops an enumeration that starts again from the beginning, whose repeated names then fail
    // the comparison.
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
    // The body is an array of four-byte group ids. The user has forty groups and the reply is
    // capped at 32, so 128 bytes are expected.
    EXPECT_EQ(g.h.len, 32u * 4);
}

TEST(Nsscelld, WithoutALoginOrSlimClientTheDaemonEndsWithStatus1)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // Takes away the credentials cache named in the environment, and with it the login that the
    // daemon, started without -s, would look for.
    unsetenv("KRB5CCNAME");
    // the daemon detaches: adopted by this process, its end is ours to see
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string log = host.cell().dir() + "/nsscelld.log";
    setenv("SVC_FATAL", ("FILE:" + log).c_str(), 1);
    ASSERT_TRUE(host.start({}));
    unsetenv("SVC_FATAL");
    // The pid is taken while the daemon still runs, before the request after which it is expected
    // to end; waitpid needs it below.
    std::string pid = sh("pgrep -x nsscelld");
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).ok);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        // With WNOHANG the result is 0 while the daemon runs, its pid once it has ended and -1 on
        // an error. The last two both leave the loop, and the assertion after it tells them apart.
        // The wait is at most about 10 seconds.
        ended = waitpid(std::stoi(pid), &status, WNOHANG);
        if (ended == 0)
            usleep(10000);
    }
    ASSERT_GT(ended, 0) << "nsscelld ended";
    // The exit status means something only after a normal exit, so WIFEXITED is tested first. A
    // daemon killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    std::ifstream f(log);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("FATAL nss general registry.cpp"), std::string::npos) << text;
    EXPECT_NE(text.find("sec_login_get_current_context failed: 0x171220ec"), std::string::npos) << text;
}

TEST(Nsscelld, ClientsThatNeverReadTheirRepliesHoldNoWorker)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // the sandbox's own network: small socket buffers fill after a few thousand requests
    for (const char *buffers : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        // The kernel prints the three values back separated by tabs. Reading them again proves
        // that the sizes took effect, without which the buffers might take far longer to fill.
        std::ofstream(buffers) << "4096 16384 65536\n";
        std::ifstream in(buffers);
        std::string set;
        std::getline(in, set);
        ASSERT_EQ(set, "4096\t16384\t65536") << buffers;
    }
    // two workers, and a communication time-out far beyond the test: within it, only the
    // time-out could end a client that does not read
    ASSERT_TRUE(host.start({"-s", "-t", "2", "-T", "3600"}));
    struct staller {
        int fd;
        size_t sent = 0;
    };
    std::vector<staller> stallers;
    // Twenty stalled clients face two workers, so if an unfinished reply kept its worker, two of
    // them would be enough to stop the service.
    for (int i = 0; i < 20; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        // Set before connect, since the receive buffer influences the TCP window agreed in the
        // handshake.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        stallers.push_back({fd});
    }
    // each sends requests and reads nothing until the daemon takes no more of it: its
    // replies have filled the way back and the daemon no longer reads it
    const request r = make(DB_PASSWD, OP_GETBYNAME, "alice");
    const auto *bytes = reinterpret_cast<const char *>(&r);
    for (int round = 0; round < 100000; ++round) {
        for (auto &s : stallers) {
            ssize_t n;
            // A non-blocking send may take only part of a request. The remainder of sent by the
            // request size is the place to resume, so the stream stays a row of whole requests:
            // after one and a half, the next send starts in the middle of the second.
            while ((n = send(s.fd, bytes + s.sent % sizeof r, sizeof r - s.sent % sizeof r,
                             MSG_NOSIGNAL | MSG_DONTWAIT)) > 0)
                s.sent += static_cast<size_t>(n);
        }
        std::vector<pollfd> room;
        for (auto &s : stallers)
            room.push_back({s.fd, POLLOUT, 0});
        // poll returns as soon as one socket has room. A result of 0 means that none of them had
        // any for two whole seconds, so every client is stalled; otherwise another round fills
        // what was freed.
        if (poll(room.data(), room.size(), 2000) == 0)
            break;
    }
    // another client is answered while every one of them is still connected
    reply alice = ask(make(DB_PASSWD, OP_GETBYNAME, "alice"));
    ASSERT_TRUE(alice.ok);
    EXPECT_EQ(alice.h.status, NSS_OK);
    for (auto &s : stallers) {
        // The time-out of 0 only looks at the present state. POLLRDHUP reports a close by the
        // daemon, and errors or a reset are reported without being asked for, so a result of 0
        // rules out all of them.
        pollfd p{s.fd, POLLRDHUP, 0};
        ASSERT_EQ(poll(&p, 1, 0), 0) << "connection " << s.fd << " was ended";
    }
    // one that starts reading gets every reply it asked for, whole and in turn
    staller &first = stallers.front();
    // The division drops a last request that was sent only in part, for which no reply is due.
    for (size_t i = 0; i < first.sent / sizeof r; ++i) {
        reply_header h{};
        ASSERT_TRUE(read_all(first.fd, &h, sizeof h)) << i << " of " << first.sent / sizeof r;
        ASSERT_EQ(h.status, NSS_OK) << i;
        std::string body(h.len, '\0');
        ASSERT_TRUE(read_all(first.fd, body.data(), h.len)) << i;
        ASSERT_EQ(body.substr(0, 6), "alice:") << i;
    }
    for (auto &s : stallers)
        close(s.fd);
}

TEST(Nsscelld, ANameThatFillsTheWholeKeyIsFound)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // 248 bytes is the size of the key field. make copies them all and leaves no room for a NUL,
    // so the daemon has to take the length from the field itself.
    const std::string name(248, 'n');
    const std::string fixture = host.cell().dir() + "/long.fixture";
    std::ofstream(fixture) << "principal " << name << " 1300\n"
                           << "account " << name << " cellstaff none =pw \"\" /home/long /bin/sh 1700000000 0 -\n";
    ASSERT_EQ(host.cell().cell({"load", fixture}), 0);
    ASSERT_TRUE(host.start({"-s"}));
    struct {
        std::string key;
        uint32_t status;
    } cases[] = {
        {name, NSS_OK},                      // all 248 bytes, no NUL
        {name.substr(0, 247), NSS_NOTFOUND}, // another name
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.key.size());
        // The 247-byte key is followed by one zero byte from the cleared request. It must not
        // match the longer name as a prefix.
        reply r = ask(make(DB_PASSWD, OP_GETBYNAME, c.key));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.h.status, c.status);
        if (c.status == NSS_OK) {
            EXPECT_EQ(std::string(r.body.c_str()), name + ":X:1300:4100::/home/long:/bin/sh");
        }
    }
}

TEST(Nsscelld, DebugLinesByLevelUnderTheirOwnIdsFromTheirOwnLines)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // a catalogue that translates one message; the others keep their built-in texts
    const std::string dir = host.cell().dir();
    // The low 12 bits of a message id are its number within the set, which is what gencat expects
    // at the start of the line.
    std::ofstream(dir + "/nss.msg") << "$set 1\n" << (msg_id("getbyname(%s)") & 0xfff) << " looked up by name: %s\n";
    ASSERT_EQ(sh("gencat " + dir + "/dce15422.cat " + dir + "/nss.msg"), "");
    const std::string log = dir + "/debug.log";
    // %N stands for the catalogue's name, so the look-up goes to the directory where gencat has
    // just written its file.
    setenv("NLSPATH", (dir + "/%N").c_str(), 1);
    setenv("SVC_DEBUG", ("FILE:" + log).c_str(), 1);
    setenv("SVC_NSS_DBG", "nss:general.2,passwd.3", 1);
    ASSERT_TRUE(host.start({"-s"}));
    // The daemon keeps its own copy of the environment. Clearing ours keeps these settings from
    // the commands run later.
    for (auto var : {"NLSPATH", "SVC_DEBUG", "SVC_NSS_DBG"})
        unsetenv(var);
    ASSERT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_OK);
    // The log is read only after the daemon has ended, so no line is still to be written.
    host.stop();
    std::ifstream f(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        if (line.find(" DEBUG nss ") != std::string::npos)
            lines.push_back(line.substr(line.find(" DEBUG nss ") + 11));
    std::string all;
    for (auto &l : lines)
        all += l + "\n";
    // "<sub-component> <file> <line> <text>" of the lines that begin a message
    auto line_of = [&](const std::string &sub_file, const std::string &text) {
        for (auto &l : lines)
            if (l.rfind(sub_file + " ", 0) == 0 && l.find(text) != std::string::npos)
                return std::stoi(l.substr(sub_file.size() + 1));
        return 0;
    };
    int received = line_of("general server.cpp", "Received request:");
    int sending = line_of("general server.cpp", "Sending reply:");
    EXPECT_GT(received, 0) << all;
    // The two messages stand at different places in server.cpp, the reply's further down, so a
    // larger number shows that each carries the line of its own call.
    EXPECT_GT(sending, received) << all;
    EXPECT_GT(line_of("passwd passwd_db.cpp", "looked up by name: alice"), 0) << all;
    // above the levels asked for: general 3 and passwd 4
    EXPECT_EQ(all.find("dequeued"), std::string::npos) << all;
    EXPECT_EQ(all.find("sec_rgy_unix_getpwnam returns"), std::string::npos) << all;
    // Messages must name the file that logged them, not the one that implements the logging.
    EXPECT_EQ(all.find("messages.cpp"), std::string::npos) << all;
}

TEST(Nsscelld, TheSsoCellParserItSharesWithPamCellWritesNoTrace)
{
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    // every line of the file reaches the parser, the cell list included
    host.cell().sso_cell("# cells\ndefaultcell = /.../test.cell\naltcells /.../a.cell, /.../b.cell\n");
    // The capture must be in place before the daemon starts, so that whatever it sends to syslog
    // arrives here.
    pamtest::SyslogCapture syslog(host.cell().dir() + "/syslog");
    ASSERT_TRUE(syslog.ok()) << "a private /dev/log: " << strerror(errno);
    const std::string log = host.cell().dir() + "/debug.log";
    setenv("SVC_DEBUG", ("FILE:" + log).c_str(), 1);
    // The levels are set high so that a missing trace line can't be put down to filtering.
    setenv("SVC_NSS_DBG", "nss:general.9,passwd.9", 1);
    ASSERT_TRUE(host.start({"-s"}));
    unsetenv("SVC_DEBUG");
    unsetenv("SVC_NSS_DBG");
    ASSERT_EQ(ask(make(DB_PASSWD, OP_GETBYNAME, "alice")).h.status, NSS_OK);
    host.stop();
    // The daemon is stopped first, then the capture. Its syslog lines and its debug log are
    // searched together, as a trace could have gone to either.
    std::vector<std::string> lines = syslog.stop();
    std::ifstream f(log);
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    std::string all;
    for (auto &l : lines)
        all += l + "\n";
    // Without proof that the parser ran, finding no trace of it would show nothing.
    EXPECT_NE(all.find("Default cell is /.../test.cell"), std::string::npos) << "the parser ran\n" << all;
    for (const char *fn : {"parse_cell_list", "free_cell_list", "parse_sso_text", "parse_line", "read_sso_file"}) {
        // A trace would mark a function's name with ">" or "<", so both forms are looked for with
        // each parser function.
        EXPECT_EQ(all.find(std::string(">") + fn), std::string::npos) << all;
        EXPECT_EQ(all.find(std::string("<") + fn), std::string::npos) << all;
    }
}
