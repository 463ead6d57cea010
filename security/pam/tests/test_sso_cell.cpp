// The sso_cell parser that pam_cell, cellpamhelp and nsscelld share.
#include "pamcell/sso_cell.h"

#include "../../../platform/dce/tests/rpc/peer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace pamcell;

TEST(SsoCell, LinesAsBothReadersExpectThem)
{
    // Both results are compared in every case, so a row with an empty default_cell or alt also
    // checks that the parser set nothing there.
    struct {
        const char *name, *text, *default_cell;
        std::vector<std::string> alt;
    } cases[] = {
        {"mixed case, '=' and blanks, trailing comment",
         "  DefaultCell = /.../a.cell  # the main one\n",
         "/.../a.cell",
         {}},
        {"'=' right after the keyword", "defaultcell=/.../b.cell\n", "/.../b.cell", {}},
        {"capitals then a blank", "DEFAULTCELL /.../c.cell\n", "/.../c.cell", {}},
        {"the last one wins", "defaultcell /.../a.cell\ndefaultcell /.../b.cell\n", "/.../b.cell", {}},
        {"an empty value is ignored", "defaultcell /.../a.cell\ndefaultcell =  \n", "/.../a.cell", {}},
        {"CRLF line ends", "defaultcell /.../a.cell\r\naltcells /.../x.cell\r\n", "/.../a.cell", {"/.../x.cell"}},
        {"tabs count as blanks", "\tdefaultcell\t/.../t.cell\t#\n", "/.../t.cell", {}},
        {"comments and blank lines", "# defaultcell /.../no.cell\n\n   \n", "", {}},
        {"empty entries are dropped",
         "altcells = /.../x.cell,,  /.../y.cell junk, \n",
         "",
         {"/.../x.cell", "/.../y.cell"}},
        {"only the first altcells counts", "altcells /.../x.cell\naltcells /.../y.cell\n", "", {"/.../x.cell"}},
        {"an altcells line without cells does not count", "altcells ,\naltcells /.../y.cell\n", "", {"/.../y.cell"}},
        {"other lines are ignored", "cell /.../z.cell\n", "", {}},
    };
    for (auto &c : cases) {
        sso_config cfg = parse_sso_text(c.text);
        EXPECT_EQ(cfg.default_cell, c.default_cell) << c.name;
        EXPECT_EQ(cfg.alt_cells, c.alt) << c.name;
    }
    // The second altcells line adds no cells, but it must leave an event, so the repetition can
    // still be reported.
    sso_config rep = parse_sso_text("altcells /.../x.cell\naltcells /.../y.cell\n");
    ASSERT_EQ(rep.events.size(), 2u);
    EXPECT_EQ(rep.events[1].what, sso_event::alt_repeated);
}

TEST(SsoCell, LongLinesAreReadInPiecesAndValuesCut)
{
    // The cell has 5 + 1100 = 1105 characters. The keyword and its blank take 12 of the first
    // 1023, which leaves 1011 for the value; the other 94 form a line without a keyword and are
    // ignored.
    std::string cell = "/.../" + std::string(1100, 'c');
    sso_config cfg = parse_sso_text("defaultcell " + cell + "\n");
    EXPECT_EQ(cfg.default_cell, cell.substr(0, 1023 - 12)) << "the first 1023 characters are one line";
    // the rest of a long line is a line of its own
    std::string filler(1023, '#');
    // The filler is exactly one piece long, so the keyword starts the next one. With one more '#',
    // that piece would begin with '#' and be a comment.
    cfg = parse_sso_text(filler + "defaultcell /.../tail.cell\n");
    EXPECT_EQ(cfg.default_cell, "/.../tail.cell");
}

TEST(SsoCell, OnlyASafeFileCounts)
{
    temp_dcelocal local;
    const std::string path = sso_cell_path(local.dir());
    // Creates the directory but not the file, so the first read meets a missing file in an
    // existing directory.
    std::filesystem::create_directories(local.dir() + "/etc/security");
    sso_config cfg;
    EXPECT_EQ(read_sso_file(path, &cfg), sso_read::missing);
    std::ofstream(path) << "defaultcell /.../a.cell\n";
    // Sets the mode outright, since the mode at creation depends on the umask.
    chmod(path.c_str(), 0644);
    // The file belongs to whoever runs the test, so the checks from here on need root, as does the
    // chown below. The missing-file check has already run by now.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own the file";
    ASSERT_EQ(read_sso_file(path, &cfg), sso_read::ok);
    EXPECT_EQ(cfg.default_cell, "/.../a.cell");
    chmod(path.c_str(), 0664);
    EXPECT_EQ(read_sso_file(path, &cfg), sso_read::bad_permissions) << "group-writable";
    chmod(path.c_str(), 0646);
    EXPECT_EQ(read_sso_file(path, &cfg), sso_read::bad_permissions) << "writable by others";
    // Back to an accepted mode, so that the owner is the only reason left for a refusal.
    chmod(path.c_str(), 0644);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_sso_file(path, &cfg), sso_read::bad_permissions) << "not owned by root";
    // Makes the target acceptable again; the refusal that follows is then due to the link and not
    // to the file it points to.
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    const std::string link = local.dir() + "/etc/security/sso_link";
    std::filesystem::create_symlink(path, link);
    EXPECT_EQ(read_sso_file(link, &cfg), sso_read::bad_permissions) << "a link is not followed";
}

TEST(SsoCell, CellListsSplitAtEveryComma)
{
    // Unlike the altcells reader, this splitter keeps empty entries and leading blanks:
    // "/.../a,/.../b,, /.../c" gives four entries, the third empty and the fourth starting with a
    // blank.
    struct {
        const char *text;
        std::vector<std::string> entries; // empty: no list at all
    } cases[] = {
        {nullptr, {}},          {"", {}},
        {"/.../a", {"/.../a"}}, {"/.../a,/.../b,, /.../c", {"/.../a", "/.../b", "", " /.../c"}},
        {",", {"", ""}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        char **list = reinterpret_cast<char **>(&c); // anything but null: it must be reset
        ASSERT_EQ(parse_cell_list(c.text, &list), 0);
        std::vector<std::string> got;
        // A null pointer ends the list, and the test on e covers the case of no list at all.
        for (char **e = list; e && *e; ++e)
            got.push_back(*e);
        EXPECT_EQ(got, c.entries);
        // Tells no list from a list of empty names: "" gives null, while "," gives a list of two
        // empty strings.
        EXPECT_EQ(list == nullptr, c.entries.empty());
        free_cell_list(list);
    }
    // A null result pointer is accepted and still returns 0, and freeing a null list must do no
    // harm.
    EXPECT_EQ(parse_cell_list("a,b", nullptr), 0);
    free_cell_list(nullptr);
}
