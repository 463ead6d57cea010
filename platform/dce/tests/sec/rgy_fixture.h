// A local cell "/.../test.cell" with a registry fixture loaded through dcecell, and the
// small helpers the registry tests share.
#pragma once

#include "../rpc/peer.h"
#include "../../../cell/tests/fixture_store.h"

#include <dce/sec_rgy.h>

#include <fstream>
#include <string>
#include <vector>

namespace rgy_test {

inline const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";

inline std::string fixture(const std::string &name) { return std::string(DCEHOST_TEST_DIR) + "/tests/sec/" + name; }

// Runs dcecell with args; its exit code, its output in *out.
inline int run(std::vector<std::string> args, std::string *out = nullptr)
{
    args.insert(args.begin(), dcecell);
    peer p(args);
    std::string text = p.rest();
    if (out)
        *out = text;
    return p.wait();
}

inline std::string str(const unsigned char *s) { return reinterpret_cast<const char *>(s); }

inline unsigned_char_p_t uc(const char *s) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s)); }

// The cell with the fixtures loaded in order, and a site of it opened.
class Cell : public ::testing::Test {
  protected:
    explicit Cell(std::vector<std::string> fixtures = {"registry.cell"}) : fixtures_(std::move(fixtures)) {}
    void SetUp() override
    {
        std::ofstream(local.dir() + "/dce_cf.db") << "cellname /.../test.cell\nhostname hosts/h1\n";
        ASSERT_EQ(fixture_store::create(fixture(fixtures_[0])), 0);
        for (size_t i = 1; i < fixtures_.size(); ++i)
            ASSERT_EQ(run({"load", fixture(fixtures_[i])}), 0) << fixtures_[i];
        error_status_t st;
        sec_rgy_site_open(uc("/.:"), &h, &st);
        ASSERT_EQ(st, error_status_ok);
    }
    void TearDown() override
    {
        error_status_t st;
        sec_rgy_site_close(h, &st);
    }
    temp_dcelocal local;
    sec_rgy_handle_t h = nullptr;

  private:
    std::vector<std::string> fixtures_;
};

} // namespace rgy_test
