// bindresolve over a namespace written through the name-service calls: golden outputs
// for profiles, nested groups and server entries, argument errors, deep nesting and a
// profile that lists itself.
#include <cstdlib>
#include <vector>

#include <dce/rpc.h>

#include "command_run.h"
#include "../../../platform/cell/tests/fixture_store.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::Output;
using cmdtest::Slurp;
using cmdtest::Spit;

// Builds a small name-service namespace in a temporary tree, runs bindresolve over it and compares
// output, error text and exit status with expected values. SetUp points DCELOCAL at the tree
// before the first name-service call, so that the entries are written there. BuildNamespace then
// creates them through Export, Member and Element, which check the status of the call that stores
// the entry. The tests start the program through Resolve, which does not name DCELOCAL itself and
// so relies on the value SetUp put in the environment.
unsigned char *U(const char *t) { return reinterpret_cast<unsigned char *>(const_cast<char *>(t)); }

const std::string kUsage = "Usage: bindresolve -d | -n <entry> [-s] [-p] [-l <#>]\n"
                           "  -d         : Use RPC_DEFAULT_ENTRY environment variable\n"
                           "  -l <#>     : Levels to recursively descend\n"
                           "  -n <entry> : Namespace entry to resolve\n"
                           "  -p         : Profile entry information printed\n"
                           "  -s         : Server entry information printed\n";

class Bindresolve : public cmdtest::TempTree {
  protected:
    void SetUp() override
    {
        // This must come first: it creates dir, and the environment variable, the cell file and
        // the store all take their path from it.
        TempTree::SetUp();
        ::setenv("DCELOCAL", dir.c_str(), 1);
        // The cell name set here is the reason the expected texts show a member stored as
        // /.:/srv/a under the name /.../c/srv/a.
        Spit(dir / "dce_cf.db", "cellname /.../c\n");
        ASSERT_EQ(fixture_store::create_from_text("nsdir /.:/srv\nnsdir /.:/deep\n", dir.string()), 0);
        BuildNamespace();
    }
    void TearDown() override
    {
        ::unsetenv("DCELOCAL");
        TempTree::TearDown();
    }

    // ASSERT_EQ returns from Check only, so a caller carries on after a failure; the test is still
    // marked as failed.
    static void Check(const char *what, unsigned32 st) { ASSERT_EQ(st, rpc_s_ok) << what; }

    void Export(const char *entry, const char *if_uuid, unsigned major, unsigned minor,
                const std::vector<std::string> &bindings, const char *object)
    {
        rpc_if_rep_t spec{};
        unsigned32 st;
        uuid_from_string(U(if_uuid), &spec.id, &st);
        spec.ifspec_vers = 1;
        // The major version goes in the low 16 bits and the minor in the high 16: version 1.2
        // becomes 0x00020001.
        spec.vers = major | minor << 16;
        // The vector struct is followed by its handles, so the buffer is sized at run time: the
        // struct plus one handle for each binding.
        std::vector<char> mem(sizeof(rpc_binding_vector_t) + bindings.size() * sizeof(rpc_binding_handle_t));
        auto *v = reinterpret_cast<rpc_binding_vector_t *>(mem.data());
        // count doubles as the index of the next free slot and grows only after a conversion, so
        // the loop that frees the handles covers exactly the slots filled.
        v->count = 0;
        for (const auto &b : bindings) {
            rpc_binding_from_string_binding(U(b.c_str()), &v->binding_h[v->count], &st);
            Check(b.c_str(), st);
            ++v->count;
        }
        uuid_t obj;
        uuid_vector_t objs{1, {&obj}};
        // Without an object, obj stays unset; that is harmless only because the export is then
        // given a null object vector.
        if (object)
            uuid_from_string(U(object), &obj, &st);
        rpc_ns_binding_export(rpc_c_ns_syntax_dce, U(entry), &spec, v, object ? &objs : nullptr, &st);
        // The handles are freed before the check, and without a status variable, so st still holds
        // the result of the export.
        for (unsigned32 i = 0; i < v->count; ++i)
            rpc_binding_free(&v->binding_h[i], nullptr);
        Check(entry, st);
    }
    void Member(const char *group, const std::string &member)
    {
        unsigned32 st;
        rpc_ns_group_mbr_add(rpc_c_ns_syntax_dce, U(group), rpc_c_ns_syntax_dce, U(member.c_str()), &st);
        Check(group, st);
    }
    void Element(const char *profile, const char *if_uuid, const char *member, unsigned priority, const char *note)
    {
        unsigned32 st;
        rpc_if_id_t id{};
        // With a null if_uuid the element is added with no interface. Otherwise the version is
        // fixed at 1.2, the one under which /.:/srv/a exports the first interface.
        if (if_uuid) {
            uuid_from_string(U(if_uuid), &id.uuid, &st);
            id.vers_major = 1;
            id.vers_minor = 2;
        }
        rpc_ns_profile_elt_add(rpc_c_ns_syntax_dce, U(profile), if_uuid ? &id : nullptr, rpc_c_ns_syntax_dce, U(member),
                               priority, U(note), &st);
        Check(profile, st);
    }

