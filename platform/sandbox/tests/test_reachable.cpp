// --reachable: inside the sandbox every user may enter a tree below directories only their
// owner may enter; the tree stays writable, its neighbours are seen read-only, and nothing
// changes outside.
#include <sandbox/sandbox_test.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

struct Checkout {
    std::string top, tree;
    Checkout()
    {
        char tmpl[] = "/tmp/reachable.XXXXXX"; // mode 0700, as a home directory
        if (mkdtemp(tmpl) == nullptr)
            return;
        top = tmpl;
        std::filesystem::create_directories(top + "/closed/src/build");
        chmod((top + "/closed").c_str(), 0700);
        tree = top + "/closed/src";
        std::ofstream(tree + "/build/tool") << "#!/bin/sh\necho ran as $(id -un)\n";
        chmod((tree + "/build/tool").c_str(), 0755);
        std::ofstream(top + "/closed/neighbour") << "kept\n";
    }
    ~Checkout() { std::filesystem::remove_all(top); }
};

// The script run as nobody in a sandbox with the options; its output and status.
int as_nobody(const std::vector<std::string> &options, const std::string &script, std::string &out)
{
    return sandbox::run(
        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c", script}, out,
        options);
}

TEST(SandboxReachable, OthersEnterTheTreeOnlyInsideAndItStaysWritable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and unshare for the sandbox";
    Checkout co;
    ASSERT_FALSE(co.top.empty());
    std::string out;
    // without the option nobody cannot reach the program
    EXPECT_NE(as_nobody({}, co.tree + "/build/tool", out), 0) << out;
    out.clear();
    ASSERT_EQ(as_nobody({"--reachable", co.tree}, co.tree + "/build/tool", out), 0) << out;
    EXPECT_NE(out.find("ran as nobody"), std::string::npos) << out;

    // root writes into the tree (bound again as it is) and the write reaches the real tree;
    // the neighbours of the way are seen, read-only
    out.clear();
    std::string script = "echo written > " + co.tree + "/build/out && cat " + co.top + "/closed/neighbour && ! touch " +
                         co.top + "/closed/new 2>/dev/null && stat -c %a " + co.top + "/closed";
    ASSERT_EQ(sandbox::run({"/bin/sh", "-c", script}, out, {"--reachable", co.tree}), 0) << out;
    EXPECT_NE(out.find("kept\n"), std::string::npos) << out;
    EXPECT_NE(out.find("755\n"), std::string::npos) << out;
    std::ifstream written(co.tree + "/build/out");
    std::string line;
    std::getline(written, line);
    EXPECT_EQ(line, "written");

    // outside nothing changed
    struct stat st;
    ASSERT_EQ(stat((co.top + "/closed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(co.top + "/closed/new"));
}

TEST(SandboxReachable, ANameThatIsNoDirectoryIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and unshare for the sandbox";
    std::string out;
    EXPECT_EQ(sandbox::run({"/bin/true"}, out, {"--reachable", "/nonexistent/tree"}), 2) << out;
    EXPECT_NE(out.find("--reachable /nonexistent/tree: not a directory"), std::string::npos) << out;
}

} // namespace
