// Writing a response file (it may hold passwords) into a directory others can write:
// a link planted at the name and a file another user made there beforehand.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "cellconf/records.h"
#include "cellconf/rsp_entry.h"
#include "rsp_test_support.h"

namespace rsptest {
namespace {

// The attacker's step, run as user nobody in a child; true when it succeeded.
bool asNobody(const std::function<bool()> &step)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RspSharedDir : public RspTest {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        RspTest::SetUp();
        chmod(dir.c_str(), 0755);
        shared = path("shared");
        mkdir(shared.c_str(), 0755);
        chmod(shared.c_str(), 01777);
    }

    // Root writes a response file holding a password to `name`; 0 when it was written.
    int writeSecret(const std::string &name)
    {
        CResponseFile out;
        if (out.open(name.c_str(), "w") != 0)
            return 1;
        out.write("admin_password=s3cret");
        return out.close();
    }

    std::string shared;
};

TEST_F(RspSharedDir, APlantedLinkIsRefusedAndItsTargetStaysUntouched)
{
    std::string target = put("roots-file", "precious\n");
    std::string name = shared + "/site.rsp";
    ASSERT_TRUE(asNobody([&] { return symlink(target.c_str(), name.c_str()) == 0; }));

    EXPECT_NE(writeSecret(name), 0);
    EXPECT_EQ(slurp(target), "precious\n");
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_NE(log().find("attempting to open the file, " + name + "."), std::string::npos) << log();
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1); // nothing left beside
}

TEST_F(RspSharedDir, AnotherUsersFileIsReplacedNotWrittenInto)
{
    std::string name = shared + "/site.rsp";
    std::string kept = shared + "/kept";
    // nobody makes a world-readable file at the name and keeps a second name of it
    ASSERT_TRUE(asNobody([&] {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        bool ok = fd >= 0 && ::write(fd, "mine\n", 5) == 5 && fchmod(fd, 0666) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok && link(name.c_str(), kept.c_str()) == 0;
    }));

    ASSERT_EQ(writeSecret(name), 0);
    EXPECT_EQ(slurp(kept), "mine\n"); // the user's file never received the password
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(name), "admin_password=s3cret\n");
    EXPECT_FALSE(asNobody([&] { return ::open(name.c_str(), O_RDONLY) >= 0; }));
}

TEST_F(RspSharedDir, APreviousFileTheWriterCannotReadBecomesTheBackup)
{
    // root's private dce.rsp in a directory another user may write (no sticky bit)
    std::string open_dir = path("open");
    mkdir(open_dir.c_str(), 0777);
    chmod(open_dir.c_str(), 0777);
    std::string name = open_dir + "/dce.rsp";
    std::ofstream(name) << "cell_name = roots.cell\n";
    chmod(name.c_str(), 0600);
    chmod(path("cellconf.log").c_str(), 0666);

    ASSERT_TRUE(asNobody([&] {
        dce_cell_data *cell = AllocCellStruct();
        std::snprintf(cell->cell_name, sizeof cell->cell_name, "%s", "new.cell");
        int rc = write_config_rsp(cell, name.c_str());
        FreeCellStruct(cell);
        return rc == 0;
    }));
    EXPECT_NE(slurp(name).find("cell_name=new.cell"), std::string::npos) << slurp(name);
    std::string backup = open_dir + "/dcersp.bk1";
    EXPECT_EQ(slurp(backup), "cell_name = roots.cell\n") << "the previous file is never lost";
    struct stat st {};
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the backup stays root's";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Another user's link or FIFO at a backup's name is moved along or replaced by the
// rotation, never opened: its target stays untouched, nothing waits on the FIFO, and the
// first backup is root's own private copy of the previous file.
TEST_F(RspSharedDir, LinksAndFifosAtTheBackupNamesAreNeverOpened)
{
    std::string target = put("roots-file", "precious\n");
    struct Row {
        const char *name;
        bool fifo;
    } rows[] = {{"dcersp.bk1", false}, {"dcersp.bk2", false}, {"dcersp.bk1", true}, {"dcersp.bk2", true}};
    int i = 0;
    for (const Row &r : rows) {
        std::string d = shared + "/" + std::to_string(++i);
        mkdir(d.c_str(), 01777);
        chmod(d.c_str(), 01777);
        std::string name = d + "/dce.rsp", planted = d + "/" + r.name;
        std::ofstream(name) << "cell_name = before\n";
        chmod(name.c_str(), 0600);
        ASSERT_TRUE(asNobody([&] {
            return r.fifo ? mkfifo(planted.c_str(), 0666) == 0 : symlink(target.c_str(), planted.c_str()) == 0;
        }));
        dce_cell_data *cell = AllocCellStruct();
        std::snprintf(cell->cell_name, sizeof cell->cell_name, "%s", "after");
        EXPECT_EQ(write_config_rsp(cell, name.c_str()), 0) << r.name;
        FreeCellStruct(cell);
        EXPECT_EQ(slurp(target), "precious\n") << r.name;
        std::string first = d + "/dcersp.bk1";
        struct stat st {};
        ASSERT_EQ(lstat(first.c_str(), &st), 0) << r.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << r.name;
        EXPECT_EQ(st.st_uid, 0u) << r.name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << r.name;
        EXPECT_EQ(slurp(first), "cell_name = before\n") << r.name;
        EXPECT_NE(slurp(name).find("cell_name=after"), std::string::npos) << r.name;
    }
}

// A FIFO at the response file's name is never read for a backup: with no reader at its
// other end the write fails at once (it cannot be opened for writing) and the backups stay.
TEST_F(RspTest, AFifoAtTheNameNeitherBlocksTheWriteNorRotatesTheBackups)
{
    std::string name = path("dce.rsp");
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    put("dcersp.bk1", "first\n");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60); // a write that waits on the FIFO ends here instead of hanging the run
        dce_cell_data *cell = AllocCellStruct();
        int rc = write_config_rsp(cell, name.c_str());
        FreeCellStruct(cell);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the write waited on the FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(path("dcersp.bk1")), "first\n");
    EXPECT_FALSE(fs::exists(path("dcersp.bk2")));
}

TEST_F(RspTest, AFailedWriteLeavesThePreviousFileInPlace)
{
    std::string name = put("site.rsp", "old=1\n");
    CResponseFile out;
    ASSERT_EQ(out.open(name.c_str(), "w"), 0);
    out.write("new=1");
    fileList *f = out.currentFile();
    ASSERT_NE(f, nullptr);
    f->writeFailed = 1; // as a full disk would have left it
    EXPECT_NE(out.close(), 0);
    EXPECT_EQ(slurp(name), "old=1\n");
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left beside: " << e.path();
}

} // namespace
} // namespace rsptest
