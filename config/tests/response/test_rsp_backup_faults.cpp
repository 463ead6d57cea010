// A write of a response file that fails at any step keeps every file it found: the
// previous file and both backups are still there under a name, and the name holds the
// previous file or the new one. The steps are failed for real: the new file or the copy
// of the previous one cannot be written past a file-size limit, and the renames fail
// through the rename calls below, which this program puts in place of the C library's
// (so it is a program of its own).
#include "cellconf/rsp_entry.h"
#include "foundation_fixture.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include <csignal>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What the rename calls do: fail the call numbered failAt (counting from 1, every later
// one too when failOnward), and refuse exchanges as a file system without them does.
std::atomic<int> calls{0};
std::atomic<int> failAt{0};
std::atomic<bool> failOnward{false};
std::atomic<bool> noExchange{false};

int injected(unsigned flags)
{
    int n = ++calls;
    if (failAt != 0 && (n == failAt || (failOnward && n > failAt)))
        return EIO;
    if (noExchange && (flags & RENAME_EXCHANGE) != 0)
        return EINVAL;
    return 0;
}

} // namespace

extern "C" int renameat2(int olddir, const char *oldpath, int newdir, const char *newpath, unsigned flags) noexcept
{
    if (int err = injected(flags)) {
        errno = err;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat2, olddir, oldpath, newdir, newpath, flags));
}

extern "C" int renameat(int olddir, const char *oldpath, int newdir, const char *newpath) noexcept
{
    return renameat2(olddir, oldpath, newdir, newpath, 0);
}

extern "C" int rename(const char *oldpath, const char *newpath) noexcept
{
    return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

namespace {

namespace fs = std::filesystem;

const std::string kOld = "cell_name = old.cell\n";
const std::string kFirst = "cell_name = first.backup\n";
const std::string kSecond = "cell_name = second.backup\n";

// Top-level keywords the schema does not know are dropped by a write: a previous file
// made of them is larger than the file written over it.
std::string LargeOld()
{
    std::string text = kOld;
    for (int i = 0; i < 200; ++i)
        text += "unknown_keyword_" + std::to_string(i) + " = kept only in the backup\n";
    return text;
}

enum class Fault { none, close, copy, renameOnce, renameOnward };

struct Outcome {
    int rc = -1;
    int calls = 0;
};

class RspBackupFaults : public FoundationTest {
  protected:
    // A directory anyone may write, holding the response file and both backups: root's
    // private files when `unreadable` (the writer is then user nobody), else the writer's.
    std::string Prepare(const std::string &name, const std::string &old, bool unreadable)
    {
        std::string d = Path(name);
        mkdir(d.c_str(), 0777);
        chmod(d.c_str(), 0777);
        const std::pair<const char *, const std::string *> files[] = {
            {"dce.rsp", &old}, {"dcersp.bk1", &kFirst}, {"dcersp.bk2", &kSecond}};
        for (const auto &[file, text] : files) {
            std::ofstream(d + "/" + file) << *text;
            chmod((d + "/" + file).c_str(), unreadable ? 0600 : 0644);
        }
        return d;
    }

    // One write in a child (as nobody when `unreadable`), with the fault in place.
    Outcome WriteWith(const std::string &d, bool unreadable, bool exchange, Fault fault, int n, long limit)
    {
        std::string outcome = d + "/outcome"; // removed before the files are looked at
        int rc = InChild(
            [&] {
                dce_cell_data *cell = AllocCellStruct();
                std::snprintf(cell->cell_name, sizeof cell->cell_name, "%s", "new.cell");
                if (limit > 0) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    struct rlimit lim {
                        static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)
                    };
                    setrlimit(RLIMIT_FSIZE, &lim);
                }
                noExchange = !exchange;
                failOnward = fault == Fault::renameOnward;
                failAt = fault == Fault::renameOnce || fault == Fault::renameOnward ? n : 0;
                calls = 0;
                int result = write_config_rsp(cell, (d + "/dce.rsp").c_str());
                int seen = calls;
                failAt = 0;
                std::ofstream(outcome) << result << " " << seen;
                FreeCellStruct(cell);
                return 0;
            },
            unreadable);
        Outcome o;
        EXPECT_EQ(rc, 0);
        std::ifstream(outcome) >> o.rc >> o.calls;
        unlink(outcome.c_str());
        return o;
    }

    // Every file of the directory, by name.
    static std::map<std::string, std::string> Files(const std::string &d)
    {
        std::map<std::string, std::string> all;
        for (const auto &e : fs::directory_iterator(d))
            all[e.path().filename().string()] = Read(e.path().string());
        return all;
    }

    // The files by name, each shown by its first line (for the failure messages).
    static std::string Shown(const std::map<std::string, std::string> &files)
    {
        std::string out;
        for (const auto &[name, text] : files)
            out += "\n  " + name + ": " + text.substr(0, text.find('\n'));
        return out;
    }

    // Each earlier file is still under some name, and the name holds the old file or a new one.
    static void ExpectNothingLost(const std::map<std::string, std::string> &files, const std::string &old,
                                  const std::string &row)
    {
        std::multiset<std::string> contents;
        for (const auto &[name, text] : files)
            contents.insert(text);
        for (const std::string *earlier : {&old, &kFirst, &kSecond})
            EXPECT_EQ(contents.count(*earlier), 1u)
                << row << ": lost \"" << earlier->substr(0, 30) << "\"" << Shown(files);
        auto name = files.find("dce.rsp");
        ASSERT_NE(name, files.end()) << row << ": the name holds nothing";
        EXPECT_TRUE(name->second == old || name->second.find("cell_name=new.cell") != std::string::npos)
            << row << ": " << name->second;
    }

    // A failed write leaves the three files exactly as they were, and nothing beside them.
    static void ExpectUnchanged(const std::map<std::string, std::string> &files, const std::string &old,
                                const std::string &row)
    {
        std::map<std::string, std::string> before{{"dce.rsp", old}, {"dcersp.bk1", kFirst}, {"dcersp.bk2", kSecond}};
        EXPECT_TRUE(files == before) << row << Shown(files);
    }

    // A write that went through: the new file, the previous one first, the first second.
    static void ExpectRotated(const std::map<std::string, std::string> &files, const std::string &old,
                              const std::string &row)
    {
        ASSERT_EQ(files.size(), 3u) << row << Shown(files);
        EXPECT_NE(files.at("dce.rsp").find("cell_name=new.cell"), std::string::npos) << row << Shown(files);
        EXPECT_TRUE(files.at("dcersp.bk1") == old) << row << Shown(files);
        EXPECT_EQ(files.at("dcersp.bk2"), kFirst) << row;
    }
};

