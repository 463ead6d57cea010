// Tests of the installation paths under DCELOCAL.
#include <dce/dce_paths.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Changes DCELOCAL several times and reads the path names after each change, which works because
// they look at the environment at each use, not once at start.
TEST(DcePaths, FollowDcelocalAndKeepEveryTextHandedOut)
{
    unsetenv("DCELOCAL");
    EXPECT_STREQ(dcelocal_path, "/opt/dcelocal");
    setenv("DCELOCAL", "", 1); // empty counts as unset
    EXPECT_STREQ(dcelocal_path, "/opt/dcelocal");
    setenv("DCELOCAL", "/tmp/install one", 1);
    // Held across the next change of DCELOCAL, so the later check can show that texts handed out
    // earlier keep their contents.
    const char *first = dcelocal_path;
    EXPECT_STREQ(first, "/tmp/install one");
    EXPECT_STREQ(dceshared_path, "/tmp/install one");
    setenv("DCELOCAL", "/srv/other", 1);
    EXPECT_STREQ(dcelocal_path, "/srv/other");
    EXPECT_STREQ(first, "/tmp/install one"); // still valid
    char agent_dir[256];
    std::snprintf(agent_dir, sizeof agent_dir, "%s/var/adm/time/", dcelocal_path);
    EXPECT_EQ(std::string(agent_dir), "/srv/other/var/adm/time/");
    unsetenv("DCELOCAL");
}
