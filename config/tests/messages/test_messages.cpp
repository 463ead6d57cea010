// What a loading program shows and logs for its messages.
#include "msgtool_run.h"

namespace {

using namespace msgtest;

using Messages = Installation;

const char kMsg0[] = "0x11315001: An error occurred while attempting to read the file, /var/x. ";

TEST_F(Messages, ErrorMessageShownWithCodeAndLoggedWithTimeOfDay)
{
    Result r = run({"put", "0", "/var/x"});
    EXPECT_EQ(r.out, std::string(kMsg0) + "\n");
    EXPECT_EQ(r.err, "rc=0\n");
    EXPECT_TRUE(LinesMatch(slurp(log()), {T(kMsg0)}));
    EXPECT_EQ(slurp(log()).back(), '\n');

    // the same by status code; codes outside the table show nothing and give 1
    r = run(
        {"code", "0x11315001", "/var/x", ";", "code", "0x11315000", ";", "put", "1757", ";", "log", "0", "0", "/y"});
    EXPECT_EQ(r.out, std::string(kMsg0) + "\n");
    EXPECT_EQ(r.err, "rc=0\nrc=1\nrc=1\nrc=0\n");
    EXPECT_TRUE(LinesMatch(slurp(log()), {T(kMsg0), T(kMsg0)}));
}

TEST_F(Messages, MissingArgumentsPrintEmptyAndInformationHasNoCode)
{
    Result r = run({"put", "305", ";", "put", "101", "stat", "#-1", ";", "put", "304", "prog", "now"});
    // 101 is logged only; its missing third argument prints empty; on the
    // screen a text's empty last line shows as one blank
    EXPECT_EQ(r.out, " completed successfully. \nprog is starting at [now]. \n \n");
    EXPECT_TRUE(LinesMatch(
        slurp(log()), {T(" completed successfully. "),
                       T("0x11315066: The system call (stat) failed with a return code of -1 and error number of . "),
                       T("prog is starting at \\[now\\]. "), ""}));
}

TEST_F(Messages, ScreenWrapsAt79ColumnsAndPromptsKeepTheCursor)
{
    std::string words; // 200 characters of 4-letter words, single blanks
    while (words.size() < 200)
        words += words.empty() ? "word" : " word";
    words.resize(200);
    std::string hard(100, 'x');
    Result r = run({"text", "1", words, ";", "text", "1", hard, ";", "put", "55", ";", "text", "13", hard});
    std::vector<std::string> lines;
    std::stringstream s(r.out);
    for (std::string l; std::getline(s, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(lines[i].size(), 79u);
        EXPECT_EQ(lines[i].back(), ' ');
    }
    EXPECT_EQ(lines[0] + lines[1] + lines[2], words);
    EXPECT_EQ(lines[3], std::string(79, 'x')); // no blank: cut hard
    EXPECT_EQ(lines[4], std::string(21, 'x'));
    // the prompt leaves no line end; an unwrapped text follows it directly
    EXPECT_EQ(lines[5], "Enter principal name:  " + hard);
    EXPECT_EQ(r.out.back(), 'x');
    EXPECT_TRUE(LinesMatch(slurp(log()), {T("Enter principal name:  ")}));
}

TEST_F(Messages, PassThroughMessageIsLoggedNotShown)
{
    Result r = run({"put", "79", "finished text %s stays", ";", "put", "79"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rc=0\nrc=0\n");
    EXPECT_TRUE(LinesMatch(slurp(log()), {T("finished text %s stays")}));
}

TEST_F(Messages, TraceExtraAndRunLogsGetTheirOwnBanner)
{
    Result r = run({"-r",    "-s", "prog", "log", "305", "16",   "traced", ";",   "log", "305", "32",
                    "extra", ";",  "log",  "305", "48",  "both", ";",      "put", "305", "main"});
    EXPECT_EQ(r.out, "main completed successfully. \n");
    std::string banner = T("------------------------------------------------------------------");
    std::string started = "          prog is starting at \\[*\\]. ";
    EXPECT_TRUE(
        LinesMatch(slurp(local / "etc/cellconf.trc"),
                   {banner, started, "", T("traced completed successfully. "), T("both completed successfully. ")}));
    EXPECT_TRUE(LinesMatch(slurp(local / "etc/cellconf.dmp"), {banner, started, "", T("extra completed successfully. "),
                                                               T("both completed successfully. ")}));
    EXPECT_TRUE(LinesMatch(slurp(log()), {banner, started, "", T("main completed successfully. ")}));
    EXPECT_TRUE(LinesMatch(slurp(local / "etc/cellconf.run"), {T("main completed successfully. ")}));
}

// The main log's directory cannot hold files: the first logged line makes the
// fall-back log take over with message 319, shown once.
TEST_F(Messages, FallbackLogTakesOverOnce)
{
    std::ofstream(local / "notadir") << "x";
    env["DCE_CFG_LOGPATH"] = (local / "notadir").string();
    Result r = run({"-s", "prog", "put", "305", "one", ";", "put", "305", "two", ";", "log", "305", "2", "three"});
    std::string main_log = (local / "notadir/cellconf.log").string();
    std::string fallback = (local / "tmp/cellconf.log").string();
    // the temporary directory's name has a fixed length, so the wrapping is fixed
    EXPECT_EQ(r.out, "one completed successfully. \n"
                     "0x11315363: prog was unable to write to the default DCE config log file \n" +
                         main_log + ".  The backup log file, \n" + fallback +
                         ", will be used. \ntwo completed successfully. \n");
    EXPECT_TRUE(LinesMatch(slurp(fallback), {T("one completed successfully. "), T("two completed successfully. "),
                                             T("three completed successfully. ")}));
}

// A write that fails part-way (a full disk) is a failed write, not a logged line.
TEST_F(Messages, FullDiskCountsAsFailedWrite)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    fs::create_symlink("/dev/full", log());
    Result r = run({"-s", "prog", "put", "305", "one"});
    EXPECT_EQ(r.out.substr(0, 40), "one completed successfully. \n0x11315363:");
    EXPECT_TRUE(LinesMatch(slurp(local / "tmp/cellconf.log"), {T("one completed successfully. ")}));
}

// Copying a file into the log runs no shell, whatever the file is called.
TEST_F(Messages, AppendedFileNamesReachNoShell)
{
    fs::path odd = local / "out $(touch pwned); 'q\" `touch pwned2`";
    std::ofstream(odd) << "first line\nsecond line\n";
    env["DCE_CFG_LOGPATH"] = (local / "etc").string();
    Result r = run({"-r", "append", odd.string(), ";", "append", (local / "missing").string(), ";", "append", ""});
    EXPECT_EQ(r.err, "rc=0\nrc=0\nrc=0\n");
    EXPECT_EQ(slurp(log()), "first line\nsecond line\n");
    EXPECT_EQ(slurp(local / "etc/cellconf.run"), "first line\nsecond line\n");
    EXPECT_FALSE(fs::exists(local / "pwned"));
    EXPECT_FALSE(fs::exists(local / "pwned2"));
}

// Neither log can be written: message 320 once, then logged texts go to the screen.
TEST_F(Messages, BothLogsUnwritableRedirectToScreen)
{
    std::ofstream(local / "notadir") << "x";
    env["DCE_CFG_LOGPATH"] = (local / "notadir").string();
    fs::remove(local / "tmp");
    std::ofstream(local / "tmp") << "x";
    Result r = run({"-s", "prog", "log", "305", "2", "one", ";", "log", "305", "2", "two", ";", "put", "305", "three"});
    EXPECT_EQ(r.out,
              "0x11315364: prog was unable to write to the default DCE config log file, \n" +
                  (local / "notadir/cellconf.log").string() + ", or the backup DCE config log \nfile, " +
                  (local / "tmp/cellconf.log").string() +
                  ".  Logged messages will be \nredirected to STDOUT. \n"
                  "one completed successfully. \ntwo completed successfully. \nthree completed successfully. \n");
}

TEST_F(Messages, CompletionMessageCutsTheProgramName)
{
    Result r = run({"-s", "CONFIG.EXE.old", "done", "0", ";", "done", "1"});
    EXPECT_EQ(r.out, "CONFIG completed successfully. \nCONFIG did not complete successfully. \n");
}

// An installed catalogue supplies the text of a message in place of the
// built-in one.
TEST_F(Messages, CatalogueTextReplacesBuiltInText)
{
    fs::path cat = local / "nls";
    fs::create_directories(cat);
    std::ofstream(cat / "m.msg") << "$set 1\n"
                                 << "1 Die Datei %s konnte nicht gelesen werden. \\n\n";
    std::string cmd = "gencat '" + (cat / "dce11315.cat").string() + "' '" + (cat / "m.msg").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    env["NLSPATH"] = (cat / "%N").string();
    Result r = run({"put", "0", "/var/x", ";", "put", "305", "built-in"});
    EXPECT_EQ(r.out, "0x11315001: Die Datei /var/x konnte nicht gelesen werden. \nbuilt-in completed successfully. \n");
    EXPECT_TRUE(LinesMatch(slurp(log()), {T("0x11315001: Die Datei /var/x konnte nicht gelesen werden. "),
                                          T("built-in completed successfully. ")}));
}

} // namespace
