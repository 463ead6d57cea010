// Every nsedit command run as a user runs it, in order over one cell, with its standard
// output, standard error and exit status; after each the namespace is read back through
// the clerk and the name service (never through nsedit).
#include "command_run.h"
#include "../../platform/cell/tests/fixture_store.h"

#include <dce/cds.h>
#include <dce/rpcns.h>

#include <functional>

namespace {

namespace fs = std::filesystem;

// The name service calls take names as non-const unsigned char pointers, so the casts let string
// literals be passed to them.
unsigned char *U(const char *t) { return reinterpret_cast<unsigned char *>(const_cast<char *>(t)); }

// what the clerk reads of an attribute: every value as octets; empty for a missing entry
std::vector<std::string> values(const char *name, const char *attr, int type)
{
    std::vector<std::string> out;
    cds_handle_t h = cdsGetHandle();
    cdsFlagStat_t f{};
    cds_attrvalue_t *v;
    // The handle keeps the position between calls, so each call gives the next value and the first
    // failure ends the loop. The length is passed on explicitly, which keeps values that contain
    // zero octets whole.
    while (cdsReadAttrValue(name, h, attr, type, nullptr, &v, nullptr, &f) == CDS_SUCCESS)
        out.emplace_back(reinterpret_cast<char *>(v->value), v->length);
    cdsFreeHandle(h);
    return out;
}

// Tests for an entry of one given type by reading its CDS_CTS attribute. The type matters: the
// same name can be asked for as a directory, an object or a soft link. A read that fails for
// whatever reason counts as absent.
bool exists(const char *name, int type)
{
    cds_handle_t h = cdsGetHandle();
    cdsFlagStat_t f{};
    cds_attrvalue_t *v;
    int rc = cdsReadAttrValue(name, h, "CDS_CTS", type, nullptr, &v, nullptr, &f);
    cdsFreeHandle(h);
    return rc == CDS_SUCCESS;
}

// Lists a group's members in the order the name service gives them, by their full names:
// "/.:/d/srv" comes back as "/.../c/d/srv". If the inquiry can't begin, the list is empty.
std::vector<std::string> members(const char *group)
{
    std::vector<std::string> out;
    rpc_ns_handle_t ctx;
    unsigned32 st;
    rpc_ns_group_mbr_inq_begin(rpc_c_ns_syntax_default, U(group), rpc_c_ns_syntax_default, &ctx, &st);
    if (st != rpc_s_ok)
        return out;
    unsigned char *m;
    // Freeing the string overwrites st, but the loop's step calls next again before the condition
    // is tested, so only the status of next ends the loop.
    for (rpc_ns_group_mbr_inq_next(ctx, &m, &st); st == rpc_s_ok; rpc_ns_group_mbr_inq_next(ctx, &m, &st)) {
        out.emplace_back(reinterpret_cast<char *>(m));
        rpc_string_free(&m, &st);
    }
    rpc_ns_group_mbr_inq_done(&ctx, &st);
    return out;
}

// "member priority annotation" per profile element
std::vector<std::string> elements(const char *profile)
{
    std::vector<std::string> out;
    rpc_ns_handle_t ctx;
    unsigned32 st;
    // Asks for all elements, with no interface or member to narrow the search, so the default
    // element is listed along with the others.
    rpc_ns_profile_elt_inq_begin(rpc_c_ns_syntax_default, U(profile), rpc_c_profile_all_elts, nullptr, 0,
                                 rpc_c_ns_syntax_default, nullptr, &ctx, &st);
    if (st != rpc_s_ok)
        return out;
    rpc_if_id_t id;
    unsigned char *m, *a;
    unsigned32 prio;
    for (rpc_ns_profile_elt_inq_next(ctx, &id, &m, &prio, &a, &st); st == rpc_s_ok;
         rpc_ns_profile_elt_inq_next(ctx, &id, &m, &prio, &a, &st)) {
        // The interface version follows the annotation, so an element of priority 3 with version
        // 2.1 reads "/.../c/d/srv 3 primary 2.1".
        out.push_back(std::string(reinterpret_cast<char *>(m)) + " " + std::to_string(prio) + " " +
                      reinterpret_cast<char *>(a) + " " + std::to_string(id.vers_major) + "." +
                      std::to_string(id.vers_minor));
        rpc_string_free(&m, &st);
        rpc_string_free(&a, &st);
    }
    rpc_ns_profile_elt_inq_done(&ctx, &st);
    return out;
}

// Returns the entry's object UUIDs as text, to be compared directly with OBJ1 and OBJ2. Those
// constants are in lower case because uuid_to_string produces lower-case digits.
std::vector<std::string> objects(const char *entry)
{
    std::vector<std::string> out;
    rpc_ns_handle_t ctx;
    unsigned32 st;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_default, U(entry), &ctx, &st);
    if (st != rpc_s_ok)
        return out;
    uuid_t u;
    for (rpc_ns_entry_object_inq_next(ctx, &u, &st); st == rpc_s_ok; rpc_ns_entry_object_inq_next(ctx, &u, &st)) {
        unsigned char *t;
        uuid_to_string(&u, &t, &st);
        out.emplace_back(reinterpret_cast<char *>(t));
        rpc_string_free(&t, &st);
    }
    rpc_ns_entry_object_inq_done(&ctx, &st);
    return out;
}

