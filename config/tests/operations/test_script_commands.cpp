// The commands of the configuration scripts: the run's frame and its lock, the file
// commands (with the operands that must never be erased), the queries and the prompts.
#include "cellconf/daemon_control.h"
#include "cellconf/host_resolver.h"
#include "cellconf/records.h"
#include "cellconf/script_commands.h"
#include "foundation_fixture.h"

#include <dce/dce_prompt.h>

#include <csignal>
#include <map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The tests call the script commands directly, as a configuration script would between init_dcedcf
// and term_dcedcf, and look at the return code, the reported message and what is left on disk.
// init_dcedcf takes the lock file and moves the process to var/config, so the fixture creates that
// directory and remembers where it started. Tests about the lock, the tool's output or a terminal
// run the command in a child process, which keeps run state and exit codes apart. Most file tests
// check what must survive as well as what must go.
class ScriptCommands : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        cwd_ = here;
        mkdir(Path("var").c_str(), 0755);
        mkdir(Path("var/config").c_str(), 0755);
        // The test of a nested run sets both variables in this process. Left over, they would let
        // later runs go on without the lock.
        unsetenv("DCF_PROCESSING_PRE_POST");
        unsetenv("DCF_SEM_CHECK_NOT_REQ");
    }
    void TearDown() override
    {
        // The run is ended for every test, also one that never began it. The old directory comes
        // back before the base class finishes, since init_dcedcf or the test may have moved
        // elsewhere.
        term_dcedcf();
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
        FoundationTest::TearDown();
    }

    // The strings are taken by value because argv points into their own writable buffers, which
    // must live until cfg_rm returns. The count covers the command name, and no null pointer
    // closes the list.
    int Rm(std::vector<std::string> args)
    {
        std::vector<char *> argv{const_cast<char *>("cfg_rm")};
        for (std::string &a : args)
            argv.push_back(a.data());
        return cfg_rm(static_cast<int>(argv.size()), argv.data());
    }
    // Uses lstat so that a link counts as itself. With stat, a link would be judged by its target
    // and a dangling one would seem erased.
    bool Exists(const std::string &rel)
    {
        struct stat st;
        return lstat(Path(rel).c_str(), &st) == 0;
    }
    void Touch(const std::string &rel) { Write(rel, "x"); }

    std::string cwd_;
};

// Runs init_dcedcf(program) in a child that reports its result through `out`, then holds
// the run until `go` is readable, then ends it with term_dcedcf.
pid_t RunHolding(const char *program, int out, int go)
{
    // Text still buffered in stdio would be copied by fork and could be written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        char rc = static_cast<char>(init_dcedcf(program));
        if (write(out, &rc, 1) != 1)
            _exit(2);
        char c;
        // Blocks until the parent writes its byte, and the lock stays held all that time.
        if (read(go, &c, 1) < 0)
            _exit(2);
        term_dcedcf();
        // _exit keeps the child from going on into the test framework or running the parent's exit
        // handlers.
        _exit(0);
    }
    return pid;
}

TEST_F(ScriptCommands, OneRunHoldsTheLockAndTheNextGetsInAfterItsEnd)
{
    int results[2], go[2];
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t first = RunHolding("firstcfg", results[1], go[0]);
    char rc = -1;
    // Waiting for this byte fixes the order: the first run has the lock before the second one
    // tries.
    ASSERT_EQ(read(results[0], &rc, 1), 1);
    EXPECT_EQ(rc, 0);

    // a second run while the first holds it: 18, message 18 with its own name
    EXPECT_EQ(InChild([] { return init_dcedcf("secondcfg"); }), 18);
    EXPECT_TRUE(Reported(18, "secondcfg"));
    EXPECT_EQ(InChild([] { return cfg_check_semaphore(); }), 1);
    // its failure left the first run's lock alone
    EXPECT_EQ(Read(Path("var/cellconf/cellconf.sem")), std::to_string(first));

    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    // The first run removes its lock before it exits, so the file can be checked only after this
    // wait.
    waitpid(first, &status, 0);
    EXPECT_FALSE(Exists("var/cellconf/cellconf.sem"));
    EXPECT_EQ(InChild([] { return cfg_check_semaphore(); }), 0);
    EXPECT_EQ(InChild([] { return init_dcedcf("secondcfg") + term_dcedcf(); }), 0);
    EXPECT_FALSE(Exists("var/cellconf/cellconf.sem"));
    for (int fd : {results[0], results[1], go[0], go[1]})
        close(fd);
}

