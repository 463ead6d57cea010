// The stand-in host commands, run as the configuration runs them: through the shell,
// inside a sandbox with its own installation and fixed host paths.
#include <sandbox/sandbox_test.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Drives the host commands through a shell and checks exit status, output and the files they
// leave. Outside the sandbox a test body only starts itself again inside and returns, so its
// commands do not touch the real host. Within a test the order matters: later checks build on the
// login, registry version or database files that earlier commands left.
const std::string here = std::string(DCEHOST_TEST_DIR) + "/tests";

struct Result {
    int status;
    std::string out; // standard output and error
};

// Runs a shell command with the stand-in commands first on PATH.
Result sh(const std::string &command)
{
    std::string path = std::string(DCEHOST_SOURCE_DIR) + "/platform/bin:" + DCEHOST_BINARY_DIR + "/bin:/usr/bin:/bin";
    // The parentheses make the outer redirection cover a whole pipeline, while a redirection
    // inside the command still takes effect first. The text goes in unescaped, so callers do their
    // own shell quoting.
    std::string full = "PATH='" + path + "'; export PATH; ( " + command + " ) 2>&1";
    Result r{-1, ""};
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Output is drained to the end before pclose waits, otherwise a command that fills the pipe
    // could not finish.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    // A shell ended by a signal gives -1, as does a failed popen, so neither can pass for an exit
    // status a test expects.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string dcelocal()
{
    const char *d = std::getenv("DCELOCAL");
    return d ? d : "";
}

std::string content(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostCommands, PackageQueryAndHostAddress)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    ASSERT_EQ(sh("cp '" + here + "/pkginfo.dat' \"$DCELOCAL/etc/pkginfo.dat\"").status, 0);
    Result r = sh("pkginfo -l QDCEsecs");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line, fifth, ninth;
    // Lines count from 1. If the output is too short, fifth or ninth stays empty and its
    // comparison fails.
    for (int n = 1; std::getline(lines, line); ++n) {
        if (n == 5)
            fifth = line;
        if (n == 9)
            ninth = line;
    }
    EXPECT_EQ(fifth, "   VERSION:  3.2.0.4");
    EXPECT_EQ(ninth, "  INSTDATE:  Dec 17 2026 06:00");
    // 22 is the length of the expected first line: 3 spaces, 8 for the label, 2 spaces, 8 for the
    // name and the newline.
    EXPECT_EQ(r.out.substr(0, 22), "   PKGINST:  QDCEsecs\n");

    // an absent package: nothing on standard output, and no PKGINST line
    r = sh("LC_ALL=C pkginfo -l QDCEpriv 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // sh merges both streams. The run above showed standard output to be empty, so this text comes
    // from standard error.
    r = sh("pkginfo -l QDCEpriv");
    EXPECT_EQ(r.out, "ERROR: information for \"QDCEpriv\" was not found\n");
    r = sh("pkginfo -l VANTORldapc | grep VERSION");
    EXPECT_EQ(r.out, "   VERSION:  5.2 REV=2026.12.01\n");
    EXPECT_EQ(sh("pkginfo QDCEsecs").status, 2);

    EXPECT_EQ(sh("printhostip").out, "127.0.0.1\n");
    EXPECT_EQ(sh("printhostip now").status, 2);
}

TEST(HostCommands, CellLoginAdministersTheRegistry)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    std::ofstream(dcelocal() + "/dce_cf.db") << "cellname /.../host.cell\n";
    ASSERT_EQ(sh("dcecell create '" + here + "/admin.cell'").status, 0);
    // Braces without a comma or a range reach dcecp unchanged, and it strips them itself.
    const std::string modify = "dcecp -c registry modify -version {secd.dce.1.1}";

    Result r = sh(modify);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: No currently established network identity"), std::string::npos) << r.out;
    EXPECT_EQ(sh("echo wrong | celllogon -s cell_admin").status, 1);
    EXPECT_EQ(sh("celllogon cell_admin Admin-Pw1 </dev/null").status, 2); // never on the command line
    // Still 1 after the two failed logins, which shows that neither of them saved a session.
    EXPECT_EQ(sh("celllogoff").status, 1);

    r = sh("printf 'Admin-Pw1\\n' | celllogon -s cell_admin");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    struct stat st;
    // The suffix is the real user id, so the test expects to run as user 0 inside the sandbox.
    std::string session = dcelocal() + "/var/security/creds/celllogon.0";
    ASSERT_EQ(stat(session.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(content(session).find("Admin-Pw1"), std::string::npos);

    // Nothing has raised the version yet, so dcecp falls back to the oldest one it knows.
    EXPECT_EQ(sh("dcecp -c registry show -attributes").out, "{version secd.dce.1.0.2}\n");
    r = sh(modify);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(sh("dcecp -c registry show -attributes").out, "{version secd.dce.1.1}\n");
    // An unlisted version ranks -1 and is refused as unknown. The next line asks for rank 0 while
    // the current rank is 1, and is refused as a lowering.
    EXPECT_EQ(sh("dcecp -c registry modify -version {secd.dce.9}").status, 1);
    EXPECT_EQ(sh("dcecp -c registry modify -version secd.dce.1.0.2").status, 1); // never lowered
    EXPECT_EQ(sh("dcecp -c account show alice").status, 1);

    EXPECT_EQ(sh("celllogoff").status, 0);
    EXPECT_NE(stat(session.c_str(), &st), 0);
    // The registry is already at this version, and asking for the same one again is accepted with
    // a login, so the failure comes from the missing login alone.
    EXPECT_EQ(sh(modify).status, 1);
}

TEST(HostCommands, InittabRecordIsRemoved)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/etc/inittab=" + here + "/inittab"});
        return;
    }
    struct stat before;
    ASSERT_EQ(stat("/etc/inittab", &before), 0);
    // as the configuration writes it: the identifier in double quotes, quoted for the shell
    EXPECT_EQ(sh("initdel '\"dce\"' > /dev/null 2>&1").status, 0);
    EXPECT_EQ(content("/etc/inittab"),
              "ap::sysinit:/sbin/autopush -f /etc/iu.ap\nsc:234:respawn:/usr/lib/saf/sac -t 300\n");
    struct stat after;
    ASSERT_EQ(stat("/etc/inittab", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    Result r = sh("initdel dce");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no record"), std::string::npos);
    EXPECT_EQ(sh("initdel").status, 2);
}

TEST(HostCommands, DcedInitialisesItsDataAndDceunixdRuns)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    Result r = sh("\"$DCELOCAL/bin/dced\" -i");
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat st;
    for (const char *db : {"Acl.db", "Ep.db", "Srvrconf.db", "Hostdata.db"})
        EXPECT_EQ(stat((dcelocal() + "/var/dced/" + db).c_str(), &st), 0) << db;
    // The first run left its databases behind, and initialising over them must be refused.
    r = sh("\"$DCELOCAL/bin/dced\" -i");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("already initialised"), std::string::npos) << r.out;

    // dceunixd runs under its name with its options, and stops on SIGTERM
    std::string program = dcelocal() + "/bin/dceunixd";
    // Started by fork and exec instead of through sh, so pid is the daemon itself and both the
    // signal and the wait reach it.
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), "dceunixd", "-n", "1", "-l", "2", static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit keeps the child from running the test program's exit
        // handlers.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // it has blocked its stop signals once it is ready to withdraw cleanly
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    bool ready = false;
    // Up to 3000 rounds of 10 ms, about 30 seconds. A SIGTERM sent before the daemon is ready
    // could kill it outright and fail the exit check below.
    for (int i = 0; i < 3000 && !ready; ++i) {
        std::istringstream lines(content(status_file));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("SigBlk:", 0) == 0)
                ready = std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1));
        if (!ready)
            usleep(10000);
    }
    ASSERT_TRUE(ready);
    EXPECT_NE(sh("ps -e -o args").out.find("dceunixd -n 1 -l 2"), std::string::npos);
    kill(pid, SIGTERM);
    int wst = 0;
    ASSERT_EQ(waitpid(pid, &wst, 0), pid);
    // WIFEXITED tells a clean stop from death by the signal, which would leave no exit status to
    // compare.
    EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << wst;
}

} // namespace