// Counts the interfaces an entry exports. A failed inquiry counts as 0, which is also what the
// test expects once the server entry has been emptied.
size_t interfaces(const char *entry)
{
    rpc_if_id_vector_p_t v = nullptr;
    unsigned32 st;
    rpc_ns_mgmt_entry_inq_if_ids(rpc_c_ns_syntax_default, U(entry), &v, &st);
    if (st != rpc_s_ok)
        return 0;
    // The count is copied first because the vector holding it is freed on the next line.
    size_t n = v->count;
    rpc_if_id_vector_free(&v, &st);
    return n;
}

using Strings = std::vector<std::string>;
const char warning[] = "nsedit: Warning: no current login context; all CDS interactions will be unauthenticated.\n";
const char IF1[] = "4885772c-c6d3-11ca-84c6-08002b1c8f1f";
// A second interface, so that removing the bindings of one can be seen to leave the other's in
// place.
const char IF2[] = "6c8620b9-c6d3-11ca-bb96-08002b1c8f1f";
const char OBJ1[] = "1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9";
const char OBJ2[] = "2b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9";

// Gives each test a new cell with one directory, /.:/d, and two clearinghouses. The base class
// supplies dir, so its SetUp has to run first and its TearDown last.
class Nsedit : public cmdtest::TempTree {
  protected:
    void SetUp() override
    {
        TempTree::SetUp();
        // The reading functions above run inside the test process, so the cell's location must be
        // set here and not only for the commands that are started.
        setenv("DCELOCAL", dir.c_str(), 1);
        // Without credentials the commands have no login context, which is what makes them print
        // the warning that run() expects.
        unsetenv("KRB5CCNAME");
        cmdtest::Spit(dir / "dce_cf.db", "cellname /.../c\nhostname hosts/h\n");
        // A fatal failure in SetUp keeps the test body from running, so no command is tried on a
        // cell that was not created.
        ASSERT_EQ(fixture_store::create_from_text("nsdir /.:/d\nnsclearinghouse /.:/ch1\nnsclearinghouse /.:/ch2\n",
                                                  dir.string()),
                  0);
    }
    void TearDown() override
    {
        unsetenv("DCELOCAL");
        TempTree::TearDown();
    }

    // One command with its expected results. check reads the namespace back afterwards and may be
    // null where the output and status say enough.
    struct Step {
        Strings args;
        std::string out, err; // err without the login warning every command prints
        int status;
        std::function<void()> check;
    };

