// Profile files: reading and rewriting keep every other entry as it stood; the writer
// replaces the file safely and never loses a concurrent writer's change.
#include <web/profile.h>

#include "web_test_support.h"

#include <sys/stat.h>
#include <random>
#include <thread>

using webtest::read_file;
using webtest::TempDir;
using webtest::write_file;

namespace {

// Returns the text up to the terminating 0 byte, so size must be at least 1. The default is a text
// that no test stores as a value, which tells a missing entry from an empty one. The read call
// takes the buffer first and the file third, while the write call starts with the file.
std::string get(const std::string &file, const char *section, const char *key, std::size_t size = 256,
                const char *def = "<default>")
{
    std::vector<char> buf(size);
    GetPrivateProfileString(buf.data(), size, file.c_str(), section, key, def);
    return buf.data();
}

// The mask keeps the permission bits with set-id and sticky and drops the file type. The structure
// starts zeroed, so a failed stat yields 0, which matches none of the expected modes.
mode_t mode_of(const std::string &path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(Profile, WriteNewFileThenReplaceOnlyTheValue)
{
    TempDir dir;
    std::string f = dir / "binding";
    ASSERT_EQ(WritePrivateProfileString(f.c_str(), "SERVER", "String Binding", "ncadg_ip_udp:127.0.0.1[1234]"), 1);
    EXPECT_EQ(read_file(f), "[SERVER]\nString Binding: ncadg_ip_udp:127.0.0.1[1234]\n");
    EXPECT_EQ(mode_of(f), 0600u);

    // The mode is set to 0644, unlike the 0600 of a new file, so a rewrite that gave the
    // replacement the new-file mode would be noticed.
    write_file(f, "# head\n[SERVER]\nString Binding: old\nOther: 1\n[NEXT]\nk: v\n");
    ::chmod(f.c_str(), 0644);
    ASSERT_EQ(WritePrivateProfileString(f.c_str(), "SERVER", "String Binding", "new"), 1);
    EXPECT_EQ(read_file(f), "# head\n[SERVER]\nString Binding: new\nOther: 1\n[NEXT]\nk: v\n");
    EXPECT_EQ(mode_of(f), 0644u) << "an existing file keeps its mode";
}

TEST(Profile, WriteAddsSectionOrKey)
{
    TempDir dir;
    std::string f = dir / "p";
    // Each row is the file before, the entry to write and the whole file after; the value is "2"
    // throughout. A section added to existing text gets a blank line before it, but in an empty
    // file the header comes first.
    struct Case {
        const char *before;
        const char *section;
        const char *key;
        const char *after;
    } cases[] = {
        // no such section: appended after the old text
        {"[A]\nx: 1\n", "B", "y", "[A]\nx: 1\n\n[B]\ny: 2\n"},
        // the section exists (any case): the key goes right under its header, named as given
        {"[A]\nx: 1\n[b]\nz: 3\n", "B", "y", "[A]\nx: 1\n[B]\ny: 2\nz: 3\n"},
        // a key that stands only in a later section is not this section's
        {"[A]\nx: 1\n[C]\ny: 9\n", "A", "y", "[A]\ny: 2\nx: 1\n[C]\ny: 9\n"},
        // an empty file counts as missing
        {"", "S", "k", "[S]\nk: 2\n"},
    };
    for (const Case &c : cases) {
        write_file(f, c.before);
        ASSERT_EQ(WritePrivateProfileString(f.c_str(), c.section, c.key, "2"), 1);
        EXPECT_EQ(read_file(f), c.after) << c.before;
    }
}

TEST(Profile, ReadMatchesNamesInAnyCaseAndCutsToTheBuffer)
{
    TempDir dir;
    std::string f = dir / "p";
    write_file(f, "[SERVER]\nString Binding: ncadg_ip_udp:127.0.0.1[1234]\nPadded:   value  \n[NEXT]\nLate: x\n"
                  "Last: no newline");
    EXPECT_EQ(get(f, "server", "string binding"), "ncadg_ip_udp:127.0.0.1[1234]");
    // The size counts the terminating 0 byte: 10 leaves room for the 9 characters "ncadg_ip_".
    EXPECT_EQ(get(f, "SERVER", "String Binding", 10), "ncadg_ip_");
    // Blanks between the colon and the value are skipped, while those at the end belong to the
    // value.
    EXPECT_EQ(get(f, "SERVER", "Padded"), "value  ");
    // The key exists, but under [NEXT]; the search must end at the next header.
    EXPECT_EQ(get(f, "SERVER", "Late"), "<default>");
    EXPECT_EQ(get(f, "NEXT", "Last"), "no newline");
    // The default is cut like a stored value: size 6 gives 5 characters.
    EXPECT_EQ(get(f, "NEXT", "Missing", 6), "<defa");
    EXPECT_EQ(get(dir / "absent", "SERVER", "String Binding"), "<default>");
    write_file(dir / "empty", "");
    EXPECT_EQ(get(dir / "empty", "SERVER", "String Binding"), "<default>");
}

TEST(Profile, WriterNeverFollowsALinkAndLeavesNoTemporaryFile)
{
    TempDir dir;
    write_file(dir / "victim", "[S]\nk: old\n");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    // A refused write returns 0 and must leave both the link and its target alone.
    EXPECT_EQ(WritePrivateProfileString((dir / "link").c_str(), "S", "k", "new"), 0);
    EXPECT_EQ(read_file(dir / "victim"), "[S]\nk: old\n");
    EXPECT_EQ(WritePrivateProfileString((dir / "nodir/file").c_str(), "S", "k", "v"), 0);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Only victim and link may remain. A temporary file left by either failed write would make
    // this 3.
    EXPECT_EQ(entries, 2u);
}

// Every write reads the whole file and puts it back with one key changed, so two overlapping
// writers could drop each other's key. The writers are threads of one process, which a classic
// fcntl record lock alone would not keep apart.
TEST(Profile, ConcurrentWritersKeepEveryChange)
{
    TempDir dir;
    std::string f = dir / "p";
    constexpr int kWriters = 6;
    constexpr int kRounds = 20;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while the thread runs; the other
        // names are shared and outlive the joins below.
        writers.emplace_back([&, w] {
            std::string key = "key" + std::to_string(w);
            for (int r = 0; r < kRounds; ++r)
                EXPECT_EQ(WritePrivateProfileString(f.c_str(), "S", key.c_str(), std::to_string(r).c_str()), 1);
        });
    }
    for (auto &t : writers)
        t.join();
    // Each key must hold "19", its last round. An older copy of the file written back over it
    // would show a lower number or the default.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(get(f, "S", ("key" + std::to_string(w)).c_str()), std::to_string(kRounds - 1)) << w;
}

TEST(Profile, DamagedFilesReadAndRewriteSafely)
{
    TempDir dir;
    const std::string valid = "[SERVER]\nString Binding: ncadg_ip_udp:127.0.0.1[1234]\n[B]\nk:\tv \n";
    std::string f = dir / "p";
    // A fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(12);
    // Cuts the text at every length from empty to whole. For each length, flip 0 keeps the text as
    // cut, and flips 1 and 2 invert one random bit.
    for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
        for (int flip = 0; flip < 3; ++flip) {
            std::string text = valid.substr(0, cut);
            // An empty text has no byte to flip, and the remainder by its size would divide by
            // zero. A flip can also produce odd bytes: a blank (0x20) with bit 5 inverted becomes
            // a 0 byte.
            if (!text.empty() && flip > 0)
                text[rng() % text.size()] ^= static_cast<char>(1u << (rng() % 8));
            write_file(f, text);
            std::string value = get(f, "server", "string binding", 16);
            EXPECT_LT(value.size(), 16u);
            // The write must succeed even when the header or key is no longer recognisable; the
            // entry is then added anew and must be found by the next read.
            ASSERT_EQ(WritePrivateProfileString(f.c_str(), "SERVER", "String Binding", "x"), 1) << text;
            EXPECT_EQ(get(f, "SERVER", "String Binding"), "x") << text;
        }
    }
}