TEST_F(ScriptCommands, ARunStartedByALockedRunGoesOnWithoutTheLock)
{
    mkdir(Path("var/cellconf").c_str(), 0700);
    // The parent's id is used because that process is alive and is not the one asking, so the lock
    // cannot pass for a leftover.
    Write("var/cellconf/cellconf.sem", std::to_string(getppid())); // a live process holds it
    setenv("DCF_PROCESSING_PRE_POST", "1", 1);
    setenv("DCF_SEM_CHECK_NOT_REQ", "1", 1);
    EXPECT_EQ(InChild([] { return init_dcedcf("nested") + term_dcedcf(); }), 0);
    // The nested run's term_dcedcf must leave a lock that it did not take.
    EXPECT_EQ(Read(Path("var/cellconf/cellconf.sem")), std::to_string(getppid()));
}

TEST_F(ScriptCommands, InitMovesToTheConfigurationDirectory)
{
    ASSERT_EQ(init_dcedcf("cfgtest"), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), Path("var/config"));
    Touch("var/config/a.tmp");
    Touch("var/config/keep");
    // The pattern names no directory, so a.tmp can only be found if cfg_rm looks where init_dcedcf
    // moved.
    EXPECT_EQ(Rm({"*.tmp"}), 0);
    EXPECT_FALSE(Exists("var/config/a.tmp"));
    EXPECT_TRUE(Exists("var/config/keep"));
}

