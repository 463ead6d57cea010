// Tests of the cell configuration calls over a dce_cf.db of the test's own.
#include <dce/dce_cf.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks how cell and host names are read from dce_cf.db in the directory that DCELOCAL names.
// SetUp creates a directory per process and sets DCELOCAL before any lookup; db() writes the file,
// so until a test calls it there is none. TearDown deletes the directory, and no database passes
// to the next test.
class Cf : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("dcecf." + std::to_string(getpid()));
        fs::create_directories(dir);
        setenv("DCELOCAL", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    void db(const std::string &text) { std::ofstream(dir / "dce_cf.db") << text; }
};

// Takes ownership of a malloc'd result and frees it; null becomes "<null>", so a failed lookup
// shows as a mismatch.
std::string take(char *p)
{
    std::string s = p ? p : "<null>";
    std::free(p);
    return s;
}

TEST_F(Cf, ReadsKeysOfTheDatabase)
{
    db("# comment\n"
       " cellname /.../indented\n"   // not at the start of the line
       "cellnamex /.../longer-key\n" // another key
       "cellname\t/.../cell.example.com\r\n"
       "hostname hosts/h1\n"
       "cellname /.../second\n");
    char *v = nullptr;
    unsigned32 st = 1;
    dce_cf_get_cell_name(&v, &st);
    EXPECT_EQ(st, dce_cf_st_ok);
    EXPECT_EQ(take(v), "/.../cell.example.com");
    dce_cf_get_host_name(&v, &st);
    EXPECT_EQ(st, dce_cf_st_ok);
    EXPECT_EQ(take(v), "hosts/h1");
    // A null host means the configured one; a bare "h2" gets the hosts/ prefix.
    dce_cf_profile_entry_from_host(nullptr, &v, &st);
    EXPECT_EQ(take(v), "hosts/h1/profile");
    dce_cf_profile_entry_from_host("h2", &v, &st);
    EXPECT_EQ(take(v), "hosts/h2/profile");
    dce_cf_find_name_by_key("nosuchkey", &v, &st);
    EXPECT_EQ(st, dce_cf_e_no_match);
    EXPECT_EQ(v, nullptr);
}

TEST_F(Cf, MissingFileOrKey)
{
    // Starts non-null to prove that a failing call sets it to null.
    char *v = reinterpret_cast<char *>(1);
    unsigned32 st = 0;
    dce_cf_get_cell_name(&v, &st);
    EXPECT_EQ(st, dce_cf_e_file_open);
    EXPECT_EQ(v, nullptr);

    db("cellname /.../c\n");
    dce_cf_get_host_name(&v, &st);
    EXPECT_EQ(st, dce_cf_e_no_match);
    EXPECT_EQ(v, nullptr);

    // DCELOCAL with a trailing slash names the same file
    setenv("DCELOCAL", (dir.string() + "/").c_str(), 1);
    EXPECT_EQ(take(dce_cf_db_path()), (dir / "dce_cf.db").string());
    dce_cf_get_cell_name(&v, &st);
    EXPECT_EQ(take(v), "/.../c");
}

} // namespace