    // Runs the steps in order on the same cell, so a step can rely on what earlier ones made. The
    // checks are non-fatal: after a mismatch the rest still run, and later failures may only
    // follow from the first.
    void run(const std::vector<Step> &steps)
    {
        std::string bin = cmdtest::Program("");
        for (const auto &s : steps) {
            auto o = Run("nsedit", s.args, "", {{"TZ", "UTC"}, {"NLSPATH", std::nullopt}});
            // Removes the build's path wherever it occurs, so the expected texts can begin with
            // plain "nsedit:".
            for (std::string *t : {&o.out, &o.err})
                for (size_t at; (at = t->find(bin)) != std::string::npos;)
                    t->erase(at, bin.size());
            // Labels a failure with the operation and the word after its first option, for example
            // "mkdirectory /.:/d/a".
            std::string what = s.args.empty() ? "" : s.args[0] + " " + (s.args.size() > 2 ? s.args[2] : "");
            EXPECT_EQ(o.out, s.out) << what;
            // a command the framework refuses never reaches the login check
            bool refused = o.out.rfind("The argument", 0) == 0;
            EXPECT_EQ(o.err, (refused ? "" : warning) + s.err) << what;
            EXPECT_EQ(o.status, s.status) << what;
            if (s.check)
                s.check();
        }
    }
};

