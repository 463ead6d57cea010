// websessd and websessd_control as the plug-in starts them, in a sandbox: the string
// binding file and its status blocks, sessions reused over RPC, logins purged at the
// end, restarts after a crash and at night, and the refusals of the sound forms.
#include "websessd_sandbox.h"

using namespace websessd_test;

namespace {

// Starts websessd_control (the anonymous password, if any, on its standard input).
pid_t start_control(const std::vector<std::string> &args, const char *password_line = nullptr,
                    const std::vector<std::string> &env = {})
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        for (auto &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> a{const_cast<char *>(control.c_str())};
        for (auto &s : args)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    close(in[0]);
    if (password_line != nullptr && ::write(in[1], password_line, std::strlen(password_line)) < 0)
        return -1;
    close(in[1]);
    return pid;
}

int wait_exit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> credential_files()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto &f : std::filesystem::directory_iterator(dcelocal() + "/var/security/creds", ec))
        out.push_back(f.path().string());
    return out;
}

#define IN_SANDBOX()                                                                                                   \
    do {                                                                                                               \
        if (!sandbox::inside()) {                                                                                      \
            SANDBOX_RERUN_CURRENT_TEST();                                                                              \
            return;                                                                                                    \
        }                                                                                                              \
        setenv("DCEHOST_TIME_SCALE", "100", 1);                                                                        \
        make_installation();                                                                                           \
    } while (0)

TEST(Websessd, StartsReusesLoginsAndPurgesThemAtTheEnd)
{
    IN_SANDBOX();
    std::string file = binding_file();
    // the anonymous user's password is wrong: a warning, and no anonymous mapping
    pid_t ctl = start_control({websessd, file, "nobody", "alice"}, "not-her-password\n");
    ASSERT_TRUE(eventually([&] { return complete(file); })) << webtest::read_file(file);

    std::string text = webtest::read_file(file);
    std::string binding = binding_of(file);
    EXPECT_EQ(binding.rfind("ncadg_ip_udp:127.0.0.1[", 0), 0u) << binding;
    std::size_t warning = text.find("\n\nWARNING: \n(SKH12)");
    std::size_t done = text.find("\n\nCOMPLETE: \n(SKH13)");
    EXPECT_NE(warning, std::string::npos) << text;
    EXPECT_LT(warning, done) << text;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    auto [sm, parent] = pids_of(file);
    EXPECT_EQ(parent, ctl);
    EXPECT_TRUE(alive(static_cast<pid_t>(sm)));

    // one login per user and password, over RPC
    Reply first = create(file, "alice", "wonderland");
    Reply second = create(file, "alice", "wonderland");
    ASSERT_EQ(first.status, 0u) << std::hex << first.status;
    EXPECT_EQ(second.credentials, first.credentials);
    EXPECT_EQ(create(file, "anonymous", "x").failure, WEBSESS_FAIL_SETUP_IDENTITY);
    Reply carol = create(file, "carol", "ledger");
    EXPECT_EQ(credential_files().size(), 8u);

    // a key table login asked for by a caller that does not prove the host's login
    Reply keyfile = create(file, "alice", "KEYFILE:" + dcelocal() + "/krb5/v5srvtab");
    EXPECT_EQ(keyfile.status, 0x17122080u);
    EXPECT_EQ(keyfile.failure, WEBSESS_FAIL_VALIDATE_IDENTITY);

    // SIGTERM: every login purged, the binding withdrawn; the control program starts
    // a new websessd, which publishes a new binding
    ASSERT_EQ(::kill(static_cast<pid_t>(sm), SIGTERM), 0);
    ASSERT_TRUE(eventually([&, sm = sm] { return !alive(static_cast<pid_t>(sm)); }));
    EXPECT_TRUE(credential_files().empty());
    ASSERT_TRUE(eventually([&, sm = sm] { return pids_of(file).first != sm && complete(file); }));
    EXPECT_NE(binding_of(file), "None");
    EXPECT_EQ(create(file, "alice", "wonderland").status, 0u);

    // SIGTERM to the control program ends websessd and removes the pid file
    long now = pids_of(file).first;
    ASSERT_EQ(::kill(ctl, SIGTERM), 0);
    EXPECT_EQ(wait_exit(ctl), 1);
    EXPECT_TRUE(eventually([&] { return !alive(static_cast<pid_t>(now)); }));
    EXPECT_FALSE(webtest::exists(file + "_pid"));
    EXPECT_TRUE(credential_files().empty());
}

