// A configuration program as the product's scripts run one: it links only the
// DCE runtime and the DFS hooks and loads libcellconf at run time, which must
// find everything it leaves to the loading program.
#include <dce/dce_error.h>

#include <dlfcn.h>
#include <fnmatch.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int IsDfsConfigured(void);

namespace {

namespace fs = std::filesystem;

TEST(LoadingProgram, LoadsLibcellconfAtRunTimeAndLogs)
{
    char tmpl[] = "/tmp/cellconf-load.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path local = tmpl;
    fs::create_directories(local / "etc");
    // the start-up object takes its log names from the environment at load time
    setenv("DCELOCAL", local.c_str(), 1);
    unsetenv("DCE_CFG_LOGPATH");

    // the program uses the runtime and the hooks itself, as a real one does
    dce_error_string_t text;
    int st;
    dce_error_inq_text(0, text, &st);
    ASSERT_EQ(IsDfsConfigured(), 0);

    std::string lib = std::string(DCEHOST_BINARY_DIR) + "/lib/libcellconf.so";
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto put = reinterpret_cast<int (*)(int, ...)>(dlsym(h, "PutMsg"));
    auto end = static_cast<const char *const *>(dlsym(h, "EndMsg"));
    auto init = reinterpret_cast<void (*)(const char *)>(dlsym(h, "InitializeLoggingSimple"));
    ASSERT_TRUE(put && end && init);

    testing::internal::CaptureStdout();
    init("loader");
    EXPECT_EQ(put(309, "dlopen", "0", *end), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0x11315359: The return code from dlopen was 0. \n");
    std::ifstream in(local / "etc/cellconf.log");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(fnmatch("*loader is starting at *0x11315359: The return code from dlopen was 0. \n", s.str().c_str(), 0),
              0)
        << s.str();
    if (!HasFailure())
        fs::remove_all(local);
}

} // namespace
