// The login table of the test installation's store, read and changed behind the
// runtime's back: what another process (a purge, a refresh, an administrator) does to it.
#pragma once

#include <cell/login.h>
#include <cell/store.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace logintest {

// Runs fn in a child process with the installation's store and waits for it: the
// change is committed by another process, as a purge or a refresh elsewhere is.
inline void in_other_process(const std::function<void(cell::Store &)> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::string err;
        auto s = cell::Store::open_default(false, err);
        if (!s)
            _exit(2);
        fn(*s);
        _exit(0);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

inline void sql(cell::Store &s, const std::string &text)
{
    std::string err;
    if (!s.exec(text.c_str(), err))
        _exit(3);
}

inline long long count_rows(const std::string &where = "1")
{
    std::string err;
    auto s = cell::Store::open_default(false, err);
    EXPECT_TRUE(s) << err;
    if (!s)
        return -1;
    cell::Stmt st(*s, ("SELECT count(*) FROM login WHERE " + where).c_str());
    return st.step() ? st.integer(0) : -1;
}

} // namespace logintest