// The steps form one story and can't be reordered freely. /.:/d/a, for instance, is made first,
// later serves as an entry of the wrong kind for edlink, addbinding and rmgroup, and is removed at
// the end.
TEST_F(Nsedit, EveryCommandChangesWhatTheClerkReads)
{
    // Printed on standard output when an interface is named without -ifversion, as in the
    // addbinding and delbindings steps. mkserverentry gives 1.2 and prints nothing.
    const std::string defaulted = "Warning: defaulting interface version number to 0.0.\n";
    run({
        // directories
        {{"mkdirectory", "-path", "/.:/d/a", "-convergence", "low"},
         "",
         "",
         0,
         [] {
             EXPECT_TRUE(exists("/.:/d/a", cdsDir));
             // Convergence is stored as a single octet: 1 for low, and in the steps further down 2
             // for medium and 3 for high.
             EXPECT_EQ(values("/.:/d/a", "CDS_Convergence", cdsDir), Strings{"\x01"});
         }},
        {{"mkdirectory", "-path", "/.:/d/a"},
         "",
         "nsedit: Error on creation of directory /.../c/d/a: Error: entry already exists (CDS: 282108915)\n",
         1,
         nullptr},
        {{"mkdirectory", "-path", "/.:/d/a", "-replica", "ch1"},
         "",
         "nsedit: Warning: CDS directory /.../c/d/a already exists; continuing replica processing\n",
         0,
         [] { EXPECT_EQ(values("/.:/ch1", "CDS_CHDirectories", cdsCH).size(), 1u); }},
        {{"mkdirectory", "-path", "/.:/d/x/y"},
         "",
         "nsedit: Error on creation of directory /.../c/d/x/y: CDS directories only exist to level of /.../c/d.\n",
         1,
         [] { EXPECT_FALSE(exists("/.:/d/x", cdsDir)); }},
        {{"mkdirectory", "-path", "/.:/d/x/y", "-recursive", "-convergence", "high"},
         "",
         "",
         0,
         [] {
             EXPECT_TRUE(exists("/.:/d/x/y", cdsDir));
             // The command names only /.:/d/x/y. The parent that -recursive had to create along
             // the way must get the requested convergence too.
             EXPECT_EQ(values("/.:/d/x", "CDS_Convergence", cdsDir), Strings{"\x03"});
         }},
        {{"mkdirectory", "-path", "/.:/d/x/y", "-recursive"},
         "",
         "nsedit: Error: directory /.../c/d/x/y already exists.\n",
         1,
         nullptr},
        {{"mkdirectory", "-path", "/.:/d/z", "-replica", "d"},
         "",
         "nsedit: Error on entry /.../c/d/z: /.../c/d: is not a CDS clearinghouse.\n",
         1,
         [] { EXPECT_FALSE(exists("/.:/d/z", cdsDir)); }},
        {{"eddirectory", "-path", "/.:/d/x", "-convergence", "medium", "-recursive"},
         "",
         "",
         0,
         [] {
             // Both levels held high from the step that created them, so two changed values show
             // that -recursive reached the child as well.
             EXPECT_EQ(values("/.:/d/x", "CDS_Convergence", cdsDir), Strings{"\x02"});
             EXPECT_EQ(values("/.:/d/x/y", "CDS_Convergence", cdsDir), Strings{"\x02"});
         }},
        // soft links
        {{"mklink", "-path", "/.:/d/a", "-link", "/.:/d/toa"},
         "",
         "",
         0,
         [] { EXPECT_EQ(values("/.:/d/toa", "CDS_LinkTarget", cdsSLink).size(), 1u); }},
        {{"mklink", "-path", "/.:/d/a", "-link", "/.:/d/tob", "-extension", "1-00:00:00"},
         "",
         "nsedit: Error: extension specification requires timeout specification\n",
         1,
         [] { EXPECT_FALSE(exists("/.:/d/tob", cdsSLink)); }},
        {{"edlink", "-path", "/.:/d/toa", "-timeout", "2030-13-01"},
         "",
         "nsedit: 13 in date and time specification 2030-13-01 is not a valid month specification.\n",
         1,
         nullptr},
        {{"edlink", "-path", "/.:/d/toa"},
         "",
         "",
         0,
         [] { EXPECT_TRUE(values("/.:/d/toa", "CDS_LinkTimeout", cdsSLink).empty()); }},
        {{"edlink", "-path", "/.:/d/a", "-timeout", "2030-01-01"},
         "",
         "nsedit: Error: /.../c/d/a is not a CDS soft link.\n",
         1,
         nullptr},
        {{"rmlink", "-path", "/.:/d/toa"}, "", "", 0, [] { EXPECT_FALSE(exists("/.:/d/toa", cdsSLink)); }},
        // server entries
        {{"mkserverentry", "-path", "/.:/d/srv", "-protseq", "tcp", "-address", "127.0.0.1", "-ifuuid", IF1,
          "-ifversion", "1.2", "-objuuid", OBJ1},
         "",
         "",
         0,
         [] {
             // One command stores both the interface and the object UUID, so each is read back
             // through its own inquiry.
             EXPECT_EQ(interfaces("/.:/d/srv"), 1u);
             EXPECT_EQ(objects("/.:/d/srv"), Strings{OBJ1});
         }},
        {{"addbinding", "-path", "/.:/d/srv", "-protseq", "udp", "-address", "local", "-ifuuid", IF2},
         defaulted,
         "",
         0,
         [] { EXPECT_EQ(values("/.:/d/srv", "CDS_Towers", cdsObj).size(), 2u); }},
        {{"addbinding", "-path", "/.:/d/a", "-protseq", "udp", "-address", "local", "-ifuuid", IF2},
         "",
         "nsedit: Error: /.:/d/a is not a server entry\n",
         1,
         nullptr},
        {{"delbindings", "-path", "/.:/d/srv", "-ifuuid", IF2, "-matchversion", "exact"},
         defaulted,
         "",
         0,
         [] { EXPECT_EQ(values("/.:/d/srv", "CDS_Towers", cdsObj).size(), 1u); }},
        {{"addobjects", "-path", "/.:/d/srv", "-objuuid", OBJ2},
         "",
         "",
         0,
         [] { EXPECT_EQ(objects("/.:/d/srv").size(), 2u); }},
        {{"delobjects", "-path", "/.:/d/srv", "-objuuid", OBJ1},
         "",
         "",
         0,
         [] { EXPECT_EQ(objects("/.:/d/srv"), Strings{OBJ2}); }},
        // groups
        {{"mkgroup", "-path", "/.:/d/grp", "-member", "/.:/d/srv", "/.:/d/other", "-objuuid", OBJ1},
         "",
         "",
         0,
         [] {
             // The parentheses around the list keep the preprocessor from taking its comma as the
             // start of another macro argument.
             EXPECT_EQ(members("/.:/d/grp"), (Strings{"/.../c/d/srv", "/.../c/d/other"}));
             EXPECT_EQ(objects("/.:/d/grp"), Strings{OBJ1});
         }},
        {{"mkgroup", "-path", "/.:/d/grp", "-member", "/.:/d/x"},
         "",
         "nsedit: Error: group /.:/d/grp already exists.\n",
         1,
         [] { EXPECT_EQ(members("/.:/d/grp").size(), 2u); }},
        {{"addmembers", "-path", "/.:/d/grp", "-member", "/.:/d/third"},
         "",
         "",
         0,
         [] { EXPECT_EQ(members("/.:/d/grp").size(), 3u); }},
        {{"delmembers", "-path", "/.:/d/grp", "-member", "/.:/d/other", "/.:/d/never"},
         "",
         "nsedit: Error: unable to delete /.:/d/never member from /.:/d/grp group: name service entry not found\n",
         1,
         [] {
             // Of the two names given, "other" is gone although "never" could not be deleted. One
             // failed member makes the exit status 1 but does not undo or stop the rest.
             EXPECT_EQ(members("/.:/d/grp"), (Strings{"/.../c/d/srv", "/.../c/d/third"}));
         }},
        // profiles
        {{"mkprofile", "-path", "/.:/d/prof", "-element", "/.:/d/srv", "-ifuuid", IF1, "-ifversion", "2.1", "-priority",
          "3", "-annotation", "primary"},
         "",
         "",
         0,
         [] { EXPECT_EQ(elements("/.:/d/prof"), Strings{"/.../c/d/srv 3 primary 2.1"}); }},
        {{"mkprofile", "-path", "/.:/d/prof", "-element", "/.:/d/grp", "-default"},
         "",
         "nsedit: Error: profile /.:/d/prof already exists\n",
         1,
         nullptr},
        {{"addelement", "-path", "/.:/d/prof", "-element", "/.:/d/grp", "-default"},
         "",
         "",
         0,
         [] { EXPECT_EQ(elements("/.:/d/prof").size(), 2u); }},
        {{"addelement", "-path", "/.:/d/prof", "-element", "/.:/d/grp", "-priority", "8", "-default"},
         "The argument, 8, does not represent a legal value for the parameter -priority.\n",
         "",
         1,
         nullptr},
        {{"delelement", "-path", "/.:/d/prof", "-element", "/.:/d/srv", "-default"},
         "",
         "nsedit: Error: the specified element, /.../c/d/srv, is not the default of the profile /.:/d/prof; "
         "/.../c/d/grp is the default element.\n",
         1,
         nullptr},
        {{"delelement", "-path", "/.:/d/prof", "-element", "/.:/d/grp", "-default"},
         "",
         "",
         0,
         [] { EXPECT_EQ(elements("/.:/d/prof").size(), 1u); }},
        {{"rmprofile", "-path", "/.:/d/prof"}, "", "", 0, [] { EXPECT_TRUE(elements("/.:/d/prof").empty()); }},
        {{"rmprofile", "-path", "/.:/d/prof", "-expunge"},
         "",
         "",
         0,
         [] { EXPECT_FALSE(exists("/.:/d/prof", cdsObj)); }},
        {{"rmgroup", "-path", "/.:/d/grp", "-allobjuuids"},
         "",
         "",
         0,
         [] {
             // The group loses its members and, because of -allobjuuids, the object UUID that
             // mkgroup had stored in it.
             EXPECT_TRUE(members("/.:/d/grp").empty());
             EXPECT_TRUE(objects("/.:/d/grp").empty());
         }},
        {{"rmserverentry", "-path", "/.:/d/srv", "-objuuid", OBJ2},
         "",
         "",
         0,
         [] {
             // The entry is emptied in this step and deleted by the next one with -expunge, so
             // exists() is asked only there.
             EXPECT_EQ(interfaces("/.:/d/srv"), 0u);
             EXPECT_TRUE(objects("/.:/d/srv").empty());
         }},
        {{"rmserverentry", "-path", "/.:/d/srv", "-expunge"},
         "",
         "",
         0,
         [] { EXPECT_FALSE(exists("/.:/d/srv", cdsObj)); }},
        {{"rmgroup", "-path", "/.:/d/a"}, "", "nsedit: Error: /.:/d/a is not a CDS NSI group.\n", 1, nullptr},
        // directories removed
        {{"rmdirectory", "-path", "/.:/d/x"},
         "",
         "nsedit: Error on entry /.:/d/x: Unable to remove directory: directory is not empty.\n",
         1,
         [] { EXPECT_TRUE(exists("/.:/d/x", cdsDir)); }},
        {{"rmdirectory", "-path", "/.:/d/x", "-recursive"}, "", "", 0, [] { EXPECT_FALSE(exists("/.:/d/x", cdsDir)); }},
        {{"rmdirectory", "-path", "/.:/d/a"},
         "",
         "",
         0,
         [] {
             EXPECT_FALSE(exists("/.:/d/a", cdsDir));
             // The replica step had put one directory into ch1's list. Removing /.:/d/a must take
             // that record out as well.
             EXPECT_TRUE(values("/.:/ch1", "CDS_CHDirectories", cdsCH).empty());
         }},
    });
}