TEST(Websessd, KilledWebsessdIsStartedAgain)
{
    IN_SANDBOX();
    std::string file = binding_file();
    pid_t ctl = start_control({websessd, file, "nobody"});
    ASSERT_TRUE(eventually([&] { return complete(file); }));
    long first = pids_of(file).first;
    std::string old_binding = binding_of(file);
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        long p = pids_of(file).first;
        return p != 0 && p != first && complete(file);
    }));
    EXPECT_NE(binding_of(file), old_binding);
    EXPECT_EQ(create(file, "alice", "wonderland").status, 0u);
    ::kill(ctl, SIGTERM);
    wait_exit(ctl);
}

TEST(Websessd, AWebsessdThatCannotRunEndsTheChainAndLeavesNoNostartFile)
{
    IN_SANDBOX();
    std::string file = binding_file();
    pid_t ctl = start_control({dcelocal() + "/no-such-websessd", file, "nobody"});
    EXPECT_EQ(wait_exit(ctl), 1);
    EXPECT_FALSE(webtest::exists(file + "_nostart"));
    EXPECT_FALSE(webtest::exists(file));
}

TEST(Websessd, NightlyRestartReplacesWebsessdAfterTheOverlap)
{
    IN_SANDBOX();
    // a fast clock and a time zone in which the first wake-up (3777 s after the start)
    // falls at half past three in the morning
    setenv("DCEHOST_TIME_SCALE", "1000", 1);
    time_t wake = time(nullptr) + 3777 + 3;
    struct tm utc;
    gmtime_r(&wake, &utc);
    int minutes = utc.tm_hour * 60 + utc.tm_min;
    int offset = ((minutes - (3 * 60 + 30)) % 1440 + 1440) % 1440; // local = utc - offset
    char tz[32];
    std::snprintf(tz, sizeof tz, "WEB%d:%02d", offset / 60, offset % 60);
    std::string file = binding_file();
    pid_t ctl = start_control({websessd, file, "nobody"}, nullptr, {std::string("TZ=") + tz});
    ASSERT_TRUE(eventually([&] { return complete(file); }));
    long first = pids_of(file).first;
    ASSERT_TRUE(eventually([&] { return pids_of(file).first != first && pids_of(file).first != 0; }, 30));
    long second = pids_of(file).first;
    // the old one is stopped after the overlap, and its end starts nothing more
    EXPECT_TRUE(eventually([&] { return !alive(static_cast<pid_t>(first)); }));
    EXPECT_TRUE(alive(static_cast<pid_t>(second)));
    EXPECT_TRUE(eventually([&] { return complete(file) && binding_of(file) != "None"; }));
    EXPECT_EQ(create(file, "alice", "wonderland").status, 0u);
    ::kill(ctl, SIGTERM);
    wait_exit(ctl);
}

TEST(Websessd, RootAndUnknownRunAsUsersAreRefused)
{
    IN_SANDBOX();
    std::string file = binding_file();
    for (auto [user, message] : {std::pair{"root", "(SKH09)"}, std::pair{"no-such-user", "(SKH08)"}}) {
        // websessd alone: an ERROR block, and it does not go on
        EXPECT_EQ(run({websessd, file, user}), 1) << user;
        std::string text = webtest::read_file(file);
        EXPECT_NE(text.find(std::string("\n\nERROR: \n") + message), std::string::npos) << text;
        EXPECT_FALSE(webtest::exists(file + "_pid"));
        ::unlink(file.c_str());
        // the control program ends as well
        pid_t ctl = start_control({websessd, file, user});
        EXPECT_EQ(wait_exit(ctl), 1) << user;
    }
}