// A pattern without a directory part erases in the current directory: a script that
// moved on from the work directory erases where it is, and its configuration stays.
TEST_F(ScriptCommands, APatternErasesWhereTheScriptHasGone)
{
    ASSERT_EQ(init_dcedcf("cfgtest"), 0);
    ASSERT_EQ(mkdir(Path("scratch").c_str(), 0755), 0);
    for (const char *f : {"var/config/cfg.dat", "var/config/old.tmp", "scratch/a.tmp", "scratch/b"})
        Touch(f);
    ASSERT_EQ(chdir(Path("scratch").c_str()), 0);
    struct Step {
        const char *operand;
        std::vector<const char *> gone, kept;
    };
    // The steps build on each other: "*.tmp" leaves scratch/b, which "*" then takes. old.tmp in
    // var/config matches both patterns, so a search in the wrong directory would show.
    const std::vector<Step> steps = {
        {"*.tmp", {"scratch/a.tmp"}, {"scratch/b", "var/config/old.tmp", "var/config/cfg.dat"}},
        {"*", {"scratch/b"}, {"var/config/old.tmp", "var/config/cfg.dat"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.operand);
        EXPECT_EQ(Rm({s.operand}), 0);
        for (const char *f : s.gone)
            EXPECT_FALSE(Exists(f)) << f;
        for (const char *f : s.kept)
            EXPECT_TRUE(Exists(f)) << f;
    }
    EXPECT_TRUE(Exists("scratch"));
}

TEST_F(ScriptCommands, WithoutTheConfigurationDirectoryAStarErasesNothingHere)
{
    // init_dcedcf cannot enter var/config: the caller's own directory must survive "*"
    ASSERT_EQ(rmdir(Path("var/config").c_str()), 0);
    mkdir(Path("home").c_str(), 0755);
    Touch("home/precious");
    ASSERT_EQ(chdir(Path("home").c_str()), 0);
    // The call gives 0 although the directory could not be entered and only reports it, so the
    // return code cannot warn the script. The protection has to come from cfg_rm, which refuses
    // bare patterns in this state, with or without -f.
    ASSERT_EQ(init_dcedcf("cfgtest"), 0);
    EXPECT_TRUE(Reported(101, "chdir", -1, ENOENT));
    EXPECT_NE(Rm({"-r", "-f", "*"}), 0);
    EXPECT_NE(Rm({"prec*"}), 0);
    EXPECT_TRUE(Exists("home/precious"));
}

TEST_F(ScriptCommands, WithoutInitAStarIsRefusedAndTheTextSaysWhy)
{
    // a fresh process that never called init_dcedcf: nothing was tried, so the refusal
    // must not say that a directory could not be entered
    mkdir(Path("home").c_str(), 0755);
    Touch("home/precious");
    // The built tool is started as its own process because earlier tests may already have called
    // init_dcedcf in this one.
    std::string tool = std::string(DCEHOST_BINARY_DIR) + "/bin/cellconf_script";
    std::string out = Path("script.out");
    int rc = InChild([&] {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || chdir(Path("home").c_str()) != 0)
            return 126;
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("DCE_CFG_LOGPATH", Path("").c_str(), 1);
        // No shell is involved, so the star reaches the command unexpanded. A failed start gives
        // 126 or 127, which also passes the nonzero check, and it is the text check below that
        // tells a refusal from that.
        execl(tool.c_str(), tool.c_str(), "rm", "-r", "-f", "*", static_cast<char *>(nullptr));
        return 127;
    });
    EXPECT_NE(rc, 0);
    std::string text = Read(out);
    EXPECT_NE(text.find("init_dcedcf was not called"), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be entered"), std::string::npos) << text;
    EXPECT_TRUE(Exists("home/precious"));
}

TEST_F(ScriptCommands, RmPatterns)
{
    // name -> erased by the pattern
    struct Case {
        const char *pattern;
        std::map<std::string, bool> erased;
        int rc;
    };
    // A star may stand at the start, at the end or at both: "log*" spares alog, "*.bak" spares
    // a.bak.1, and "*core*" needs the whole word inside, so cor stays. A star in the middle erases
    // nothing, not even ab, and still returns 0 with a message.
    const std::vector<Case> cases = {
        {"log*", {{"log.1", true}, {"log.2", true}, {"alog", false}}, 0},
        {"*.bak", {{"a.bak", true}, {"a.bak.1", false}}, 0},
        {"*core*", {{"core", true}, {"xcorey", true}, {"cor", false}}, 0},
        {"a*b", {{"ab", false}, {"axb", false}}, 0}, // not a pattern of ours: message 1600
    };
    for (const Case &c : cases) {
        mkdir(Path("d").c_str(), 0755);
        for (const auto &[name, gone] : c.erased)
            Touch("d/" + name);
        EXPECT_EQ(Rm({Path("d/") + c.pattern}), c.rc) << c.pattern;
        for (const auto &[name, gone] : c.erased)
            EXPECT_EQ(Exists("d/" + name), !gone) << c.pattern << " " << name;
        // The shell clears the directory so that the next case starts empty, without relying on
        // the command under test.
        std::system(("rm -rf '" + Path("d") + "'").c_str());
    }
    EXPECT_TRUE(Reported(1600, "a*b", "cfg_rm"));
}

TEST_F(ScriptCommands, RmFilesAndDirectories)
{
    mkdir(Path("tree").c_str(), 0755);
    mkdir(Path("tree/sub").c_str(), 0755);
    Touch("tree/sub/f");
    // Only a directory with content needs -r. The refusal must come before anything is erased,
    // hence the look at the file inside; the empty directory below goes without the option.
    EXPECT_EQ(Rm({Path("tree")}), 1605);
    EXPECT_TRUE(Reported(1605, "cfg_rm", Path("tree").c_str(), "-r"));
    EXPECT_TRUE(Exists("tree/sub/f"));
    EXPECT_EQ(Rm({"-r", Path("tree")}), 0);
    EXPECT_FALSE(Exists("tree"));

    mkdir(Path("empty").c_str(), 0755);
    EXPECT_EQ(Rm({Path("empty")}), 0);
    EXPECT_FALSE(Exists("empty"));

    ClearReports();
    // A missing file is no failure, only a message, whereas an empty operand or none at all gives
    // 3.
    EXPECT_EQ(Rm({"-v", Path("missing")}), 0);
    EXPECT_TRUE(Reported(3, Path("missing").c_str()));
    EXPECT_EQ(Rm({""}), 3);
    EXPECT_EQ(Rm({}), 3);
}

TEST_F(ScriptCommands, RmNeverErasesTheRootOrThroughALink)
{
    EXPECT_EQ(Rm({"-r", "-f", "/"}), 3);
    EXPECT_EQ(Rm({"-r", "/*"}), 3);
    // The first .. undoes etc and the others climb. At the root a further .. stays there, so
    // surplus ones do no harm, and the refusal must rest on where the path leads and not on how it
    // is spelled.
    EXPECT_EQ(Rm({"-r", Path("etc/../../../../../../..")}), 3);
    // a link to a directory goes, the directory and its content stay
    mkdir(Path("target").c_str(), 0755);
    Touch("target/kept");
    ASSERT_EQ(symlink(Path("target").c_str(), Path("alias").c_str()), 0);
    // Even -r and -f act on the link itself. Following it would empty target.
    EXPECT_EQ(Rm({"-r", "-f", Path("alias")}), 0);
    EXPECT_FALSE(Exists("alias"));
    EXPECT_TRUE(Exists("target/kept"));
    // a link inside a directory erased with -r is not followed either
    mkdir(Path("tree").c_str(), 0755);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("tree/into").c_str()), 0);
    EXPECT_EQ(Rm({"-r", Path("tree")}), 0);
    EXPECT_FALSE(Exists("tree"));
    EXPECT_TRUE(Exists("target/kept"));
}

