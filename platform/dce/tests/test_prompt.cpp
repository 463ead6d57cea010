// The no-echo reader under a pseudo-terminal and without one, and yes/no replies.
#include <dce/dce_prompt.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <clocale>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A child on a fresh pseudo-terminal; the test holds the master and its own
// handle on the slave to see the terminal's settings whatever the child does.
class PtyChild {
  public:
    // The body runs in the child with the pseudo-terminal as its standard input and output. The
    // string it returns comes back over a separate pipe, so it does not mix with what the terminal
    // shows.
    template <class Body>
    explicit PtyChild(Body body)
    {
        int report[2];
        if (pipe(report) != 0)
            return;
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            close(report[0]);
            std::string out = body();
            if (write(report[1], out.data(), out.size()) < 0)
                _exit(3);
            _exit(0);
        }
        // The parent's copy of the write end has to go, or report() would wait for more data after
        // the child has exited.
        close(report[1]);
        report_ = report[0];
        // O_NOCTTY keeps the slave from becoming the test's own controlling terminal. The handle
        // stays open so that echo_on() still works after the child has gone.
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~PtyChild()
    {
        // wait_status() sets pid_ to -1 once it has reaped the child, so this kills and reaps just
        // a child nobody has waited for.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
        close(report_);
    }
    bool started() const { return pid_ > 0 && master_ >= 0 && slave_ >= 0; }

