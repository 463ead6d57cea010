// The web servers file, its marker and the stop-script edit, on a scratch installation.
#include "cellconf/migration.h"
#include "foundation_fixture.h"

#include <dce/dce_clock.h>

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests build web servers as https-<name> directories below the scratch root, list them in
// web/etc/servers, and run the migration's steps on them. Entry lines are split into five fields,
// a check leaves or erases the marker web/etc/mig.loc, and MigrateSkyhold acts only when that
// marker exists. The later tests run the edited stop script and the restart for real, with child
// processes and small shell scripts. SetUp empties DcePath before FillDcePath so that the paths
// belong to this test's installation.
class MigWeb : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        DcePath[0] = 0;
        FillDcePath();
        mkdir(Path("web").c_str(), 0755);
        mkdir(Path("web/etc").c_str(), 0755);
    }
    // Takes over a field's buffer: copies the text and frees it, with "(null)" standing for a
    // field that was not set.
    static std::string Take(char *text)
    {
        std::string s = text ? text : "(null)";
        std::free(text);
        return s;
    }
};

TEST_F(MigWeb, EntryLines)
{
    auto n = [](intptr_t v) { return reinterpret_cast<const void *>(v); };
    // The role word, secure or admin, anchors the split. All before it is the name, so "my shop"
    // may hold a blank, and words past the fifth field are ignored. "shop secure Enterprise da"
    // has 4 of 5 fields and gives message 1412 with 5 and 4. Without a role word no field is set,
    // and an empty line fails without any report.
    struct Case {
        const char *line;
        unsigned rc;
        const char *fields;  // name|role|kind|subdir|root, "-" when nothing was set
        std::string details; // what is reported after the line, empty for nothing
    } cases[] = {
        {"my shop secure Enterprise data /srv/ns extra", 0, "my shop|secure|Enterprise|data|/srv/ns", ""},
        {"adm admin FastTrack\tdata\t/srv/ns", 0, "adm|admin|FastTrack|data|/srv/ns", ""},
        {"shop secure Apache data /srv/ns", 1408, "shop|secure|Apache|data|/srv/ns",
         Msg(1413, "Enterprise", "FastTrack")},
        {"shop secure Enterprise da", 1408, "shop|secure|Enterprise|da|(null)", Msg(1412, n(5), n(4))},
        {" secure Enterprise", 1408, "|secure|Enterprise|(null)|(null)", Msg(1412, n(5), n(2))},
        {"ta /srv/ns", 1408, "-", Msg(1413, "secure", "admin")},
        {"", 1408, "-", ""},
    };
    for (const Case &c : cases) {
        char *out[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        ClearReports();
        EXPECT_EQ(CheckServerEntryFormat("servers", c.line, &out[0], &out[1], &out[2], &out[3], &out[4], 1), c.rc)
            << c.line;
        bool set = false;
        std::string fields;
        for (int i = 0; i < 5; ++i) {
            // Fields found before the fault are handed out even when the line is refused, so they
            // must be freed then too. Only when all five stay null does the case compare as "-".
            set = set || out[i];
            fields += (i ? "|" : "") + Take(out[i]);
        }
        EXPECT_EQ(set ? fields : "-", c.fields) << c.line;
        if (!c.details.empty())
            EXPECT_NE(Reports().find(Msg(1408, "servers", c.line) + c.details), std::string::npos) << Reports();
        else
            EXPECT_EQ(Reports(), "") << c.line;
    }
    EXPECT_EQ(CheckServerEntryFormat("x admin FastTrack d /r", 0), 0u);
}

TEST_F(MigWeb, WideTextsGrowAndShrink)
{
    // The buffer comes from malloc because WcsSubString gets its address and may replace it.
    // Growing takes the text from 19 to 19 + 2 * 2 = 23 characters, and shrinking leaves 23 - 2 *
    // 8 = 7. The result is 1 though two places changed: a flag, not a count.
    wchar_t *text = static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * 32));
    std::wcscpy(text, L"a quillon b quillon");
    EXPECT_EQ(WcsSubString(&text, L"quillon", L"skyhold-x"), 1);
    EXPECT_STREQ(text, L"a skyhold-x b skyhold-x");
    EXPECT_EQ(WcsSubString(&text, L"skyhold-x", L"q"), 1);
    EXPECT_STREQ(text, L"a q b q");
    EXPECT_EQ(WcsSubString(&text, L"none", L"q"), 0);
    std::free(text);
}

TEST_F(MigWeb, NothingPendingOrNoServers)
{
    ClearReports();
    EXPECT_EQ(MigrateSkyhold(), 0);
    EXPECT_TRUE(Reported(1379, "DCE Skyhold/Admin"));

    Write("web/etc/mig.loc", "x");
    Write("web/etc/servers", "# no servers here\n\n");
    ClearReports();
    // With a marker but no server entries the migration fails and leaves the marker, so it stays
    // pending. The check further down erases it in the same situation.
    EXPECT_EQ(MigrateSkyhold(), 1409);
    EXPECT_TRUE(Reported(1414, Path("web/etc/servers").c_str()));
    EXPECT_TRUE(Reported(1409));
    EXPECT_EQ(Read(Path("web/etc/mig.loc")), "x");

    // the check: nothing to migrate erases the marker
    EXPECT_EQ(ProcessSkyholdServersFile(2), 0u);
    EXPECT_FALSE(std::ifstream(Path("web/etc/mig.loc")).good());
}