TEST_F(Nsedit, NamesLongerThanTheBuffersAreRefused)
{
    // Four parts of 300 characters, three slashes and the 6 characters of "/.:/d/" make 1209,
    // which is over the 1024 asserted next.
    std::string longName = "/.:/d/" + std::string(300, 'x') + "/" + std::string(300, 'y') + "/" +
                           std::string(300, 'z') + "/" + std::string(300, 'w');
    ASSERT_GT(longName.size(), 1024u);
    // The long name is given as a directory to create, as a link, as a directory to remove and as
    // a group, so different operations have to refuse it.
    for (const Strings &args :
         {Strings{"mkdirectory", "-path", longName, "-recursive"},
          Strings{"mklink", "-path", "/.:/d", "-link", longName}, Strings{"rmdirectory", "-path", longName},
          Strings{"mkgroup", "-path", longName, "-member", "/.:/d"}}) {
        auto o = Run("nsedit", args, "", {{"NLSPATH", std::nullopt}});
        EXPECT_EQ(o.status, 1) << args[0] << ": " << o.err;
        // Only the word "Error" is looked for, because the wording may differ between operations.
        // Together with status 1 it tells a reported refusal from a crash.
        EXPECT_NE(o.err.find("Error"), std::string::npos) << args[0] << ": " << o.err;
    }
}

