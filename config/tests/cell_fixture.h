// A small stand-in cell for the probe and query tests: dce_cf.db naming the cell
// "/.../demo.cell" and this host "alpha", a cell store made from fixture lines,
// namespace exports, and stand-in daemons started as children. Inside a sandbox the
// installation is the sandbox's own (bin/ holds the stand-in daemons).
#pragma once

#include "foundation_fixture.h"
#include "../../platform/dce/tests/rpc/peer.h"
#include "../../platform/cell/tests/fixture_store.h"

#include <dce/dce_clock.h>
#include <dce/dce_handles.h>
#include <dce/rpc.h>
#include <dce/uuid.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

class CellTest : public FoundationTest {
  protected:
    void SetUp() override
    {
        const char *installed = std::getenv("DCELOCAL");
        std::string installation = installed ? installed : "";
        FoundationTest::SetUp();
        const char *sandboxed = std::getenv("DCEHOST_SANDBOX");
        if (sandboxed && std::string(sandboxed) == "1" && !installation.empty())
            setenv("DCELOCAL", installation.c_str(), 1);
        home_ = std::getenv("DCELOCAL");
        mkdir((home_ + "/etc").c_str(), 0755);
        mkdir((home_ + "/tmp").c_str(), 01777);
        std::ofstream(home_ + "/dce_cf.db") << "cellname /.../demo.cell\nhostname hosts/alpha\n";
    }

    void TearDown() override
    {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        dce_clock_set_scale(1);
        FoundationTest::TearDown();
    }

    std::string Home(const std::string &rel) const { return home_ + "/" + rel; }

    static int Dcecell(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell");
        peer p(args);
        p.rest();
        return p.wait();
    }

    // A new cell store from fixture lines.
    void MakeCell(const std::string &fixture)
    {
        ASSERT_EQ(fixture_store::create_from_text(fixture, home_), 0) << fixture;
    }

    void WriteHome(const std::string &rel, const std::string &content)
    {
        std::ofstream(Home(rel), std::ios::binary) << content;
    }

    // Exports `binding` ("ncacn_ip_tcp:10.0.0.7") for the interface "uuid,major.minor"
    // into the entry, with an object UUID when one is given.
    static void Export(const std::string &entry, const std::string &interface, const std::string &binding,
                       const char *object = nullptr)
    {
        rpc_if_rep_t ifs{};
        ifs.ifspec_vers = 1;
        size_t comma = interface.find(','), dot = interface.find('.', comma);
        unsigned32 st;
        uuid_from_string(reinterpret_cast<const unsigned_char_t *>(interface.substr(0, comma).c_str()), &ifs.id, &st);
        ASSERT_EQ(st, 0u) << interface;
        unsigned major = std::stoul(interface.substr(comma + 1, dot - comma - 1));
        unsigned minor = std::stoul(interface.substr(dot + 1));
        ifs.vers = minor << 16 | major;
        rpc_binding_handle_t b = nullptr;
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding.c_str())), &b,
                                        &st);
        ASSERT_EQ(st, 0u) << binding;
        struct {
            unsigned32 count;
            rpc_binding_handle_t h[1];
        } vec{1, {b}};
        uuid_t obj;
        uuid_p_t objs[1] = {&obj};
        struct {
            unsigned32 count;
            uuid_p_t u[1];
        } ovec{1, {objs[0]}};
        if (object)
            uuid_from_string(reinterpret_cast<const unsigned_char_t *>(object), &obj, &st);
        rpc_ns_binding_export(rpc_c_ns_syntax_default,
                              reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(entry.c_str())), &ifs,
                              reinterpret_cast<rpc_binding_vector_p_t>(&vec),
                              object ? reinterpret_cast<uuid_vector_p_t>(&ovec) : nullptr, &st);
        EXPECT_EQ(st, 0u) << entry;
        rpc_binding_free(&b, &st);
    }

    // Runs `program` (argv[0] as given) as a child with its output on /dev/null.
    pid_t Spawn(const std::string &program)
    {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    // Waits until a server of `interface` ("uuid,major.minor") answers on this host.
    static bool Answers(const std::string &rpcprobe_target)
    {
        for (int i = 0; i < 200; ++i) {
            peer p({std::string(DCEHOST_BINARY_DIR) + "/bin/rpcprobe", rpcprobe_target});
            p.rest();
            if (p.wait() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The DCE handles this process holds open (registry sites, name-service contexts,
    // bindings, clerk handles), as one comparable text.
    static std::string OpenHandles()
    {
        dce_handle_counts_t c{};
        dce_handle_counts(&c);
        return "sites " + std::to_string(c.registry_sites) + ", ns contexts " + std::to_string(c.ns_contexts) +
               ", bindings " + std::to_string(c.bindings) + ", clerk handles " + std::to_string(c.clerk_handles);
    }

    // Waits (a few seconds at most) until the open handles are `expected` again: a worker
    // that outlived its time-out gives its handles back when it ends.
    static std::string HandlesSettleAt(const std::string &expected)
    {
        std::string now = OpenHandles();
        for (int i = 0; i < 600 && now != expected; ++i) { // up to 30 s: the call is due to end
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = OpenHandles();
        }
        return now;
    }

    std::string home_;
    std::vector<pid_t> children_;
};
