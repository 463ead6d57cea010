// Tests of the message calls: default tables, printing and installed catalogues.
#include <dce/dce_msg.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// test codes in a facility of their own, so catalogues of other tests never apply
const dce_msg_table_t kTable[] = {
    {0x1a1b2001, "file %s not found, code %d"},
    {0x1a1b2002, "no conversions"},
    {0x1a1b2003, "%s and %s"},
};

std::string take(unsigned char *p)
{
    std::string s = p ? reinterpret_cast<char *>(p) : "<null>";
    std::free(p);
    return s;
}

class Msg : public ::testing::Test {
  protected:
    void SetUp() override
    {
        unsigned32 st = 1;
        dce_msg_define_msg_table(kTable, 3, &st);
        ASSERT_EQ(st, msg_s_ok);
        unsetenv("NLSPATH");
    }
};

TEST_F(Msg, DefaultTablesFormatAndUnknownCodesGiveNoText)
{
    EXPECT_EQ(take(dce_sprintf(0x1a1b2001, "/x", 7)), "file /x not found, code 7");
    unsigned32 st = 1;
    EXPECT_EQ(take(dce_msg_get_msg(0x1a1b2003, &st)), "%s and %s");
    EXPECT_EQ(st, msg_s_ok);
    EXPECT_EQ(dce_msg_get_msg(0x1a1b20ff, &st), nullptr);
    EXPECT_EQ(st, msg_s_not_found);
    EXPECT_EQ(dce_sprintf(0x1a1b20ff), nullptr);
    EXPECT_EQ(dce_printf(0x1a1b20ff), -1);

    dce_msg_define_msg_table(nullptr, 0, &st);
    EXPECT_EQ(st, msg_s_bad_table);

    // a later table replaces the text of a code it defines again
    const dce_msg_table_t again[] = {{0x1a1b2002, "replaced"}};
    dce_msg_define_msg_table(again, 1, &st);
    EXPECT_EQ(take(dce_sprintf(0x1a1b2002)), "replaced");
    dce_msg_define_msg_table(kTable, 3, &st);
}

TEST_F(Msg, PrintfWritesTheFormattedText)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dce_fprintf(f, 0x1a1b2003, "a", "b"), 7);
    std::rewind(f);
    char buf[32] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "a and b");
    std::fclose(f);
}

// A catalogue built with gencat and found through NLSPATH supplies the text; a
// catalogue text asking for other arguments than the built-in one is not used.
TEST_F(Msg, InstalledCatalogueReplacesBuiltInText)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("dcemsg." + std::to_string(getpid()));
    fs::create_directories(dir);
    char name[32];
    dce_msg_cat_name(0x1a1b2001, name, sizeof name);
    EXPECT_STREQ(name, "dce1a1b2.cat");
    {
        std::ofstream src(dir / "m.msg");
        src << "$set 1\n"
            << dce_msg_cat_number(0x1a1b2001) << " Datei %s fehlt, Code %d\n"
            << dce_msg_cat_number(0x1a1b2003) << " %d is wrong here %s\n"
            << "9 only in the catalogue\n";
    }
    std::string cmd = "gencat " + (dir / name).string() + " " + (dir / "m.msg").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    setenv("NLSPATH", (dir.string() + "/%N").c_str(), 1);

    EXPECT_EQ(take(dce_sprintf(0x1a1b2001, "/x", 7)), "Datei /x fehlt, Code 7");
    EXPECT_EQ(take(dce_sprintf(0x1a1b2003, "a", "b")), "a and b");
    EXPECT_EQ(take(dce_sprintf(0x1a1b2009)), "only in the catalogue");
    EXPECT_EQ(take(dce_sprintf(0x1a1b2002)), "no conversions"); // not in the catalogue
    unsigned32 st;
    EXPECT_EQ(take(dce_msg_get_default_msg(0x1a1b2001, &st)), "file %s not found, code %d");

    unsetenv("NLSPATH");
    EXPECT_EQ(take(dce_sprintf(0x1a1b2001, "/x", 7)), "file /x not found, code 7");
    fs::remove_all(dir);
}

} // namespace
