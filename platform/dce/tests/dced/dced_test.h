// For dced's tests: the fixture cell in the sandbox's installation, and the stand-in
// dced started from it (stopped when the test ends, also on failure).
#pragma once

#include "../rpc/peer.h"
#include "../../../cell/tests/fixture_store.h"

#include <dce/dced.h>
#include <sandbox/sandbox_test.h>

#include <chrono>
#include <memory>
#include <thread>

namespace dced_test {

inline const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";

inline unsigned_char_p_t uc(const char *s) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s)); }

inline std::string dcelocal() { return std::getenv("DCELOCAL"); }

// runs dcecell with args; its exit code
inline int cell_tool(std::vector<std::string> args)
{
    args.insert(args.begin(), dcecell);
    peer p(args);
    p.rest();
    return p.wait();
}

// dce_cf.db naming the cell and this host, and the cell store from the fixture
inline void make_cell()
{
    std::ofstream(dcelocal() + "/dce_cf.db") << "cellname /.../test.cell\nhostname hosts/testhost\n";
    ASSERT_EQ(fixture_store::create(std::string(DCEHOST_TEST_DIR) + "/tests/dced/dced.cell"), 0);
}

// the secval service answering, i.e. dced up
inline bool dced_answers()
{
    dced_binding_handle_t h;
    error_status_t st;
    dced_binding_create(uc("secval"), dced_c_binding_syntax_default, &h, &st);
    if (st != error_status_ok)
        return false;
    boolean32 active;
    dced_secval_status(h, &active, &st);
    error_status_t ignored;
    dced_binding_free(h, &ignored);
    return st == error_status_ok;
}

inline std::unique_ptr<peer> start_dced()
{
    auto p = std::make_unique<peer>(std::vector<std::string>{dcelocal() + "/bin/dced"});
    // up in a fraction of a second; a loaded machine may take seconds to run it
    bool up = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !(up = dced_answers()) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(up) << "the stand-in dced did not come up";
    return p;
}

// a binding, freed at the end of the scope
struct binding {
    explicit binding(const char *name) { dced_binding_create(uc(name), dced_c_binding_syntax_default, &h, &status); }
    ~binding()
    {
        error_status_t st;
        if (h)
            dced_binding_free(h, &st);
    }
    binding(const binding &) = delete;
    binding &operator=(const binding &) = delete;
    dced_binding_handle_t h = nullptr;
    error_status_t status = 0;
};

inline uuid_t to_uuid(const char *text)
{
    uuid_t u;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(text), &u, &st);
    return u;
}

} // namespace dced_test
