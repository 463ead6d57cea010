// Tests of libfsconf: every hook is found by name and answers that DFS is absent.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Every hook resolves by name from the built library, as libcellconf finds
// them in a loading program; each answers that DFS is absent.
TEST(Fsconf, EighteenHooksResolveByNameAndAnswerNoDfs)
{
    std::string path = std::string(DCEHOST_BINARY_DIR) + "/lib/libfsconf.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char *returning_int[] = {
        "dff_get_current_config",
        "dff_AllocCellStruct",
        "dff_write_config_rsp",
        "dff_read_config_rsp",
        "dff_getNextRspHostId",
        "dff_getRspHostInfo",
        "MigrateDFS",
        "ScrapeDFS",
        "IsDfsConfigured",
        "IsDfsInstalled",
        "dff_display_component_states",
        "AnyDfsDaemonRunning",
        "dff_PutMsg",
        "dff_PrintLogMsg",
        "dff_sprintf",
        "dff_prompt",
    };
    for (const char *name : returning_int) {
        void *sym = dlsym(lib, name);
        ASSERT_NE(sym, nullptr) << name;
        // each through the type it is defined with (calling through another one is undefined)
        std::string n = name;
        int answer;
        if (n == "ScrapeDFS" || n == "IsDfsConfigured" || n == "AnyDfsDaemonRunning")
            answer = reinterpret_cast<int (*)()>(sym)();
        else if (n == "IsDfsInstalled")
            answer = reinterpret_cast<int (*)(const char *)>(sym)("/opt/dcelocal");
        else
            answer = reinterpret_cast<int (*)(...)>(sym)("/opt/dcelocal", 0x80000, 1);
        EXPECT_EQ(answer, 0) << name;
    }
    for (const char *name : {"dff_FreeCellStruct", "dff_free_msg"}) {
        void *sym = dlsym(lib, name);
        ASSERT_NE(sym, nullptr) << name;
        reinterpret_cast<void (*)(...)>(sym)(nullptr);
    }
    EXPECT_EQ(sizeof returning_int / sizeof *returning_int + 2, 18u);
    dlclose(lib);
}

} // namespace
