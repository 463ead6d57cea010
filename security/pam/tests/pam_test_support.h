// The PAM tests' world: a temporary installation with the fixture cell, the helper where
// pam_cell looks for it, and small ways to run programs and talk to a helper.
#pragma once

#include "../../../platform/cell/tests/fixture_store.h"
#include "../../../platform/dce/tests/rpc/peer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pamtest {

inline const std::string bin = std::string(DCEHOST_BINARY_DIR) + "/bin";
inline const std::string module_path = std::string(DCEHOST_BINARY_DIR) + "/lib/pam_cell.so";
inline const std::string fixture = std::string(DCEHOST_TEST_DIR) + "/tests/cell.fixture";
inline constexpr const char cell_name[] = "/.../test.cell";

// Runs argv; its exit code, its output in *out.
inline int run(std::vector<std::string> argv, std::string *out = nullptr)
{
    peer p(std::move(argv));
    std::string text = p.rest(30000);
    if (out)
        *out = text;
    return p.wait();
}

// The installation of one test: dce_cf.db, the cell from the fixture, bin/cellpamhelp.
class Installation {
  public:
    Installation()
    {
        const std::string &d = local_.dir();
        std::ofstream(d + "/dce_cf.db") << "cellname " << cell_name << "\nhostname hosts/h1\n";
        std::filesystem::create_directories(d + "/bin");
        std::filesystem::create_directories(d + "/etc/security");
        std::filesystem::create_symlink(bin + "/cellpamhelp", d + "/bin/cellpamhelp");
        ok_ = fixture_store::create(fixture, d) == 0;
    }
    bool ok() const { return ok_; }
    const std::string &dir() const { return local_.dir(); }
    std::string creds() const { return dir() + "/var/security/creds"; }
    // The sso_cell file with text, owned by root and mode 0644 unless told.
    void sso_cell(const std::string &text, mode_t mode = 0644) const
    {
        const std::string p = dir() + "/etc/security/sso_cell";
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
    }
    // From now on this host belongs to /.../other.cell, which knows /.../test.cell as a
    // foreign cell: logins made so far come from a cell other than the host's.
    void move_host_to_other_cell() const
    {
        std::ofstream(dir() + "/dce_cf.db") << "cellname /.../other.cell\nhostname hosts/h1\n";
        EXPECT_EQ(cell({"add", "cell", cell_name}), 0);
    }
    int cell(std::vector<std::string> args) const
    {
        args.insert(args.begin(), bin + "/dcecell");
        return run(args);
    }
    // Credential files now present.
    std::vector<std::string> cred_files() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(creds(), ec))
            out.push_back(e.path().filename());
        return out;
    }

  private:
    temp_dcelocal local_;
    bool ok_ = false;
};

// Processes that are children of this one (helpers left behind would show here).
inline int children()
{
    int n = 0;
    std::error_code ec;
    const std::string me = std::to_string(getpid());
    for (auto &e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream f(e.path() / "children");
        std::string pid;
        while (f >> pid)
            ++n;
    }
    return n;
}

} // namespace pamtest
