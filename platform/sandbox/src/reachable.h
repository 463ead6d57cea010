// Directories that every user may enter inside the sandbox (--reachable DIR): a test's build
// and source trees may sit in a checkout only its owner may enter (a home directory of mode
// 0700), while what the test runs as another user (nobody, www-data) is loaded from them.
#pragma once

#include <string>
#include <vector>

namespace sandbox_reach {

struct Plan {
    struct Step {
        std::string path; // a directory on the way to a tree
        int real = -1;    // the directory itself, opened before anything was mounted
        bool cover;       // others may not enter it: an overlay of mode 0755 goes over it
    };
    std::vector<Step> steps; // parents before their children
};

// Opens, before any mount, every directory from / down to each dir that others may not
// enter, and each dir below such a directory. False with a reason when a dir is no directory.
bool plan(const std::vector<std::string> &dirs, Plan &out, std::string &err);

// Inside the sandbox's mount namespace: each directory others may not enter gets a read-only
// overlay whose top is an empty directory of mode 0755 (its own entries show through, with
// their own modes); each tree is then bound over itself again, as it is, writable.
bool lay(const Plan &plan, std::string &err);

} // namespace sandbox_reach