TEST_F(MigWeb, TheCheckMarksServersStillOnTheOldPlugin)
{
    mkdir(Path("https-old").c_str(), 0755);
    mkdir(Path("https-old/config").c_str(), 0755);
    mkdir(Path("https-new").c_str(), 0755);
    mkdir(Path("https-new/config").c_str(), 0755);
    // Both files contain the word quillon, so only the library path on the Init line can tell the
    // old plugin from the new.
    Write("https-old/config/obj.conf", "# quillon was here\nInit shlib=\"/usr/vendpkg/dce/lib/x.so\"\n");
    Write("https-new/config/obj.conf", "# quillon was here\nInit shlib=\"/opt/dcelocal/lib/x.so\"\n");
    Write("web/etc/servers", "new secure Enterprise d " + dir_ + "\n");
    EXPECT_EQ(ProcessSkyholdServersFile(2), 1379u);
    EXPECT_FALSE(std::ifstream(Path("web/etc/mig.loc")).good());

    // One old server among migrated ones is enough to set the marker, which then holds the
    // directory of the servers file.
    Write("web/etc/servers", "new secure Enterprise d " + dir_ + "\nold secure Enterprise d " + dir_ + "\n");
    EXPECT_EQ(ProcessSkyholdServersFile(2), 0u);
    EXPECT_EQ(Read(Path("web/etc/mig.loc")), dir_ + "/web/etc");
    struct stat st;
    ASSERT_EQ(stat(Path("web/etc/mig.loc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The block lands right after the interpreter line, and the path stays one word when
// the server's name holds a blank: the script then stops the new session manager.
TEST_F(MigWeb, StopScriptGetsTheBlockAfterItsInterpreterLine)
{
    std::string server = Path("https-my shop");
    mkdir(server.c_str(), 0755);
    mkdir((server + "/logs").c_str(), 0755);
    mkdir(Path("web/etc/data").c_str(), 0755);
    mkdir(Path("web/etc/data/my shop").c_str(), 0755);
    const std::string old = "#!/bin/sh\n# halt\nexit 0\n";
    Write("https-my shop/stop", old, 0755);
    int updated = 0;
    ASSERT_EQ(UpdateSkyholdServerStopScript("my shop", server.c_str(), "data", &updated), 0u) << Reports();
    EXPECT_EQ(updated, 1);
    std::string now = Read(server + "/stop");
    // rfind from position 0 compares the start of the text only. The quotes around the path keep
    // "https-my shop" one word in the shell.
    EXPECT_EQ(now.rfind("#!/bin/sh\nPID_FILE_SESSMGRCTL='" + server + "/logs/pid.bind.skyholdsm_pid'\n", 0), 0u) << now;
    EXPECT_NE(now.find("\n# halt\nexit 0\n"), std::string::npos);
    EXPECT_EQ(Read(Path("web/etc/data/my shop/stop.prev31")), old);
    struct stat st;
    ASSERT_EQ(stat((server + "/stop").c_str(), &st), 0);
    // The rewritten script must keep its execute permission, or the server could no longer be
    // stopped with it.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // a second run finds the block
    updated = 0;
    EXPECT_EQ(UpdateSkyholdServerStopScript("my shop", server.c_str(), "data", &updated), 0u);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(Read(server + "/stop"), now);

    // This child plays the session manager. It ends by itself after 30 seconds, so waitpid returns
    // even when the script sends no signal.
    pid_t manager = fork();
    if (manager == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The process to stop is the second word of the file, after the 1.
    Write("https-my shop/logs/pid.bind.skyholdsm_pid", "1 " + std::to_string(manager));
    EXPECT_EQ(std::system(("sh '" + server + "/stop'").c_str()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(manager, &status, 0), manager);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// With security on, the server's start script has run to its end when the restart
// returns; without, it runs in the background (here it waits for a go-ahead that comes
// only after the restart returned) and the restart waits through the suite's clock.
TEST_F(MigWeb, SecureServersStartInTheForeground)
{
    // Shortens only waits that go through the suite's clock; the usleep loop below still takes
    // real time.
    dce_clock_set_scale(1000);
    for (bool secure : {true, false}) {
        std::string server = Path(secure ? "https-secure" : "https-plain");
        // The empty suffix comes first because it creates the server's directory, in which the
        // other two are made.
        for (const char *d : {"", "/config", "/logs"})
            mkdir((server + d).c_str(), 0755);
        // The plain server has "Security on" in a comment, so a search that ignores comment signs
        // would take it for a secure one.
        std::ofstream(server + "/config/magnus.conf") << (secure ? "Security on\n" : "# Security on\nSecurity off\n");
        std::string events = server + "/logs/events", go = server + "/go";
        std::ofstream(server + "/stop") << "#!/bin/sh\necho stop >> '" << events << "'\n";
        std::ofstream(server + "/start") << "#!/bin/sh\nwhile [ ! -f '" << go << "' ]; do sleep 0.05; done\n"
                                         << "echo start >> '" << events << "'\n";
        chmod((server + "/stop").c_str(), 0755);
        chmod((server + "/start").c_str(), 0755);
        // The secure start script runs in the foreground and would block the restart for good
        // without its go-ahead. The plain one gets it only after the return, which proves that the
        // restart did not wait for the script's end.
        if (secure)
            std::ofstream(go).close();
        EXPECT_EQ(CheckMagnusSecuritySetting(server.c_str()), secure ? 1 : 0);
        EXPECT_EQ(RestartSkyholdServer("s", server.c_str()), 0u);
        EXPECT_EQ(Read(events), secure ? "stop\nstart\n" : "stop\n");
        std::ofstream(go).close();
        // The limit is 1500 * 20 ms = 30 s, and the loop ends as soon as both events are in the
        // file.
        for (int i = 0; i < 1500 && Read(events) != "stop\nstart\n"; ++i) // up to 30 s: the start is due
            usleep(20 * 1000);
        EXPECT_EQ(Read(events), "stop\nstart\n");
    }
    dce_clock_set_scale(1);
}

} // namespace
