// Connections of the cell store kept between Stores: what a kept connection must never
// do (read a file no longer at the path, cross a fork, be shared by two threads at
// once), and which files a store may be opened from.
#include <cell/namespace.h>
#include <cell/store.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct StoreDir : ::testing::Test {
    std::string dir, path;
    void SetUp() override
    {
        char tmpl[] = "/tmp/storeconn.XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/var/dcecell.db";
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<cell::Store> open(bool create = false)
    {
        std::string err;
        auto s = cell::Store::open(path, create, err);
        EXPECT_TRUE(s) << err;
        return s;
    }
    bool has(const std::string &name)
    {
        auto s = open();
        cell::NsEntry e;
        std::string err;
        bool found = s && cell::ns_find(*s, name, e, err);
        EXPECT_EQ(err, "");
        return found;
    }
    void add(const std::string &name)
    {
        std::string err;
        ASSERT_EQ(cell::ns_create(*open(true), name, cell::ns_directory, err), cell::NsResult::ok) << err;
    }
};

TEST_F(StoreDir, AKeptConnectionFollowsTheFileAtThePath)
{
    add("/.:/first");
    ASSERT_TRUE(has("/.:/first"));
    // the store is removed and made again while this process keeps a connection to it
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    std::string err;
    EXPECT_FALSE(cell::Store::open(path, false, err)) << "a missing store is not opened from a kept connection";
    add("/.:/second");
    EXPECT_TRUE(has("/.:/second"));
    EXPECT_FALSE(has("/.:/first"));
}

TEST_F(StoreDir, AChildOfAForkUsesConnectionsOfItsOwn)
{
    add("/.:/parent");
    ASSERT_TRUE(has("/.:/parent")); // an idle connection is kept now
    pid_t pid = fork();
    if (pid == 0) {
        std::string err;
        auto s = cell::Store::open(path, false, err);
        bool ok = s && cell::ns_create(*s, "/.:/child", cell::ns_directory, err) == cell::NsResult::ok;
        s.reset();
        std::exit(ok ? 0 : 1);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_TRUE(has("/.:/child"));
    add("/.:/after");
    EXPECT_TRUE(has("/.:/after"));
}

TEST_F(StoreDir, ThreadsWorkOnSeparateStoresAtOnce)
{
    add("/.:/d");
    std::vector<std::thread> threads;
    std::vector<int> failures(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string err, name = "/.:/d/t" + std::to_string(t) + "-" + std::to_string(i);
                auto s = cell::Store::open(path, true, err);
                cell::NsEntry e;
                if (!s || cell::ns_create(*s, name, cell::ns_object, err) != cell::NsResult::ok ||
                    !cell::ns_find(*s, name, e, err))
                    ++failures[t];
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    std::string err;
    EXPECT_EQ(cell::ns_children(*open(), "/.:/d", err).size(), 200u);
}

// The store holds the registry's password hashes: one that another user could have
// written, or a link another user could have planted, must not be read by root.
TEST_F(StoreDir, AStoreOrJournalOfAnotherUserOrALinkIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    passwd *nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    add("/.:/root");
    {
        // the store's content into its file, so that a copy of the file alone holds it
        std::string err;
        ASSERT_TRUE(open()->exec("PRAGMA wal_checkpoint(TRUNCATE)", err)) << err;
    }
    std::string real = path + ".real";
    fs::rename(path, real);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");

    struct Case {
        const char *what;
        std::function<void()> plant;
    };
    auto give_to_nobody = [&](const std::string &p) { ASSERT_EQ(chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0); };
    std::vector<Case> cases{
        {"a store of another user",
         [&] {
             fs::copy_file(real, path);
             give_to_nobody(path);
         }},
        {"a link at the store's name", [&] { fs::create_symlink(real, path); }},
        {"a log of another user beside it",
         [&] {
             fs::copy_file(real, path);
             std::ofstream(path + "-wal") << "x";
             give_to_nobody(path + "-wal");
         }},
        {"a journal of another user beside it",
         [&] {
             fs::copy_file(real, path);
             std::ofstream(path + "-journal") << "x";
             give_to_nobody(path + "-journal");
         }},
    };
    for (const auto &c : cases) {
        c.plant();
        for (bool create : {false, true}) {
            std::string err;
            EXPECT_FALSE(cell::Store::open(path, create, err)) << c.what;
            EXPECT_NE(err.find("not opened"), std::string::npos) << c.what << ": " << err;
        }
        for (const char *suffix : {"", "-wal", "-journal"})
            fs::remove(path + suffix);
    }
    // root's own store, and one of the process's user, open
    fs::copy_file(real, path);
    EXPECT_TRUE(has("/.:/root"));
}

} // namespace