TEST_F(ScriptCommands, RmdirRefusesRecursion)
{
    mkdir(Path("d").c_str(), 0755);
    std::string d = Path("d");
    char *argv[] = {const_cast<char *>("cfg_rmdir"), const_cast<char *>("-r"), d.data(), nullptr};
    // The directory is empty and could have been removed, as the plain call below does, so its
    // survival shows that the option is refused before any work.
    EXPECT_EQ(cfg_rmdir(3, argv), 1601);
    EXPECT_TRUE(Reported(1601, "-r", "cfg_rmdir"));
    EXPECT_TRUE(Exists("d"));
    char *plain[] = {const_cast<char *>("cfg_rmdir"), d.data(), nullptr};
    EXPECT_EQ(cfg_rmdir(2, plain), 0);
    EXPECT_FALSE(Exists("d"));
}

TEST_F(ScriptCommands, ChmodRenameCopy)
{
    Write("f", "data", 0644);
    // 01000 lies outside the permitted 0777, so the call is refused as a whole and the file keeps
    // 0644. Modes appear in messages as octal digits.
    EXPECT_EQ(cfg_chmod(Path("f").c_str(), 01000, 1), 1603);
    EXPECT_TRUE(Reported(1603, "1000", Path("f").c_str(), "777"));
    struct stat st;
    ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(cfg_chmod(Path("f").c_str(), 0640, 1), 0);
    ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The failure is reported even though the last argument is 0.
    EXPECT_EQ(cfg_chmod(Path("none").c_str(), 0640, 0), 3);
    EXPECT_TRUE(Reported(77, "640", Path("none").c_str()));

    mkdir(Path("into").c_str(), 0755);
    // A directory as the target receives the file under its own last name, here into/f.
    EXPECT_EQ(cfg_copy(Path("f").c_str(), Path("into").c_str(), 0), 0);
    EXPECT_EQ(Read(Path("into/f")), "data");

    EXPECT_EQ(cfg_rename(Path("none").c_str(), Path("g").c_str(), 0), 3);
    EXPECT_TRUE(Reported(106, Path("none").c_str(), Path("g").c_str()));
    // The refused rename must leave f where it was, since the next call moves it to g.
    EXPECT_EQ(cfg_rename(Path("f").c_str(), Path("into").c_str(), 0), -1); // a directory: rename(2) refuses
    EXPECT_EQ(cfg_rename(Path("f").c_str(), Path("g").c_str(), 1), 0);
    EXPECT_TRUE(Reported(105, Path("f").c_str(), Path("g").c_str()));
    EXPECT_EQ(Read(Path("g")), "data");
    EXPECT_EQ(cfg_rename("", Path("g").c_str(), 0), 3);
}