TEST_F(RspBackupFaults, EveryFailurePointKeepsEveryFile)
{
    const std::string large = LargeOld();
    int row = 0;
    for (bool unreadable : {false, true}) {
        if (unreadable && geteuid() != 0)
            continue; // another user's file needs root to set up
        for (bool exchange : {true, false}) {
            // a file system without exchanges keeps the previous file by a hard link,
            // which the kernel refuses an ordinary user for root's private file
            bool canWrite = exchange || !unreadable || Read("/proc/sys/fs/protected_hardlinks").rfind("0", 0) == 0;
            std::string mode =
                std::string(unreadable ? "unreadable" : "readable") + (exchange ? ", exchange" : ", no exchange");

            // the clean write, and how many rename calls it makes
            std::string d = Prepare("r" + std::to_string(++row), kOld, unreadable);
            Outcome clean = WriteWith(d, unreadable, exchange, Fault::none, 0, 0);
            EXPECT_EQ(clean.rc, canWrite ? 0 : 1) << mode;
            if (canWrite)
                ExpectRotated(Files(d), kOld, mode + ", clean");
            else
                ExpectUnchanged(Files(d), kOld, mode + ", clean");
            EXPECT_GE(clean.calls, canWrite ? 3 : 1) << mode; // the name, the second backup, the first
            size_t written = Files(d)["dce.rsp"].size();

            // the new file cannot be written whole: its close fails
            d = Prepare("r" + std::to_string(++row), kOld, unreadable);
            EXPECT_EQ(WriteWith(d, unreadable, exchange, Fault::close, 0, 16).rc, 1) << mode;
            ExpectUnchanged(Files(d), kOld, mode + ", close");

            // the new file is written, the private copy of the previous one is not
            if (!unreadable) {
                ASSERT_LT(written, 4096u) << "the new file must fit under the limit";
                d = Prepare("r" + std::to_string(++row), large, unreadable);
                EXPECT_EQ(WriteWith(d, unreadable, exchange, Fault::copy, 0, 4096).rc, 1) << mode;
                ExpectUnchanged(Files(d), large, mode + ", copy");
            }

            // each rename failing alone is undone whole; failing with every later one
            // (the undoing ones too), it still loses nothing
            for (int n = 1; n <= clean.calls; ++n) {
                std::string what = mode + ", rename " + std::to_string(n);
                d = Prepare("r" + std::to_string(++row), kOld, unreadable);
                EXPECT_EQ(WriteWith(d, unreadable, exchange, Fault::renameOnce, n, 0).rc, 1) << what;
                ExpectUnchanged(Files(d), kOld, what + " alone");

                d = Prepare("r" + std::to_string(++row), kOld, unreadable);
                EXPECT_EQ(WriteWith(d, unreadable, exchange, Fault::renameOnward, n, 0).rc, 1) << what;
                ExpectNothingLost(Files(d), kOld, what + " onward");
            }
        }
    }
}

} // namespace
