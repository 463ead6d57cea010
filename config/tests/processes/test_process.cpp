// Running commands: argument vectors, shell quoting, cfgPopen's work file, the
// process-id probe, and the system-command check, against real programs.
#include "cellconf/cfg_popen.h"
#include "cellconf/host_queries.h"
#include "cellconf/process_runner.h"
#include "cellconf/system_commands.h"
#include "foundation_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

namespace {

// Runs real programs and shell commands, and compares what they print, return or leave on disk
// with what is expected. Output sends a child's standard output to a scratch file through
// RunProgram and reads it back, while ReadAll drains the stream that a cfgPopen yields. WorkFiles
// lists the cfg_ files still on disk, which shows whether a cfgPopen has removed its own. Some
// tests change state shared by the whole process, such as the environment and the PidsAndCount
// variables, so the order of steps inside them matters.
std::string ReadAll(FILE *f)
{
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// the cfg_* work files now in DCELOCAL/tmp
std::vector<std::string> WorkFiles(const std::string &dir)
{
    std::vector<std::string> out;
    // A tmp directory that cannot be opened gives the same empty list as one without work files.
    if (DIR *d = opendir((dir + "/tmp").c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "cfg_", 4) == 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

class Process : public FoundationTest {
  protected:
    // runs argv with stdout into a file and returns what it printed
    std::string Output(const std::vector<std::string> &argv, int *rc = nullptr)
    {
        std::string path = Path("out");
        // Calls within one test share this file, so O_TRUNC keeps the tail of a longer earlier
        // output from showing up after a shorter one.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        RunOptions o;
        o.stdout_fd = fd;
        RunResult r;
        // The file can be read straight afterwards because RunProgram waits for the child unless
        // wait is turned off.
        int err = RunProgram(argv, o, &r);
        close(fd);
        // A failed start is stored as a negative errno and a finished program as its exit code, so
        // the two cannot be mistaken for each other: ENOENT gives -ENOENT, exit 3 gives 3.
        if (rc)
            *rc = err ? -err : ExitCodeOf(r);
        return Read(path);
    }
};

TEST_F(Process, ShellQuotingKeepsEveryWordLiteral)
{
    const char *words[] = {"plain",         "two words",     "it's", "$(touch pwned)",
                           "`touch pwned`", "a;touch pwned", "*",    "",
                           "new\nline",     "'''",           "\\",   "-n"};
    for (const char *w : words) {
        // The fixed '%s' format makes the word plain data to printf and adds no newline, so the
        // output must equal the word byte for byte.
        std::string out = Output({"/bin/sh", "-c", "printf '%s' " + ShellQuote(w)});
        EXPECT_EQ(out, w) << "word: " << w;
    }
    // Three of the words would create pwned if the shell acted on them. The name is relative, so
    // both the current directory and the test's directory are searched.
    EXPECT_FALSE(access("pwned", F_OK) == 0 || access(Path("pwned").c_str(), F_OK) == 0);
}

TEST_F(Process, ArgumentVectorsAndResults)
{
    int rc = 0;
    // printf repeats its format for each argument, so every vector element gets its own brackets
    // and a split or joined word would show. $HOME stays as it is because no shell lies between.
    EXPECT_EQ(Output({"printf", "[%s]", "a b", "$HOME", "c'd"}, &rc), "[a b][$HOME][c'd]");
    EXPECT_EQ(rc, 0);
    Output({"/bin/sh", "-c", "exit 3"}, &rc);
    EXPECT_EQ(rc, 3);
    // The shell kills itself and so has no exit code; the result follows the shell convention of
    // 128 plus the signal number.
    Output({"/bin/sh", "-c", "kill -TERM $$"}, &rc);
    EXPECT_EQ(rc, 128 + SIGTERM);

    RunResult r;
    EXPECT_EQ(RunProgram({"no-such-program-here"}, RunOptions{}, &r), ENOENT);
    // With no execute bit at all, exec fails with EACCES even for root, so the result does not
    // depend on who runs the tests.
    Write("notexec", "#!/bin/sh\n", 0644);
    EXPECT_EQ(RunProgram({Path("notexec")}, RunOptions{}, &r), EACCES) << "an exec failure is the caller's to see";
    EXPECT_EQ(RunProgram({}, RunOptions{}, &r), EINVAL);

    RunOptions nowait;
    // Without the wait, RunProgram returns while the child is still running and hands over its
    // pid, which the caller then has to reap.
    nowait.wait = false;
    nowait.stdout_fd = RunOptions::kDevNull;
    ASSERT_EQ(RunProgram({"sleep", "5"}, nowait, &r), 0);
    ASSERT_GT(r.pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(kill(r.pid, 0), 0) << "still running after the call returned";
    kill(r.pid, SIGKILL);
    int status;
    waitpid(r.pid, &status, 0);
}

TEST_F(Process, ExecFailureInAThreadedProcessDoesNotWaitForTheMessageLock)
{
    // another thread holds the lock that message formatting takes; the child must
    // not need it between fork and exec
    Write("notexec", "x", 0644);
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        LockMutex();
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        UnlockMutex();
    });
    // The fork must happen while the lock is taken; without this wait RunProgram could finish
    // before the holder had even started, and the test would prove nothing.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RunResult r;
    // fork copies only the calling thread, so a child that wanted the lock would wait for a holder
    // that does not exist in it, and this call would never return.
    EXPECT_EQ(RunProgram({Path("notexec")}, RunOptions{}, &r), EACCES);
    done = true;
    holder.join();
}

TEST_F(Process, CfgPopenReadsOutputBackAndCleansUp)
{
    std::string first_name;
    {
        cfgPopen a;
        FILE *out = a.run("echo out; echo err >&2");
        ASSERT_NE(out, nullptr);
        // Standard error is captured along with standard output, in the order the command wrote
        // them.
        EXPECT_EQ(ReadAll(out), "out\nerr\n");
        ASSERT_NE(a.temp_name, nullptr);
        first_name = a.temp_name;
        EXPECT_EQ(first_name.rfind(dir_ + "/tmp/cfg_", 0), 0u) << first_name;
        struct stat st;
        ASSERT_EQ(stat(a.temp_name, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        cfgPopen b;
        ASSERT_NE(b.run("exit 4"), nullptr) << "a command that runs and fails still yields its output";
        EXPECT_NE(std::string(b.temp_name), first_name);
        // a and b are both alive here, and each keeps its own file until it is destroyed at the
        // end of the scope.
        EXPECT_EQ(WorkFiles(dir_).size(), 2u);
        {
            cfgPopen c;
            c.run("echo *");
        }
        EXPECT_EQ(WorkFiles(dir_).size(), 2u) << "destroying one leaves the others' files";
        EXPECT_EQ(ReadAll(b.stream), "");
    }
    EXPECT_TRUE(WorkFiles(dir_).empty());

    cfgPopen noglob;
    Write("tmp/visible", "x");
    EXPECT_EQ(ReadAll(noglob.run("echo *")), "*\n") << "the shell runs without file-name expansion";

    // no work directory: no stream, the error kept and reported
    setenv("DCELOCAL", Path("missing").c_str(), 1);
    cfgPopen fails;
    EXPECT_EQ(fails.run("echo x"), nullptr);
    EXPECT_EQ(fails.error, ENOENT);
    ASSERT_NE(fails.error_text, nullptr);
    EXPECT_STREQ(fails.error_text, strerror(ENOENT));
    // The report names the template with its X's still in place, since no file was ever created
    // from it.
    EXPECT_TRUE(Reported(2, (Path("missing") + "/tmp/cfg_XXXXXX").c_str()));
}

// The administrator's password handed to the configuration through the environment
// stays in this process: no command or daemon it starts sees it.
TEST_F(Process, StartedProgramsNeverInheritTheAdministratorPassword)
{
    setenv("cell_admin_pw", "-dont-show-", 1);
    setenv("cell_admin_pw_note", "kept", 1); // only the exact name is private
    cfgPopen env;
    std::string seen = ReadAll(env.run("env"));
    // The search is for the value, because the name would also match cell_admin_pw_note, which is
    // meant to get through.
    EXPECT_EQ(seen.find("-dont-show-"), std::string::npos);
    EXPECT_NE(seen.find("cell_admin_pw_note=kept"), std::string::npos);
    EXPECT_NE(seen.find("DCELOCAL="), std::string::npos) << "the rest of the environment is passed on";

    int fd = open(Path("daemon.env").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunOptions o;
    o.stdout_fd = fd;
    // This covers a program started directly, without a shell, and shows that the result pointer
    // may be null when only the start error matters.
    EXPECT_EQ(RunProgram({"/usr/bin/env"}, o, nullptr), 0);
    close(fd);
    EXPECT_EQ(Read(Path("daemon.env")).find("-dont-show-"), std::string::npos);
    EXPECT_STREQ(std::getenv("cell_admin_pw"), "-dont-show-") << "this process keeps it";
    unsetenv("cell_admin_pw");
    unsetenv("cell_admin_pw_note");
}

TEST_F(Process, JobStatusTellsLiveFromDead)
{
    pid_t child = fork();
    if (child == 0) {
        pause();
        // _exit leaves without running the exit handlers and stdio flushes that the child
        // inherited from the test program.
        _exit(0);
    }
    std::string live = std::to_string(child);
    int running = -1;
    EXPECT_EQ(GetZemixJobStatus(live.c_str(), &running), 0u);
    EXPECT_EQ(running, 1);

    // a prefix of a live pid is a different process
    std::string prefix = live.substr(0, live.size() - 1);
    // For pid 12345 the prefix is 1234, which a plain text search through a process list would
    // wrongly match. The check is skipped when a process with the shorter id answers the probe.
    if (!prefix.empty() && kill(std::stoi(prefix), 0) != 0) {
        EXPECT_EQ(GetZemixJobStatus(prefix.c_str(), &running), 0u);
        EXPECT_EQ(running, 0) << prefix << " while " << live << " runs";
    }
    kill(child, SIGKILL);
    // A killed child stays in the process table until it is reaped, so it must be collected before
    // the next query.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(GetZemixJobStatus(live.c_str(), &running), 0u);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(GetZemixJobStatus("", &running), 0u);
    EXPECT_EQ(running, 0);
    // Text that is no process id is not an error: the call returns 0 and running says 0. The
    // command after the semicolon must not be run.
    EXPECT_EQ(GetZemixJobStatus("1; touch pwned", &running), 0u);
    EXPECT_EQ(running, 0);
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_TRUE(WorkFiles(dir_).empty());
}

TEST_F(Process, SystemCommandCheck)
{
    EXPECT_EQ(CheckForSystemFunction("ps"), 1u);
    EXPECT_EQ(Reports(), "");
    // no work file in the shared tmp/: a FIFO planted at the name the check once wrote
    // through neither holds it up nor is touched
    mkdir(Path("tmp").c_str(), 01777);
    // Opening a FIFO for writing normally blocks until a reader arrives, so a check that wrote
    // through this name would hang.
    ASSERT_EQ(mkfifo(Path("tmp/qrunning.log").c_str(), 0666), 0);
    EXPECT_EQ(CheckForSystemFunction("no-such-command-x"), 0u);
    EXPECT_TRUE(Reported(103, "no-such-command-x"));
    EXPECT_TRUE(Reported(15));
    EXPECT_NE(Reports().find("no-such-command-x: not found"), std::string::npos) << "the lookup's answer is in the log";
    struct stat st {};
    // lstat looks at the entry itself, so a link or regular file put in its place would be
    // noticed.
    ASSERT_EQ(lstat(Path("tmp/qrunning.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(Path("tmp/qrunning.log").c_str());
    EXPECT_EQ(CheckForSystemFunction("/bin/ps"), 0u) << "a path is no command name";

    // looked up once per process: a later PATH without them changes nothing
    PidsAndCountFirstTime = 1;
    PidsAndCountProcessFailure = 0;
    EXPECT_EQ(CheckForSystemFunctions(), 0u);
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = getenv("PATH");
    setenv("PATH", Path("empty").c_str(), 1);
    EXPECT_EQ(CheckForSystemFunctions(), 0u);
    // The flag is reset while PATH still leads nowhere, so the new lookup fails with 103, and that
    // answer is kept even after PATH is restored.
    PidsAndCountFirstTime = 1;
    EXPECT_EQ(CheckForSystemFunctions(), 103u);
    EXPECT_EQ(CheckForSystemFunctions(), 103u) << "a failure is final";
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(CheckForSystemFunctions(), 103u);
    // Clears the remembered failure so that later tests in the same process start with a new
    // lookup.
    PidsAndCountFirstTime = 1;
    PidsAndCountProcessFailure = 0;

    FILE *out = nullptr;
    cfgPopen runner;
    // An empty command is refused with 1 and leaves out null; the same runner can still run a
    // command afterwards.
    EXPECT_EQ(RunPsCommand("", &out, &runner), 1u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RunPsCommand("echo 1", &out, &runner), 0u);
    EXPECT_EQ(ReadAll(out), "1\n");
}

} // namespace