TEST_F(ScriptCommands, KillRefusesInitAndProcessGroups)
{
    // For kill(2), 0 means the caller's own process group and -1 every process it may signal, so
    // the refusal must come before any signal is sent. Otherwise the test run itself would be hit.
    for (int pid : {1, 0, -1})
        EXPECT_EQ(cfg_kill(pid, "x", 1, 0), -1) << pid;
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_EQ(cfg_kill(child, "x", 0, 0), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(ScriptCommands, DataFilesAndArgumentChecks)
{
    EXPECT_EQ(cfg_set_comp_in_cfg_dat("secd", 2, 0), 0);
    int state = -1;
    EXPECT_EQ(cfg_get_comp_from_cfg_dat("secd", &state, 0), 0);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(cfg_add_daemon_args("dced", "-b -w", 0), 0);
    char *args = nullptr;
    // The text is handed over to the caller, who releases it with FreeArgs.
    EXPECT_EQ(cfg_get_daemon_args("dced", &args, 0), 0);
    EXPECT_STREQ(args, "-b -w");
    FreeArgs(args);
    EXPECT_EQ(cfg_delete_daemon_args("dced", 0), 0);
    EXPECT_EQ(Read(Path("etc/cfgarg.dat")).find("dced"), std::string::npos);

    char *argv[] = {const_cast<char *>("cmd"), const_cast<char *>("-fr"), const_cast<char *>("-f"), nullptr};
    // Arguments are compared as whole words: -f is found as the second argument, and -r is not
    // found inside -fr. The command name at index 0 is not searched, and an empty option matches
    // nothing.
    EXPECT_EQ(CheckArgs(3, argv, "-f"), 1);
    EXPECT_EQ(CheckArgs(3, argv, "-r"), 0);
    EXPECT_EQ(CheckArgs(1, argv, "cmd"), 0);
    EXPECT_EQ(CheckArgs(3, argv, ""), 0);
    int valid = -1;
    EXPECT_EQ(CheckForWildCards("cmd", "/a/b", &valid), nullptr);
    // The result points at the last part of the path, "b*", when that holds a star; without one it
    // is null.
    EXPECT_STREQ(CheckForWildCards("cmd", "/a/b*", &valid), "b*");
    EXPECT_EQ(valid, 1);

    EXPECT_EQ(cfgmsg_invalid_operator("cfg_test", "=~"), 0);
    EXPECT_TRUE(Reported(1606, "=~", "cfg_test"));
    EXPECT_EQ(cfgmsg_parm_count_wrong("cfg_test", 2, 3), 0);
    EXPECT_TRUE(Reported(1597, "cfg_test", 2, 3));
}

TEST_F(ScriptCommands, PropagationModeFromTheRegistryState)
{
    mkdir(Path("var/security").c_str(), 0755);
    mkdir(Path("var/security/rgy_data").c_str(), 0755);
    // Writes the words in the machine's own byte order. The second word decides: {7, 2} gives 1,
    // and {2, 1} gives 0 although it holds a 2 in the first place. A file too short for a second
    // word, or none, also gives 0.
    auto state = [&](std::vector<uint32_t> words) {
        Write("var/security/rgy_data/rgy_state",
              std::string(reinterpret_cast<const char *>(words.data()), words.size() * 4));
        return cfg_isLocalRepInPropMode();
    };
    EXPECT_EQ(state({7, 2}), 1);
    EXPECT_EQ(state({2, 1}), 0);
    EXPECT_EQ(state({7}), 0);
    unlink(Path("var/security/rgy_data/rgy_state").c_str());
    EXPECT_EQ(cfg_isLocalRepInPropMode(), 0);
}

// Knows a single host, by its short name in one direction and its address in the other. For
// anything else it returns false and leaves the outputs as they were.
class Resolver : public HostResolver {
  public:
    bool AddressOf(const std::string &name, std::string *address, std::string *official) const override
    {
        if (name != "alpha")
            return false;
        *address = "192.0.2.1";
        *official = "alpha.example.com";
        return true;
    }
    bool NameOf(const std::string &address, std::string *name) const override
    {
        if (address != "192.0.2.1")
            return false;
        *name = "alpha.example.com";
        return true;
    }
    std::vector<std::string> LocalAddresses() const override { return {"192.0.2.1"}; }
};

TEST_F(ScriptCommands, HostNamesAndAddresses)
{
    Resolver net;
    SetHostResolver(&net);
    char out[256];
    EXPECT_EQ(cfg_host("192.0.2.1", out), 0);
    EXPECT_STREQ(out, "alpha.example.com");
    EXPECT_EQ(cfg_host("alpha", out), 0);
    EXPECT_STREQ(out, "192.0.2.1");
    EXPECT_NE(cfg_host("nowhere", out), 0);
    // A failed lookup empties the buffer, so the answer of the call before cannot be mistaken for
    // this one.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(cfg_host("", out), 1);
    EXPECT_EQ(cfg_defhostname(out), 0);
    EXPECT_STREQ(out, "alpha.example.com");
    // The resolver is a local object and must be unset before the test returns.
    SetHostResolver(nullptr);
}

// Runs cfg_prompt in a child on a pseudo-terminal, types `typed`, and gives back the
// result and everything the terminal showed.
int PromptOnTerminal(int echo, const std::string &typed, std::string *shown, std::string *reply)
{
    // The reply comes back through its own pipe because the terminal shows prompt, echo and other
    // output mixed, and without echo it does not show the reply at all.
    int reply_pipe[2];
    if (pipe(reply_pipe) != 0)
        return -1;
    int master = -1;
    std::fflush(nullptr);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        char buf[64];
        int rc = cfg_prompt(55, "", echo, buf, sizeof buf);
        std::fflush(stdout);
        if (write(reply_pipe[1], buf, std::strlen(buf)) < 0)
            _exit(255);
        _exit(rc & 0xff);
    }
    // With the parent's copy closed, the read loop on the pipe ends once the child has exited.
    close(reply_pipe[1]);
    // wait for the prompt, then type
    std::string out;
    char buf[256];
    // Typing before the prompt is out could reach the terminal while its echo is still on, and the
    // hidden reply would then show. The text may arrive in pieces, so it is collected until the
    // prompt is complete.
    while (out.find("principal name:") == std::string::npos) {
        struct pollfd p {
            master, POLLIN, 0
        };
        if (poll(&p, 1, 20000) <= 0)
            break; // no prompt: the child is ended below
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    // Without a prompt, or when not all could be typed, the child would wait for input forever and
    // the reads below with it.
    if (out.find("principal name:") == std::string::npos ||
        write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        kill(pid, SIGKILL);
    // Reads until the child's side of the terminal is closed. On Linux this ends in an error and
    // not in a zero count, and the condition covers both.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    for (ssize_t n; (n = read(reply_pipe[0], buf, sizeof buf)) > 0;)
        reply->append(buf, static_cast<size_t>(n));
    close(reply_pipe[0]);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    *shown = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ScriptCommands, PromptWithEchoAnswersYesOrNot)
{
    // Which words count as yes can depend on the message locale, so it is fixed first.
    setlocale(LC_MESSAGES, "C");
    struct Case {
        const char *typed;
        int rc;
    };
    // Only an affirmative answer gives 0; "maybe" is treated like "n".
    for (const Case &c : {Case{"y\n", 0}, Case{"yes\n", 0}, Case{"n\n", 1}, Case{"maybe\n", 1}}) {
        std::string shown, reply;
        EXPECT_EQ(PromptOnTerminal(1, c.typed, &shown, &reply), c.rc) << c.typed;
        EXPECT_EQ(reply + "\n", c.typed);
        EXPECT_NE(shown.find(reply), std::string::npos) << "typed text is echoed: " << shown;
    }
}

TEST_F(ScriptCommands, PromptWithoutEchoKeepsTheReplyOffTheScreen)
{
    std::string shown, reply;
    // Without echo the reply is taken as it stands and is not judged as yes or no, so the result
    // is 0.
    EXPECT_EQ(PromptOnTerminal(0, "s3cret-word\n", &shown, &reply), 0);
    EXPECT_EQ(reply, "s3cret-word");
    // The prompt must be in the captured text, or the missing reply would prove nothing.
    EXPECT_NE(shown.find("principal name:"), std::string::npos);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
}

} // namespace
