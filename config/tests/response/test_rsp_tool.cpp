// The rspfile tool as a user runs it: a response file with includes, comments,
// lists and repeated host sections written back as golden text, the schema's
// documentation, and bad input that must end, quickly, with a message.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "rsp_test_support.h"

namespace {

using rsptest::RspTest;

const std::string kData = std::string(DCEHOST_TEST_DIR) + "/tests/response/rsp/";

class RspToolTest : public RspTest {
  protected:
    struct Run {
        // Stays -1 after a hang. A tool ended by a signal gives 128 plus the signal number, so
        // neither can pass for an exit code of 0 or 1.
        int exitCode = -1;
        std::string output; // standard output and error
    };

    // Runs rspfile in the test directory; a run that takes longer than 20 s is
    // killed and counts as a hang.
    Run rspfile(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        std::string tool = std::string(DCEHOST_BINARY_DIR) + "/bin/rspfile";
        std::string outFile = path("tool.out");
        pid_t pid = fork();
        if (pid == 0) {
            // Output goes to a file and not a pipe, so a talkative tool cannot block on a full
            // pipe while the parent is only polling for its end.
            int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit ends the child without running the exit handlers and stream flushes inherited
            // from the test program. 126 means the setup failed, and 127 below means that execv
            // did.
            if (fd < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            dup2(fd, 1);
            dup2(fd, 2);
            // Directs the tool's log into the test directory, where logged() counts its messages.
            setenv("DCE_CFG_LOGPATH", dir.c_str(), 1);
            setenv("DCELOCAL", dir.c_str(), 1);
            // Applied after the defaults, so a case can override them. putenv keeps the pointer
            // itself, which holds here because env outlives the execv call.
            for (const std::string &e : env)
                putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv{const_cast<char *>(tool.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            // execv needs a null pointer to end the argument list.
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
        Run run;
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // With WNOHANG, waitpid returns 0 while the child still runs, which lets the loop check
        // the deadline every 5 ms.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // Collects the killed child so that no zombie remains.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "rspfile hung";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.output = slurp(outFile);
        return run;
    }

    void copyData(const std::string &name) { put(name, slurp(kData + name)); }
};

TEST_F(RspToolTest, WritesBackTheGoldenFile)
{
    copyData("site.rsp");
    copyData("common.rsp");
    // Relative names work because the child changes into the test directory first.
    Run run = rspfile({"site.rsp", "out.rsp"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(slurp(path("out.rsp")), slurp(kData + "site.out.rsp"));
    // The log grows with each run, so these counts are taken before the second run below.
    EXPECT_EQ(logged("Including file, common.rsp..."), 2) << "read, then written back";
    EXPECT_EQ(logged("An unexpected keyword, pw_sync_svr, was encountered in the components"), 2);

    // what was written reads back and writes back unchanged
    put("again.rsp", slurp(path("out.rsp")));
    run = rspfile({"again.rsp", "again.out.rsp"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(slurp(path("again.out.rsp")), slurp(kData + "site.out.rsp"));
}

TEST_F(RspToolTest, DocumentsTheWholeSchema)
{
    Run run = rspfile({"--docs", "docs.rsp"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(slurp(path("docs.rsp")), slurp(kData + "schema.docs"));
    // An output path in a directory that does not exist must give exit code 1.
    run = rspfile({"--docs", dir + "/no/such/dir/docs.rsp"});
    EXPECT_EQ(run.exitCode, 1);
}

// The included common.rsp keeps its plain line ends, so one run reads both kinds. The result must
// equal the same golden text, with no carriage return carried into a value.
TEST_F(RspToolTest, CrLfLineEndsReadAsLineEnds)
{
    std::string lf = slurp(kData + "site.rsp");
    std::string crlf;
    for (char c : lf) {
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    put("site.rsp", crlf);
    copyData("common.rsp");
    Run run = rspfile({"site.rsp", "out.rsp"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(slurp(path("out.rsp")), slurp(kData + "site.out.rsp"));
}

TEST_F(RspToolTest, BadInputEndsWithAMessage)
{
    // Opening a FIFO for reading normally waits for a writer, and there is none here; a tool that
    // waited would run into the 20 s limit.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    mkdir(path("dir").c_str(), 0700);
    // The length is given because a plain C string would end at the NUL: 16 bytes up to the first
    // line end plus 16 for the second line make 32.
    put("nul.rsp", std::string("cell_name = a\0b\nmax_unix_id = 5\n", 32));
    // Twice the line limit fails while reading. The million-byte value below gets past the reader
    // and is refused for its keyword instead, so the two cases reach different checks.
    put("huge.rsp", "cell_name = " + std::string(2 * kRspMaxLineBytes, 'x') + "\n");
    put("mb.rsp", "cell_name = " + std::string(1000000, 'x') + "\n");
    // The first value is valid UTF-8; in the second, 0x28 cannot follow 0xc3. The case sets LC_ALL
    // so that the tool runs in a UTF-8 locale.
    put("utf8.rsp", "cell_name = caf\xc3\xa9\ncell_administrator = \xc3\x28\n");
    // Well-formed input, so that in the last two cases the failure comes from the output side.
    put("ok.rsp", "cell_name = c\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::vector<std::string> env;
    } cases[] = {
        {{"dir", "out"}, "attempting to open the file, dir."},
        {{"fifo", "out"}, "attempting to open the file, fifo."},
        {{"/dev/zero", "out"}, "attempting to open the file, /dev/zero."},
        {{"nul.rsp", "out"}, "attempting to read the file, nul.rsp."},
        {{"huge.rsp", "out"}, "attempting to read the file, huge.rsp."},
        {{"mb.rsp", "out"}, "for the keyword, cell_name, is too long."},
        {{"utf8.rsp", "out"}, "parsing the following line in the file, utf8.rsp:", {"LC_ALL=C.UTF-8"}},
        {{"ok.rsp", "/dev/full"}, "the file /dev/full."},
        {{"ok.rsp", "dir"}, "attempting to open the file, dir."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Messages pile up in one log across the cases, and the one about "dir" is expected in
        // both the first and the last, so only the increase is compared.
        int before = logged(c.message);
        Run run = rspfile(c.args, c.env);
        EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 2000);
        EXPECT_EQ(logged(c.message), before + 1) << c.message;
    }
}

} // namespace
