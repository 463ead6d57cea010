// Key-table files that are damaged, truncated, links or not files at all: refused
// with a status, read within bounds (run under ASan), and never written through.
#include "key_fixture.h"

#include <unistd.h>

namespace keytest {
namespace {

TEST_F(Keys, DamagedOrTruncatedTablesAreRefused)
{
    set_key(file_arg(), "svc/web", 3, web_key);
    set_key(file_arg(), "hosts/h1/idms-server", 1, idms_key);
    const std::string good = slurp(tab());
    ASSERT_EQ(get_key(file_arg(), "svc/web", 0), error_status_ok);

    std::vector<std::string> damaged;
    for (size_t n = 0; n < good.size(); ++n)
        damaged.push_back(good.substr(0, n));
    for (size_t i = 0; i < good.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string d = good;
            d[i] = static_cast<char>(d[i] ^ (1 << bit));
            damaged.push_back(d);
        }
    damaged.push_back(good + '\0');
    damaged.push_back(good + good);
    for (const auto &d : damaged) {
        spill(tab(), d);
        ASSERT_EQ(get_key(file_arg(), "svc/web", 0), sec_key_mgmt_e_ktfile_damaged) << "size " << d.size();
    }

    // a damaged table is not replaced by a writer either: its entries would be lost
    spill(tab(), good.substr(0, good.size() - 1));
    set_key(file_arg(), "svc/web", 4, web_key, sec_key_mgmt_e_ktfile_damaged);
    EXPECT_EQ(slurp(tab()), good.substr(0, good.size() - 1));

    // larger than any table may be
    spill(tab(), good + std::string(1 << 20, 'x'));
    EXPECT_EQ(get_key(file_arg(), "svc/web", 0), sec_key_mgmt_e_ktfile_damaged);
}

TEST_F(Keys, LinksAndOtherFilesAreNeverFollowed)
{
    set_key(file_arg("real.tab"), "svc/web", 3, web_key);
    const std::string real = slurp(tab("real.tab"));
    ASSERT_EQ(symlink(tab("real.tab").c_str(), tab("link.tab").c_str()), 0);
    ASSERT_EQ(mkdir(tab("dir.tab").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(tab("fifo.tab").c_str(), 0600), 0);

    for (const char *name : {"link.tab", "dir.tab", "fifo.tab", "missing.tab"})
        EXPECT_EQ(get_key(file_arg(name), "svc/web", 0), sec_key_mgmt_e_ktfile_access) << name;
    for (const char *name : {"link.tab", "dir.tab", "fifo.tab"})
        set_key(file_arg(name), "svc/web", 4, idms_key, sec_key_mgmt_e_ktfile_access);

    // the link still points at an untouched table
    char target[4096] = {};
    ASSERT_GT(readlink(tab("link.tab").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), tab("real.tab"));
    EXPECT_EQ(slurp(tab("real.tab")), real);
}

} // namespace
} // namespace keytest