TEST_F(Nsedit, ParseDateChecksEachField)
{
    const struct {
        const char *timeout;
        const char *err;
    } cases[] = {
        {"2030-02-30", ""}, // day up to 31 in any month
        {"2030-13-01", "nsedit: 13 in date and time specification 2030-13-01 is not a valid month specification.\n"},
        {"2030-01-01-10:61", "nsedit: 61 in date and time specification 2030-01-01-10:61 is not a valid minute "
                             "specification.\n"},
        {"2030-01", "nsedit: Error: date and time string specification requires year, month, and day.\n"},
        {"2030-01-01-1:2:3:4", "nsedit: Error: 2030-01-01-1:2:3:4 is not a valid date and time specification.\n"},
    };
    // The link must exist before edlink can change its timeout. It is made without one and then
    // used for all the cases.
    auto o = Run("nsedit", {"mklink", "-path", "/.:/d", "-link", "/.:/l0"}, "", {{"NLSPATH", std::nullopt}});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string bin = cmdtest::Program("");
    for (const auto &c : cases) {
        o = Run("nsedit", {"edlink", "-path", "/.:/l0", "-timeout", c.timeout}, "", {{"NLSPATH", std::nullopt}});
        for (size_t at; (at = o.err.find(bin)) != std::string::npos;)
            o.err.erase(at, bin.size());
        // Standard error is compared whole: a valid date leaves only the login warning, a bad one
        // adds exactly one message after it.
        EXPECT_EQ(o.err, warning + std::string(c.err)) << c.timeout;
        // An empty expected message stands for success, so the status follows from the table:
        // "2030-02-30" must give 0 and "2030-13-01" must give 1.
        EXPECT_EQ(o.status, *c.err ? 1 : 0) << c.timeout;
    }
}

} // namespace
