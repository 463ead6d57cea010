// The configuration logs in a directory others can write: a link or a FIFO planted at a
// log's name by another user is refused (and the fall-back takes over), never followed
// or waited on; a file copied into a log is taken only when it is a regular file.
#include "cellconf/messages.h"
#include "foundation_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LogSharedDir : public FoundationTest {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        FoundationTest::SetUp();
    }
};

TEST_F(LogSharedDir, APlantedLinkOrFifoIsRefused)
{
    Write("secret", "root only\n", 0600);
    std::string link = Path("tmp/link.log"), fifo = Path("tmp/fifo.log");
    ASSERT_EQ(AsOrdinaryUser([&] {
                  return symlink(Path("secret").c_str(), link.c_str()) == 0 && mkfifo(fifo.c_str(), 0666) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_NE(WriteMessageToLog(link.c_str(), "a line of root's run"), 0);
    EXPECT_EQ(Read(Path("secret")), "root only\n");
    // a FIFO without a reader: refused at once instead of hanging
    EXPECT_NE(WriteMessageToLog(fifo.c_str(), "a line of root's run"), 0);
    // the copy of a file into the log takes no link or FIFO either
    std::string log = Path("tmp/own.log");
    ASSERT_EQ(WriteMessageToLog(log.c_str(), "first"), 0);
    AppendFile(link.c_str(), log.c_str());
    AppendFile(fifo.c_str(), log.c_str());
    EXPECT_EQ(Read(log).find("root only"), std::string::npos);
    AppendFile(link.c_str(), Path("tmp/appended-through.log").c_str());
    EXPECT_EQ(Read(Path("secret")), "root only\n");
}

// A log name another user filled first in the shared directory: root's lines never go into
// his file (he would read them, or have them land where his hard link points).
TEST_F(LogSharedDir, AnotherUsersFileOrHardLinkAtALogsNameIsRefused)
{
    std::string his = Path("tmp/his.log"), linked = Path("tmp/linked.log");
    ASSERT_EQ(AsOrdinaryUser([&] {
                  int fd = open(his.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                  if (fd < 0)
                      return 1;
                  close(fd);
                  return link(his.c_str(), linked.c_str()) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_NE(WriteMessageToLog(his.c_str(), "a line of root's run"), 0);
    Write("note", "root's note\n", 0600);
    AppendFile(Path("note").c_str(), his.c_str());
    EXPECT_EQ(Read(his), "");
    // root's own log there, once given a second name, is refused too
    std::string own = Path("tmp/own.log");
    ASSERT_EQ(WriteMessageToLog(own.c_str(), "first"), 0);
    ASSERT_EQ(link(own.c_str(), Path("tmp/own-too.log").c_str()), 0);
    EXPECT_NE(WriteMessageToLog(own.c_str(), "second"), 0);
    EXPECT_EQ(Read(own).find("second"), std::string::npos);
}

} // namespace