    // The profile leads to /.:/outer, which leads to /.:/grp, which holds the two servers; a
    // second chain of groups hangs under /.:/deep. The golden files and the expected strings below
    // depend on these names and their nesting, so a change here means changing them too.
    void BuildNamespace()
    {
        const char *one = "11111111-2222-3333-4444-555555555555", *two = "66666666-7777-8888-9999-000000000000";
        Export("/.:/srv/a", one, 1, 2, {"ncadg_ip_udp:127.0.0.1[2001]", "ncacn_ip_tcp:127.0.0.1[2002]"},
               "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
        // A second export to the same entry gives /.:/srv/a two interfaces, of which only the
        // first came with an object UUID.
        Export("/.:/srv/a", two, 3, 0, {"ncadg_ip_udp:127.0.0.1[2003]"}, nullptr);
        std::vector<std::string> many;
        for (int i = 0; i < 7; ++i)
            many.push_back("ncadg_ip_udp:127.0.0.1[" + std::to_string(3000 + i) + "]");
        Export("/.:/srv/many", two, 3, 0, many, nullptr);
        Member("/.:/grp", "/.:/srv/a");
        Member("/.:/grp", "/.:/srv/many");
        Member("/.:/outer", "/.:/grp");
        // Nothing exports /.:/srv/missing, so the group holds a member that cannot be found.
        Member("/.:/outer", "/.:/srv/missing");
        Element("/.:/prof", nullptr, "/.:/outer", 0, "default");
        Element("/.:/prof", one, "/.:/srv/a", 1, "first");
        Element("/.:/prof", one, "/.:/srv/missing", 2, "");
        // This element makes a cycle. The runs on /.:/prof in this file all pass -l, which bounds
        // how far they descend.
        Element("/.:/prof", nullptr, "/.:/prof", 3, "itself");
        // The loop links g1 to g2 and so on up to g29 to g30; the line after it puts a server at
        // the bottom of the chain.
        for (int i = 1; i < 30; ++i)
            Member(("/.:/deep/g" + std::to_string(i)).c_str(), "/.:/deep/g" + std::to_string(i + 1));
        Member("/.:/deep/g30", "/.:/srv/a");
    }

    Output Resolve(const std::vector<std::string> &args,
                   const std::map<std::string, std::optional<std::string>> &env = {})
    {
        return Run("bindresolve", args, "", env);
    }
    std::string Golden(const std::string &name)
    {
        return Slurp(fs::path(DCEHOST_TEST_DIR) / "tests/bindresolve" / name);
    }
};

TEST_F(Bindresolve, GoldenOutputsOverTheFixtureNamespace)
{
    struct Case {
        std::vector<std::string> args;
        std::string golden;
    } cases[] = {
        {{"-n", "/.:/prof", "-p", "-s", "-l", "4"}, "profile-details.out"},
        {{"-n", "/.:/prof", "-l", "3"}, "profile.out"},
        {{"-s", "-n", "/.:/outer"}, "groups-servers.out"},
    };
    // Comparing whole Output values also requires an empty standard error and exit status 0.
    for (const Case &c : cases)
        EXPECT_EQ(Resolve(c.args), (Output{Golden(c.golden), "", 0})) << c.golden;
}

TEST_F(Bindresolve, ArgumentsAndEntriesThatDoNotResolve)
{
    // Some rows fix less obvious rules: no arguments prints the usage with status 0, level 0
    // prints nothing and succeeds, and -d after -n resolves the entry from the environment. The
    // nullopt row removes RPC_DEFAULT_ENTRY, so a value in the caller's environment cannot change
    // the result.
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        Output expected;
    } cases[] = {
        {{}, {}, {kUsage, "", 0}},
        {{"-l", "0", "-n", "/.:/prof"}, {}, {"", "", 0}},
        {{"-d"},
         {{"RPC_DEFAULT_ENTRY", std::nullopt}},
         {"RPC_DEFAULT_ENTRY environment variable not set.\n" + kUsage, "", 1}},
        {{"-d"},
         {{"RPC_DEFAULT_ENTRY", "/.:/grp"}},
         {"(G) /.:/grp\n    (S) /.../c/srv/a\n    (S) /.../c/srv/many\n", "", 0}},
        {{"-n", "/.:/srv/none", "-d"}, {{"RPC_DEFAULT_ENTRY", "/.:/srv/a"}}, {"(S) /.:/srv/a\n", "", 0}},
        {{"-s"}, {}, {"(ERROR) You must specify a namespace entry!\n\n" + kUsage, "", 1}},
        {{"-n", ""}, {}, {"(ERROR) You must specify a namespace entry!\n\n" + kUsage, "", 1}},
        {{"-x"}, {}, {kUsage, cmdtest::Program("bindresolve") + ": invalid option -- 'x'\n", 1}},
        {{"-n"}, {}, {kUsage, cmdtest::Program("bindresolve") + ": option requires an argument -- 'n'\n", 1}},
        {{"-n", "/.:/srv/missing"}, {}, {"(?) /.:/srv/missing\n(ERROR) name service entry not found\n", "", 1}},
        {{"-n", "/.:/srv"}, {}, {"(?) /.:/srv\n(ERROR) not an RPC entry\n", "", 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Resolve(c.args, c.env), c.expected) << testing::PrintToString(c.args);
}

// Thirty nested groups: the indentation grows past 79 characters without loss, and the
// level limit cuts the walk where it says.
TEST_F(Bindresolve, NestingThirtyDeep)
{
    std::string expected;
    // Each level indents by four more blanks: g1 has none, g2 has 4 and g30 has 116.
    for (int i = 1; i <= 30; ++i)
        expected += std::string(4 * (i - 1), ' ') + "(G) /.../c/deep/g" + std::to_string(i) + "\n";
    // The starting entry is printed as it was typed, with /.:, while the members below it carry
    // the full cell name.
    expected.replace(0, expected.find('\n'), "(G) /.:/deep/g1");
    // The server sits one level under g30, hence 4 * 30 = 120 blanks.
    EXPECT_EQ(Resolve({"-n", "/.:/deep/g1"}), (Output{expected + std::string(120, ' ') + "(S) /.../c/srv/a\n", "", 0}));
    // The search stops at the text of g11, after its 40 blanks of indentation. Cutting back to the
    // last newline then drops those blanks, leaving the ten lines g1 to g10 that level 10 allows.
    std::string cut = expected.substr(0, expected.find("(G) /.../c/deep/g11"));
    cut = cut.substr(0, cut.rfind('\n') + 1);
    EXPECT_EQ(Resolve({"-n", "/.:/deep/g1", "-l", "10"}), (Output{cut, "", 0}));
}

} // namespace