TEST(Websessd, AStopSignalsOnlyTheRecordedControlProgram)
{
    IN_SANDBOX();
    std::string file = binding_file();
    // this process plays the control program: it is websessd's parent and named
    static volatile sig_atomic_t got = 0;
    std::signal(SIGTERM, [](int) { got = 1; });
    std::string out;
    setenv("WEBSESSD_CONTROL_PID", std::to_string(getpid()).c_str(), 1);
    EXPECT_EQ(run({websessd, file}, nullptr, &out), 1);
    EXPECT_NE(out.find("The parameter count was 1"), std::string::npos) << out;
    EXPECT_TRUE(eventually([] { return got == 1; }));
    // a parent that is not the recorded control program is left alone
    got = 0;
    setenv("WEBSESSD_CONTROL_PID", "12345", 1);
    EXPECT_EQ(run({websessd, file, "a", "b", "c"}, nullptr, &out), 1);
    unsetenv("WEBSESSD_CONTROL_PID");
    EXPECT_EQ(run({websessd, file}, nullptr, &out), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(got, 0);
    std::signal(SIGTERM, SIG_DFL);
}

TEST(Websessd, AStalePidFileStopsNoUnrelatedProcess)
{
    IN_SANDBOX();
    std::string file = binding_file();
    // the pid file of a run long gone names processes that are something else now
    pid_t bystander = fork();
    if (bystander == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    webtest::write_file(file + "_pid", std::to_string(bystander) + " " + std::to_string(bystander));
    pid_t ctl = start_control({websessd, file, "nobody"});
    ASSERT_TRUE(eventually([&] { return complete(file); }));
    EXPECT_TRUE(alive(bystander));
    ::kill(ctl, SIGTERM);
    wait_exit(ctl);
    ::kill(bystander, SIGKILL);
    waitpid(bystander, nullptr, 0);
}

// The binding file's directory must be one that nobody but root and websessd's user can
// write: beside the binding file lie the files that steer the plug-in and the control
// program. Elsewhere both programs refuse to start and say why in an ERROR block.
TEST(Websessd, ADirectoryOthersMayWriteIsRefusedWithAnErrorBlock)
{
    IN_SANDBOX();
    std::string open_dir = dcelocal() + "/open";
    ASSERT_EQ(::mkdir(open_dir.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(open_dir.c_str(), 01777), 0);
    std::string file = open_dir + "/bind";
    // a program that starts after all is ended by timeout, and the test fails (124)
    for (const std::string &program : {control, websessd}) {
        std::vector<std::string> argv{"/usr/bin/timeout", "60", program, file, "nobody"};
        if (program == control)
            argv.insert(argv.begin() + 3, websessd);
        EXPECT_EQ(run(argv), 1) << program;
        std::string text = webtest::read_file(file);
        EXPECT_NE(text.find("\n\nERROR: \nthe directory of the string binding file may be written by other users: " +
                            file + "\n"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(webtest::exists(file + "_pid"));
        ::unlink(file.c_str());
    }
}

// Another user's _nostart or _<control pid> file beside the binding file is not obeyed:
// the control program still starts websessd again after it ended. A signal file of
// websessd's own user still stops the control program and its websessd.
TEST(Websessd, OnlyWebsessdsUserCanStopOrHoldTheControlProgramByFile)
{
    IN_SANDBOX();
    std::string file = binding_file();
    pid_t ctl = start_control({websessd, file, "nobody"});
    ASSERT_TRUE(eventually([&] { return complete(file); }));
    long first = pids_of(file).first;
    std::string noperm = file + "_" + std::to_string(ctl);
    std::string pids = std::to_string(first) + " " + std::to_string(ctl);
    webtest::write_file(noperm, pids);
    webtest::write_file(file + "_nostart", "");
    ASSERT_EQ(run({"/bin/chown", "daemon", noperm, file + "_nostart"}), 0);
    ASSERT_EQ(run({"/bin/chmod", "0644", noperm, file + "_nostart"}), 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        long p = pids_of(file).first;
        return p != 0 && p != first && complete(file);
    })) << webtest::read_file(file);
    EXPECT_TRUE(alive(ctl));

    // websessd's own user: obeyed at the next start
    long second = pids_of(file).first;
    ::unlink(noperm.c_str());
    webtest::write_file(noperm, std::to_string(second) + " " + std::to_string(ctl));
    ASSERT_EQ(run({"/bin/chown", "nobody", noperm}), 0);
    ASSERT_EQ(run({"/bin/chmod", "0644", noperm}), 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(second), SIGKILL), 0);
    EXPECT_EQ(wait_exit(ctl), 1);
    EXPECT_FALSE(webtest::exists(noperm));
}

} // namespace
