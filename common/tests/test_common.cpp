// The shared helpers: the file writer, the write-all loop, the process runner, heap_copy.
#include "common/file_writer.h"
#include "common/process_runner.h"
#include "common/strings.h"
#include "common/write_all.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace dcehost;

namespace {

// Checks the shared helpers against real files, pipes and child processes. Tests of files and
// program lookup use the fixture, which gives each test its own temporary directory and removes it
// afterwards; tests of pipes, processes and strings mostly stand alone. Many file tests count
// directory entries at the end, so a temporary file left behind fails them even when the contents
// are right. Some tests need root and skip without it.
class CommonTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so tmpl holds the real directory name
        // afterwards.
        std::string tmpl = (fs::temp_directory_path() / "common.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char *name) const { return (dir_ / name).string(); }
    static std::string slurp(const std::string &p)
    {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void put(const std::string &p, const std::string &text) { std::ofstream(p) << text; }
    // Counts direct entries only; what lies inside a subdirectory does not add to it.
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

    fs::path dir_;
};

mode_t mode_of(const std::string &p)
{
    // lstat reports on the name itself, so a link would show its own mode and not its target's.
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST_F(CommonTest, WriterReplacesWholeFileWithTheNamedModeAndLeavesNothingBeside)
{
    std::string f = path("f");
    put(f, "old");
    chmod(f.c_str(), 0644);
    FileWriteOptions o;
    o.mode = 0600;
    ASSERT_EQ(replace_file(f, "new text", o), 0);
    EXPECT_EQ(slurp(f), "new text");
    EXPECT_EQ(mode_of(f), 0600u);
    EXPECT_EQ(entries(), 1u);

    // o.mode is still 0600 here, so a result of 0640 proves that the existing file's mode wins
    // over the named one.
    o.keep_mode = true;
    chmod(f.c_str(), 0640);
    ASSERT_EQ(replace_file(f, "kept", o), 0);
    EXPECT_EQ(mode_of(f), 0640u);
}

TEST_F(CommonTest, WriterNeverWritesThroughALink)
{
    std::string target = path("target"), link = path("link");
    put(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    FileWriteOptions refuse;
    refuse.refuse_link = true;
    const char *step = nullptr;
    // With refuse_link the write stops at the open step with ELOOP, and the link stays as it was.
    EXPECT_EQ(replace_file(link, "x", refuse, &step), ELOOP);
    EXPECT_STREQ(step, "open");
    EXPECT_TRUE(fs::is_symlink(link));

    FileWriteOptions replace;
    // Without refuse_link the link itself is replaced by a regular file, and the file it pointed
    // to keeps its text.
    ASSERT_EQ(replace_file(link, "x", replace), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(slurp(link), "x");
    EXPECT_EQ(slurp(target), "precious");
}

// Inside an open directory: the names are taken there, whatever the process's working
// directory, and a link at the name is replaced, not followed.
TEST_F(CommonTest, WriterInsideAnOpenDirectoryWritesThereOnly)
{
    fs::create_directory(dir_ / "sub");
    std::string target = path("target");
    put(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), path("sub/link").c_str()), 0);
    int dfd = open(path("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);

    FileWriter w;
    ASSERT_EQ(w.open_at(dfd, "link", FileWriteOptions{}), 0);
    ASSERT_EQ(w.write("new"), 0);
    ASSERT_EQ(w.commit(), 0);
    EXPECT_FALSE(fs::is_symlink(path("sub/link")));
    EXPECT_EQ(slurp(path("sub/link")), "new");
    EXPECT_EQ(slurp(target), "precious");

    // a fixed name that is the target itself: made exclusively, nothing renamed
    FileWriteOptions own;
    // The temporary name is taken relative to dfd, just like the target name.
    own.temp_path = "fresh";
    ASSERT_EQ(w.open_at(dfd, "fresh", own), 0);
    ASSERT_EQ(w.write("made"), 0);
    ASSERT_EQ(w.commit(), 0);
    EXPECT_EQ(slurp(path("sub/fresh")), "made");
    // The file made above now exists, so the exclusive create must fail instead of reusing it.
    EXPECT_EQ(w.open_at(dfd, "fresh", own), EEXIST);

    // an abandoned write leaves nothing behind in the directory
    ASSERT_EQ(w.open_at(dfd, "gone", FileWriteOptions{}), 0);
    w.abort();
    close(dfd);
    // The two entries are "link" and "fresh"; a third would be the remains of the abandoned
    // "gone".
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir_ / "sub"), {})), 2u);
}

TEST_F(CommonTest, WriterWithAFixedNameCreatesItExclusivelyAndReportsTheStep)
{
    std::string f = path("archive"), temp = path("archive.TEMP");
    FileWriteOptions o;
    o.temp_path = temp;
    // Occupies the fixed temporary name, so the open below must fail without touching this file or
    // creating the target.
    put(temp, "someone else's");
    FileWriter w;
    EXPECT_EQ(w.open(f, o), EEXIST);
    EXPECT_STREQ(w.failed_step(), "open");
    EXPECT_EQ(slurp(temp), "someone else's");
    EXPECT_FALSE(fs::exists(f));

    fs::remove(temp);
    ASSERT_EQ(w.open(f, o), 0);
    // Writes straight to the descriptor instead of through w.write, as a caller that streams its
    // output would.
    ASSERT_EQ(write_all(w.fd(), "streamed"), 0);
    ASSERT_EQ(w.commit(), 0);
    EXPECT_EQ(slurp(f), "streamed");
    EXPECT_FALSE(fs::exists(temp));

    // a failure the caller met on the descriptor fails the commit and keeps the old file
    ASSERT_EQ(w.open(f, o), 0);
    // The writer cannot see an error met on its raw descriptor, so the caller hands it over;
    // commit then returns that same error and step.
    w.fail("write", ENOSPC);
    EXPECT_EQ(w.commit(), ENOSPC);
    EXPECT_STREQ(w.failed_step(), "write");
    EXPECT_EQ(slurp(f), "streamed");
    EXPECT_FALSE(fs::exists(temp));
}

// The file a replacement pushes out stays under a name until the caller moves it on,
// and the replacement can be undone to the letter.
TEST_F(CommonTest, ReplaceKeepingLosesNoFileAndUndoes)
{
    std::string from = path("from"), to = path("to"), previous;
    put(from, "new");
    put(to, "old");
    ASSERT_EQ(replace_keeping(AT_FDCWD, from, to, &previous), 0);
    EXPECT_EQ(slurp(to), "new");
    ASSERT_FALSE(previous.empty());
    EXPECT_EQ(slurp(previous), "old");
    // The undo puts both files back under their first names, so exactly two entries remain and the
    // name held in previous is gone.
    ASSERT_EQ(undo_replace_keeping(AT_FDCWD, from, to, previous), 0);
    EXPECT_EQ(slurp(to), "old");
    EXPECT_EQ(slurp(from), "new");
    EXPECT_EQ(entries(), 2u);

    // nothing at the name: nothing to keep, and the undo takes the name away again
    fs::remove(to);
    ASSERT_EQ(replace_keeping(AT_FDCWD, from, to, &previous), 0);
    // An empty previous tells the undo that there was no old file, so it only moves the new one
    // back to from.
    EXPECT_TRUE(previous.empty());
    EXPECT_EQ(slurp(to), "new");
    ASSERT_EQ(undo_replace_keeping(AT_FDCWD, from, to, previous), 0);
    EXPECT_FALSE(fs::exists(to));
    EXPECT_EQ(slurp(from), "new");

    // a missing source changes nothing
    put(to, "old");
    EXPECT_EQ(replace_keeping(AT_FDCWD, path("none"), to, &previous), ENOENT);
    EXPECT_EQ(slurp(to), "old");

    // a link at the name is kept as a link, never followed
    fs::remove(to);
    put(path("target"), "precious");
    ASSERT_EQ(symlink(path("target").c_str(), to.c_str()), 0);
    ASSERT_EQ(replace_keeping(AT_FDCWD, from, to, &previous), 0);
    // previous names the link itself, moved aside, while the file it points to is untouched.
    EXPECT_TRUE(fs::is_symlink(previous));
    EXPECT_EQ(slurp(path("target")), "precious");
}

TEST_F(CommonTest, WriterKeepingThePreviousFileCanPutItBack)
{
    std::string f = path("f");
    put(f, "old");
    FileWriter w;
    ASSERT_EQ(w.open(f, FileWriteOptions{}), 0);
    ASSERT_EQ(w.write("new"), 0);
    ASSERT_EQ(w.commit_keeping_previous(), 0);
    EXPECT_EQ(slurp(f), "new");
    ASSERT_FALSE(w.previous_path().empty());
    EXPECT_EQ(slurp(w.previous_path()), "old");
    // Restoring drops the new text as well as the kept name, which is why a single entry is left.
    ASSERT_EQ(w.restore_previous(), 0);
    EXPECT_EQ(slurp(f), "old");
    EXPECT_EQ(entries(), 1u) << "the new file is gone";

    // kept and released: the writer never removes it
    ASSERT_EQ(w.open(f, FileWriteOptions{}), 0);
    ASSERT_EQ(w.write("newer"), 0);
    ASSERT_EQ(w.commit_keeping_previous(), 0);
    std::string kept = w.previous_path();
    // After the release the kept file belongs to the caller, so the abort that follows must leave
    // both it and the committed file in place.
    w.release_previous();
    w.abort();
    EXPECT_EQ(slurp(kept), "old");
    EXPECT_EQ(slurp(f), "newer");
}

TEST_F(CommonTest, WriterFailuresNameTheirStepAndLeaveTheTargetAlone)
{
    const char *step = nullptr;
    FileWriteOptions o;
    // The temporary file is created first, so a missing parent directory already shows up at the
    // mkstemp step.
    EXPECT_EQ(replace_file(path("missing/f"), "x", o, &step), ENOENT);
    EXPECT_STREQ(step, "mkstemp");

    // a directory at the name: the rename fails, the new file goes
    fs::create_directory(path("d"));
    put(path("d/inside"), "");
    // Only failure is asserted, not a particular errno. The one entry left is the directory "d",
    // so the temporary file was removed.
    EXPECT_NE(replace_file(path("d"), "x", o, &step), 0);
    EXPECT_STREQ(step, "rename");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(CommonTest, WriterGivesTheFileToTheNamedOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    std::string f = path("given");
    FileWriteOptions o;
    o.uid = 65534;
    o.gid = 65534;
    ASSERT_EQ(replace_file(f, "x", o), 0);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);

    // mode and owner are kept only from the writer's own or root's file: a file another
    // user made beforehand gives way to a new one of the default mode, which they cannot read
    chmod(f.c_str(), 0666);
    FileWriteOptions keep;
    keep.keep_owner = true;
    keep.keep_mode = true;
    keep.mode = 0640;
    // The file belongs to 65534 while the writer is root, so its owner and its 0666 mode are both
    // dropped in favour of root and 0640.
    ASSERT_EQ(replace_file(f, "y", keep), 0);
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // root's own file of another group keeps its mode and group
    ASSERT_EQ(chown(f.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(f.c_str(), 0664), 0);
    // Now the owner is root, so group 65534 and mode 0664 are carried over, although keep.mode
    // still says 0640.
    ASSERT_EQ(replace_file(f, "z", keep), 0);
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST(WriteAll, WritesEveryByteThroughAPipeThatTakesLittleAtATime)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // One MiB is more than a pipe holds by default, so the write can finish only while the reader
    // thread drains the other end.
    std::string big(1 << 20, 'z');
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(write_all(p[1], big), 0);
    // Closing the write end gives the reader its end of file; without it join would wait forever.
    // got may be compared only after the join.
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, big);
    EXPECT_EQ(write_all(-1, "x", 1), EBADF);
}

TEST(Runner, ReportsWhyAProgramDidNotStartApartFromItsExitCode)
{
    RunResult r;
    // The slash skips the PATH lookup, so this ENOENT comes from execve in the child, through the
    // report pipe. The bare name two lines below fails in the lookup, before any fork.
    EXPECT_EQ(run_program({"/nonexistent/program"}, {}, &r), ENOENT);
    // The file exists but has no execute permission, which execve reports as EACCES.
    EXPECT_EQ(run_program({"/etc/passwd"}, {}, &r), EACCES);
    EXPECT_EQ(run_program({"no-such-program-anywhere"}, {}, &r), ENOENT);
    EXPECT_EQ(run_program({}, {}, &r), EINVAL);

    // 127 is also the code a child exits with when it cannot start the program. The return value
    // of 0 shows that this one came from the program itself.
    ASSERT_EQ(run_program({"sh", "-c", "exit 127"}, {}, &r), 0);
    EXPECT_EQ(exit_code_of(r), 127);
    ASSERT_EQ(run_program({"sh", "-c", "kill -TERM $$"}, {}, &r), 0);
    EXPECT_EQ(exit_code_of(r), 128 + SIGTERM);
}

TEST(Runner, ConnectsTheDescriptorsItIsGiven)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    RunOptions o;
    // cat reads from /dev/null and ends at once, so it adds nothing to the output and the shell
    // can exit.
    o.stdin_fd = RunOptions::kDevNull;
    o.stdout_fd = p[1];
    o.stderr_fd = p[1];
    RunResult r;
    // run_program waits for the shell before anyone reads the pipe, which works because the few
    // bytes fit in the pipe's buffer.
    ASSERT_EQ(run_program({"sh", "-c", "echo out; echo err >&2; cat"}, o, &r), 0);
    // The parent's copy of the write end must go first, or the read loop would never reach end of
    // file.
    close(p[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(p[0]);
    EXPECT_EQ(got, "out\nerr\n");
    EXPECT_EQ(exit_code_of(r), 0);
}

// Output of `sh -c script` run with o (its standard output on a pipe).
static std::string shell_output(const std::string &script, RunOptions o, const std::string &name = "sh")
{
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    o.stdout_fd = p[1];
    // The explicit executable bypasses the lookup of args[0], so name serves only as the program's
    // $0 and can be anything.
    o.executable = "/bin/sh";
    RunResult r;
    EXPECT_EQ(run_program({name, "-c", script}, o, &r), 0);
    close(p[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(p[0]);
    return got;
}

TEST(Runner, AProgramGetsTheDescriptorsItIsGivenAndWithCloseOtherFdsNoneOfTheRest)
{
    // The script looks for this number under /proc/$$/fd, so it prints "inherited" only if the
    // descriptor survived the exec.
    int inherited = open("/dev/null", O_RDONLY); // no close-on-exec: passed on unless told
    // Both ends are close-on-exec; the script can write to kept[1] only because keep_fds clears
    // that flag in the child.
    int kept[2];
    ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
    const std::string script = "echo $0; [ -e /proc/$$/fd/" + std::to_string(inherited) +
                               " ] && echo inherited; echo kept >&" + std::to_string(kept[1]);
    RunOptions o;
    o.keep_fds = {kept[1]};
    EXPECT_EQ(shell_output(script, o, "named"), "named\ninherited\n");
    o.close_other_fds = true;
    EXPECT_EQ(shell_output(script, o, "named"), "named\n");
    close(kept[1]);
    char buf[16] = {};
    // Each of the two runs wrote "kept" and a newline, 5 bytes, so 10 are waiting. This shows that
    // keep_fds holds with close_other_fds too.
    EXPECT_EQ(read(kept[0], buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "kept\nkept\n");
    close(kept[0]);
    close(inherited);
}

TEST_F(CommonTest, AProgramRunsAsTheUserItNamesAndEntersItsDirectoryAsThatUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    RunOptions o;
    o.uid = 65534;
    o.gid = 65534;
    // o.groups is empty, so root's supplementary groups are dropped and id -G lists only the new
    // gid.
    EXPECT_EQ(shell_output("id -u; id -g; id -G", o), "65534\n65534\n65534\n");
    o.working_directory = dir_.string();
    chmod(dir_.c_str(), 0700);
    RunResult r;
    // The directory is root's with mode 0700. The child changes directory after switching users,
    // so chdir fails with EACCES and /bin/true never starts.
    EXPECT_EQ(run_program({"/bin/true"}, o, &r), EACCES);
}

TEST_F(CommonTest, LookupSkipsRelativePathEntriesWhenAskedTo)
{
    std::string prog = path("tool");
    put(prog, "#!/bin/sh\nexit 3\n");
    chmod(prog.c_str(), 0755);
    const char *old = std::getenv("PATH");
    std::string saved = old ? old : "";
    std::string cwd = fs::current_path().string();
    fs::current_path(dir_);
    // The leading colon makes an empty first entry, which stands for the current directory and
    // gives "./tool". The absolute-only search skips it and goes on to the two system directories.
    setenv("PATH", ":/usr/bin:/bin", 1);
    EXPECT_EQ(find_program("tool"), "./tool");
    EXPECT_EQ(find_program("tool", PathSearch::absolute_only), "");
    setenv("PATH", (dir_.string() + ":/bin").c_str(), 1);
    EXPECT_EQ(find_program("tool", PathSearch::absolute_only), prog);
    RunResult r;
    EXPECT_EQ(run_program({"tool"}, {}, &r, PathSearch::absolute_only), 0);
    // The exit code 3 comes from the script written above, so the runner really started the file
    // that the lookup found.
    EXPECT_EQ(exit_code_of(r), 3);
    setenv("PATH", saved.c_str(), 1);
    // Leaves the temporary directory before TearDown deletes it, so that later tests do not run in
    // a removed directory.
    fs::current_path(cwd);
}

TEST(Strings, HeapCopyKeepsEveryByteAndEndsTheText)
{
    char *a = heap_copy("abc");
    EXPECT_STREQ(a, "abc");
    delete[] a;
    // Length 4 takes a, b, the inner null byte and c; the added terminator is the fifth byte. The
    // comparison needs an explicit length, since a plain string comparison would stop after "ab".
    char *b = heap_copy("ab\0cd", 4);
    EXPECT_EQ(std::string(b, 5), std::string("ab\0c\0", 5));
    delete[] b;
    // An empty text still yields a buffer of one byte, the terminator, which must be freed like
    // the others.
    char *c = heap_copy(std::string());
    EXPECT_STREQ(c, "");
    delete[] c;
}

} // namespace