    // Everything the terminal shows until text appears (or the child ends).
    std::string read_until(const std::string &text, int wait_ms = 30000)
    {
        std::string seen;
        while (seen.find(text) == std::string::npos) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0)
                break;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
        // Output is kept across calls, because text taken here can no longer be read from the
        // master when shown() wants all of it.
        shown_ += seen;
        return seen;
    }
    void type(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }
    bool echo_on() const
    {
        struct termios t;
        return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO);
    }
    // The child's report, read to its end; then its exit.
    std::string report()
    {
        std::string out;
        char buf[256];
        ssize_t n;
        // The read gives 0 once the child has closed its end by exiting, so this also waits for
        // the body to finish.
        while ((n = read(report_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    int wait_status()
    {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }
    // everything the terminal showed, once the child has ended
    std::string shown()
    {
        // The searched text is not expected and the wait is zero, so this drains what is already
        // pending and stops at the first poll that finds nothing.
        read_until("\x01never\x01", 0);
        return shown_;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1, report_ = -1;
    std::string shown_;
};

// Runs in the child and packs one call into a line such as "0|abcd|echo;": return code, reply, and
// whether the terminal echoes again after the call.
std::string read_reply(int size)
{
    char reply[64];
    // The filling makes an empty reply in the report mean something: the reader itself must have
    // written the terminator.
    std::memset(reply, 'x', sizeof reply);
    int rc = _dce_TsOdHqnVWp("Password: ", 0, reply, size);
    struct termios t;
    bool echo = tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO);
    return std::to_string(rc) + "|" + reply + "|" + (echo ? "echo" : "quiet") + ";";
}

TEST(NoEchoReader, EchoIsOffOnlyWhileReading)
{
    PtyChild child([] { return read_reply(64); });
    ASSERT_TRUE(child.started());
    // Waiting for the prompt puts the child inside the reader before the settings are looked at or
    // keys are sent; earlier, echo could still be on.
    child.read_until("Password: ");
    EXPECT_FALSE(child.echo_on());
    child.type("s3cret word\n");
    EXPECT_EQ(child.report(), "0|s3cret word|echo;");
    EXPECT_EQ(child.wait_status(), 0);
    EXPECT_TRUE(child.echo_on());
    EXPECT_EQ(child.shown().find("s3cret"), std::string::npos);
}

// Size 5 leaves room for four characters and the terminator, so "abcdefghij" comes back as "abcd".
// The second read must give "next" and not the left-over "efghij".
TEST(NoEchoReader, LongReplyIsCutAndItsRestDropped)
{
    PtyChild child([] {
        std::string first = read_reply(5);
        return first + read_reply(64);
    });
    ASSERT_TRUE(child.started());
    child.read_until("Password: ");
    child.type("abcdefghij\n");
    child.read_until("Password: ");
    child.type("next\n");
    EXPECT_EQ(child.report(), "0|abcd|echo;0|next|echo;");
    EXPECT_EQ(child.wait_status(), 0);
}

TEST(NoEchoReader, InterruptRestoresEchoAndEndsTheProcess)
{
    PtyChild child([] { return read_reply(64); });
    ASSERT_TRUE(child.started());
    child.read_until("Password: ");
    EXPECT_FALSE(child.echo_on());
    child.type("half");
    child.type("\x03"); // the terminal's interrupt key
    // The report is empty because the signal ends the child before its body returns a string.
    EXPECT_EQ(child.report(), "");
    int st = child.wait_status();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGINT);
    EXPECT_TRUE(child.echo_on());
}

// Changed by the handler in the child's own memory, which is why the child puts the count into its
// report.
volatile sig_atomic_t g_interrupts = 0;
extern "C" void count_interrupt(int) { g_interrupts = g_interrupts + 1; }

// With a handler installed the process survives: the handler runs once, the reader returns EINTR
// with an empty reply and echo restored, and a second call reads normally.
TEST(NoEchoReader, InterruptReachesTheProgramsOwnHandler)
{
    PtyChild child([] {
        signal(SIGINT, count_interrupt);
        std::string r = read_reply(64);
        r += std::to_string(g_interrupts) + ";";
        return r + read_reply(64);
    });
    ASSERT_TRUE(child.started());
    child.read_until("Password: ");
    child.type("\x03");
    child.read_until("Password: "); // the program asks again
    EXPECT_FALSE(child.echo_on());
    child.type("again\n");
    EXPECT_EQ(child.report(), std::to_string(EINTR) + "||echo;1;0|again|echo;");
    EXPECT_EQ(child.wait_status(), 0);
}

// Standard input swapped for a pipe for one test.
class PipedStdin {
  public:
    // The whole input is written before anything reads it, so it has to fit into the pipe's
    // buffer.
    explicit PipedStdin(const std::string &input)
    {
        int p[2];
        if (pipe(p) != 0)
            return;
        if (write(p[1], input.data(), input.size()) < 0)
            return;
        // With the write end closed, the reader meets end of input after the last byte instead of
        // blocking.
        close(p[1]);
        saved_ = dup(0);
        dup2(p[0], 0);
        close(p[0]);
    }
    ~PipedStdin()
    {
        dup2(saved_, 0);
        close(saved_);
    }

  private:
    int saved_ = -1;
};

// Eight bytes hold seven characters, so "first line" is cut to "first l" and the next call starts
// at "second". A last line without a newline still counts; only the call after it reports ENODATA,
// with the reply emptied.
TEST(NoEchoReader, WorksWithoutATerminal)
{
    PipedStdin in("first line\nsecond\nlast without end");
    char reply[8];
    EXPECT_EQ(_dce_TsOdHqnVWp(nullptr, 0, reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "first l");
    EXPECT_EQ(_dce_TsOdHqnVWp(nullptr, 0, reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "second");
    EXPECT_EQ(_dce_TsOdHqnVWp(nullptr, 0, reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "last wi");
    EXPECT_EQ(_dce_TsOdHqnVWp(nullptr, 0, reply, sizeof reply), ENODATA);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(_dce_TsOdHqnVWp(nullptr, 0, reply, 0), EINVAL);
    EXPECT_EQ(_dce_TsOdHqnVWp(nullptr, 0, nullptr, 8), EINVAL);
    char one[1] = {'x'};
    // This second swap sits inside the first one. Destructors run in reverse order, so the first
    // pipe comes back and then the real standard input.
    PipedStdin more("ignored\n");
    EXPECT_EQ(_dce_TsOdHqnVWp(nullptr, 0, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
}

// The first character decides, so "No thanks" is a no, while a leading space is not skipped and
// makes " y" neither yes nor no.
TEST(Rpmatch, RepliesOfTheCLocale)
{
    std::setlocale(LC_MESSAGES, "C");
    struct {
        const char *reply;
        int want;
    } cases[] = {{"y", 1}, {"Yes", 1}, {"n", 0}, {"No thanks", 0}, {"maybe", -1}, {"", -1}, {" y", -1}};
    for (auto &c : cases)
        EXPECT_EQ(dce_rpmatch(c.reply), c.want) << c.reply;
    EXPECT_EQ(dce_rpmatch(nullptr), -1);
}

} // namespace
