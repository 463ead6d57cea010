// The name service read back in one process from a namespace another process built
// through the calls, with the statuses callers walk by; malformed stored values; the
// namespace through dcecell.
#include "../rpc/peer.h"
#include "../../../cell/tests/fixture_store.h"

#include <dce/dce_error.h>
#include <dce/rpc.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Starts the builder and dcecell as child processes on a temporary installation, then inquires in
// this process and compares both the results and the statuses. Every test begins with a new store
// holding just the directory /.:/srv, which build() or add() then fills. The helpers members,
// elements and lookup take an inquiry from begin through next to done and leave in end the status
// that stopped it, so a test can tell a finished list from a refused or malformed one.
const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";
const std::string builder = std::string(DCEHOST_BINARY_DIR) + "/tests/ns_build";

unsigned char *u(const char *t) { return reinterpret_cast<unsigned char *>(const_cast<char *>(t)); }

// Reads the rest of the child's output before waiting for it, even when the caller wants no text,
// so that a child still writing is not waited for too early. Returns the result of the wait, which
// the tests compare with 0 for success.
int run(std::vector<std::string> argv, std::string *out = nullptr)
{
    peer p(argv);
    std::string text = p.rest();
    if (out)
        *out = text;
    return p.wait();
}

// Copies a string the runtime allocated and frees it; null becomes an empty string. The pointer is
// passed by value, so the caller's own variable is not reset and must not be used again.
std::string take(unsigned_char_p_t t)
{
    std::string s = t ? reinterpret_cast<char *>(t) : "";
    rpc_string_free(&t, nullptr);
    return s;
}

class NameService : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The cell name set here is why /.:/srv/a reads back as /.../c/srv/a in the tests. The
        // temporary stream is closed at the end of the statement, so the file is complete before
        // the store is created.
        std::ofstream(home.dir() + "/dce_cf.db") << "cellname /.../c\n";
        ASSERT_EQ(fixture_store::create_from_text("nsdir /.:/srv\n", home.dir()), 0);
    }
    void build()
    {
        std::string out;
        // A failed assertion in a helper leaves only the helper, not the test that called it. The
        // builder's output is attached because it names the call that failed.
        ASSERT_EQ(run({builder}, &out), 0) << out;
        ASSERT_EQ(out, "built\n");
    }
    void add(const std::vector<std::string> &words)
    {
        std::vector<std::string> argv{dcecell, "add"};
        argv.insert(argv.end(), words.begin(), words.end());
        ASSERT_EQ(run(argv), 0);
    }
    std::vector<std::string> members(const char *group, unsigned32 &end)
    {
        std::vector<std::string> out;
        rpc_ns_handle_t h;
        rpc_ns_group_mbr_inq_begin(rpc_c_ns_syntax_dce, u(group), rpc_c_ns_syntax_dce, &h, &end);
        // When begin fails there is no inquiry to finish, so its status is returned as it is, with
        // an empty list.
        if (end != rpc_s_ok)
            return out;
        unsigned_char_p_t m;
        // The comma makes each round call next first and then test the status it wrote. Any status
        // but rpc_s_ok ends the walk, a bad stored value as well as the end of the list.
        while (rpc_ns_group_mbr_inq_next(h, &m, &end), end == rpc_s_ok)
            out.push_back(take(m));
        // A status of its own, so that done does not overwrite the one in end that the caller
        // examines.
        unsigned32 st;
        rpc_ns_group_mbr_inq_done(&h, &st);
        EXPECT_EQ(h, nullptr);
        return out;
    }
    struct elt {
        std::string member, annotation;
        unsigned priority;
        unsigned major;
    };
    std::vector<elt> elements(const char *profile, unsigned32 type, rpc_if_id_t *id, unsigned32 &end)
    {
        std::vector<elt> out;
        rpc_ns_handle_t h;
        rpc_ns_profile_elt_inq_begin(rpc_c_ns_syntax_dce, u(profile), type, id, rpc_c_vers_compatible,
                                     rpc_c_ns_syntax_dce, nullptr, &h, &end);
        if (end != rpc_s_ok)
            return out;
        rpc_if_id_t got;
        unsigned_char_p_t m, a;
        unsigned32 prio;
        // Both strings are copied and freed for each element, since the next call reuses the same
        // variables. An element added without an annotation comes out with an empty one.
        while (rpc_ns_profile_elt_inq_next(h, &got, &m, &prio, &a, &end), end == rpc_s_ok)
            out.push_back({take(m), take(a), prio, got.vers_major});
        unsigned32 st;
        rpc_ns_profile_elt_inq_done(&h, &st);
        return out;
    }
    // Returns the size of each vector received and appends all the bindings to texts in one run.
    // texts is not cleared here, so a caller that reuses it must do so. A max of 0 leaves the
    // vector size to the runtime.
    std::vector<size_t> lookup(const char *entry, rpc_if_rep_t *ifs, unsigned32 max, std::vector<std::string> &texts,
                               unsigned32 &end)
    {
        std::vector<size_t> sizes;
        rpc_ns_handle_t h;
        rpc_ns_binding_lookup_begin(rpc_c_ns_syntax_dce, u(entry), ifs, nullptr, max, &h, &end);
        if (end != rpc_s_ok)
            return sizes;
        rpc_binding_vector_p_t v;
        while (rpc_ns_binding_lookup_next(h, &v, &end), end == rpc_s_ok) {
            sizes.push_back(v->count);
            for (unsigned32 i = 0; i < v->count; ++i) {
                unsigned_char_p_t s;
                unsigned32 st;
                rpc_binding_to_string_binding(v->binding_h[i], &s, &st);
                texts.push_back(take(s));
            }
            unsigned32 st;
            // Frees the handles together with the vector, so they are not freed one by one in the
            // loop above.
            rpc_binding_vector_free(&v, &st);
        }
        unsigned32 st;
        rpc_ns_binding_lookup_done(&h, &st);
        return sizes;
    }
    temp_dcelocal home;
};

TEST_F(NameService, ProfilesGroupsAndServerEntriesReadBackFromAnotherProcess)
{
    build();
    unsigned32 end;

    auto elts = elements("/.:/prof", rpc_c_profile_all_elts, nullptr, end);
    EXPECT_EQ(end, rpc_s_no_more_elements);
    ASSERT_EQ(elts.size(), 4u);
    EXPECT_EQ(elts[0].member, "/.../c/grp");
    EXPECT_EQ(elts[0].annotation, "default");
    EXPECT_EQ(elts[1].member, "/.../c/srv/a");
    EXPECT_EQ(elts[1].priority, 1u);
    EXPECT_EQ(elts[1].major, 1u);
    EXPECT_EQ(elts[2].annotation, "");
    EXPECT_EQ(elts[3].member, "/.../c/prof"); // lists itself: the caller bounds its walk
    elts = elements("/.../c/prof", rpc_c_profile_default_elt, nullptr, end);
    // Two elements were added without an interface id, the group and the profile itself, and both
    // count as default elements although their priorities are 0 and 3.
    ASSERT_EQ(elts.size(), 2u);
    EXPECT_EQ(elts[1].annotation, "itself");

    // The builder made three additions, but srv/a and /.:/srv/a name the same entry, so two
    // members remain, in the order they were added.
    EXPECT_EQ(members("/.:/grp", end), (std::vector<std::string>{"/.../c/srv/a", "/.../c/srv/many"}));
    EXPECT_EQ(end, rpc_s_no_more_members);
    // entries of another kind: nothing to list; missing entries: not found
    EXPECT_TRUE(members("/.:/srv/a", end).empty());
    EXPECT_EQ(end, rpc_s_no_more_members);
    EXPECT_TRUE(elements("/.:/grp", rpc_c_profile_all_elts, nullptr, end).empty());
    EXPECT_EQ(end, rpc_s_no_more_elements);
    members("/.:/srv/missing", end);
    EXPECT_EQ(end, rpc_s_entry_not_found);

    // The interfaces are counted, not the exports: srv/a was exported to three times, twice with
    // the same interface, and so has 2 ids. An entry with only an object is still a server entry
    // but has no interfaces, a status apart from that of a directory, group or profile. A name
    // containing .. is refused, not resolved.
    struct {
        const char *entry;
        unsigned32 status;
        unsigned ids;
    } if_cases[] = {
        {"/.:/srv/a", rpc_s_ok, 2},
        {"/.:/srv/many", rpc_s_ok, 1},
        {"/.:/srv/objonly", rpc_s_no_interfaces_exported, 0},
        {"/.:/srv", rpc_s_not_rpc_entry, 0},
        {"/.:/grp", rpc_s_not_rpc_entry, 0},
        {"/.:/prof", rpc_s_not_rpc_entry, 0},
        {"/.:/srv/missing", rpc_s_entry_not_found, 0},
        {"/.../other/srv/a", rpc_s_entry_not_found, 0},
        {"/.:/srv/../srv/a", rpc_s_incomplete_name, 0},
    };
    for (const auto &c : if_cases) {
        rpc_if_id_vector_p_t v;
        unsigned32 st;
        rpc_ns_mgmt_entry_inq_if_ids(rpc_c_ns_syntax_default, u(c.entry), &v, &st);
        EXPECT_EQ(st, c.status) << c.entry;
        // The vector is examined after failures too, so the call has to set it to null when there
        // are no ids.
        EXPECT_EQ(v ? v->count : 0u, c.ids) << c.entry;
        if (v && c.ids == 2) {
            EXPECT_EQ(v->if_id[0]->vers_major, 1);
            EXPECT_EQ(v->if_id[0]->vers_minor, 2);
            EXPECT_EQ(v->if_id[1]->vers_major, 3);
        }
        rpc_if_id_vector_free(&v, &st);
    }

    // objects, then "no more members"
    rpc_ns_handle_t h;
    unsigned32 st;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_dce, u("/.:/srv/a"), &h, &st);
    ASSERT_EQ(st, rpc_s_ok);
    uuid_t obj;
    rpc_ns_entry_object_inq_next(h, &obj, &st);
    EXPECT_EQ(st, rpc_s_ok);
    unsigned_char_p_t text;
    uuid_to_string(&obj, &text, &st);
    EXPECT_EQ(take(text), "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    // The object was exported twice with the same entry, yet the second call already finds the
    // end: duplicates are stored once.
    rpc_ns_entry_object_inq_next(h, &obj, &st);
    EXPECT_EQ(st, rpc_s_no_more_members);
    rpc_ns_mgmt_handle_set_exp_age(h, 0, &st);
    EXPECT_EQ(st, rpc_s_ok);
    rpc_ns_entry_object_inq_done(&h, &st);

    // seven bindings come five to a vector; an entry's object leads its bindings
    std::vector<std::string> texts;
    EXPECT_EQ(lookup("/.:/srv/many", nullptr, 0, texts, end), (std::vector<size_t>{5, 2}));
    EXPECT_EQ(end, rpc_s_no_more_bindings);
    // Index 6 is the last binding of the second vector; port 3006 shows that the order is kept
    // across the vectors.
    EXPECT_EQ(texts[6], "ncadg_ip_udp:127.0.0.1[3006]");
    rpc_if_rep_t one{};
    uuid_from_string(u("11111111-2222-3333-4444-555555555555"), &one.id, &st);
    one.vers = 1 | 1 << 16; // an older minor version is served by 1.2
    texts.clear();
    // Asking for 1.1 finds the two bindings of interface 1.2. The binding on port 2003 belongs to
    // the other interface and is left out, and the repeated export of port 2001 adds nothing.
    EXPECT_EQ(lookup("/.:/srv/a", &one, 5, texts, end), (std::vector<size_t>{2}));
    EXPECT_EQ(texts, (std::vector<std::string>{"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee@ncadg_ip_udp:127.0.0.1[2001]",
                                               "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee@ncacn_ip_tcp:127.0.0.1[2002]"}));
    one.vers = 1 | 3 << 16; // a newer minor version is not
    texts.clear();
    EXPECT_TRUE(lookup("/.:/srv/a", &one, 5, texts, end).empty());
    EXPECT_EQ(end, rpc_s_no_more_bindings);

    // import walks the group's members
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_dce, u("/.:/grp"), nullptr, nullptr, &h, &st);
    ASSERT_EQ(st, rpc_s_ok);
    int n = 0;
    rpc_binding_handle_t b;
    while (rpc_ns_binding_import_next(h, &b, &st), st == rpc_s_ok) {
        ++n;
        rpc_binding_free(&b, &st);
    }
    EXPECT_EQ(st, rpc_s_no_more_bindings);
    // With no interface given nothing is filtered: srv/a gives two bindings for one interface and
    // one for the other, and many gives seven.
    EXPECT_EQ(n, 3 + 7);
    rpc_ns_binding_import_done(&h, &st);

    unsigned_char_p_t expanded;
    rpc_ns_entry_expand_name(rpc_c_ns_syntax_dce, u("/.:/srv/a"), &expanded, &st);
    EXPECT_EQ(take(expanded), "/.../c/srv/a");
}

TEST_F(NameService, RemovalsAndTheirStatuses)
{
    build();
    unsigned32 st, end;
    // The member was added as /.:/srv/a and is removed by its global name, so both forms must
    // compare equal. Removing it again reports rpc_s_entry_not_found although the group itself
    // exists.
    rpc_ns_group_mbr_remove(rpc_c_ns_syntax_dce, u("/.:/grp"), rpc_c_ns_syntax_dce, u("/.../c/srv/a"), &st);
    EXPECT_EQ(st, rpc_s_ok);
    rpc_ns_group_mbr_remove(rpc_c_ns_syntax_dce, u("/.:/grp"), rpc_c_ns_syntax_dce, u("/.../c/srv/a"), &st);
    EXPECT_EQ(st, rpc_s_entry_not_found);
    EXPECT_EQ(members("/.:/grp", end).size(), 1u);

    // The null id selects among the default elements, and the member name decides which: the
    // profile's own element goes, the group's stays, and 3 of 4 are left.
    rpc_ns_profile_elt_remove(rpc_c_ns_syntax_dce, u("/.:/prof"), nullptr, rpc_c_ns_syntax_dce, u("/.:/prof"), &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(elements("/.:/prof", rpc_c_profile_all_elts, nullptr, end).size(), 3u);

    rpc_if_id_t two{};
    uuid_from_string(u("66666666-7777-8888-9999-000000000000"), &two.uuid, &st);
    two.vers_major = 3;
    // Only the major version has to match here, so the minor version left at 0 plays no part. The
    // second call accepts any version and still finds nothing, which shows that the first removed
    // the interface completely.
    rpc_ns_mgmt_binding_unexport(rpc_c_ns_syntax_dce, u("/.:/srv/a"), &two, rpc_c_vers_major_only, nullptr, &st);
    EXPECT_EQ(st, rpc_s_ok);
    rpc_ns_mgmt_binding_unexport(rpc_c_ns_syntax_dce, u("/.:/srv/a"), &two, rpc_c_vers_all, nullptr, &st);
    EXPECT_EQ(st, rpc_s_interface_not_found);
    rpc_if_id_vector_p_t v;
    rpc_ns_mgmt_entry_inq_if_ids(rpc_c_ns_syntax_dce, u("/.:/srv/a"), &v, &st);
    ASSERT_EQ(st, rpc_s_ok);
    EXPECT_EQ(v->count, 1u);
    rpc_if_id_vector_free(&v, &st);

    rpc_ns_group_delete(rpc_c_ns_syntax_dce, u("/.:/grp"), &st);
    EXPECT_EQ(st, rpc_s_ok);
    rpc_ns_group_delete(rpc_c_ns_syntax_dce, u("/.:/grp"), &st);
    EXPECT_EQ(st, rpc_s_not_rpc_entry);
    rpc_ns_profile_delete(rpc_c_ns_syntax_dce, u("/.:/prof"), &st);
    EXPECT_EQ(st, rpc_s_ok);

    // a server entry needs its directory
    rpc_ns_binding_export(rpc_c_ns_syntax_dce, u("/.:/nodir/x"), nullptr, nullptr, nullptr, &st);
    EXPECT_EQ(st, rpc_s_invalid_arg);
    rpc_ns_group_mbr_add(rpc_c_ns_syntax_dce, u("/.:/nodir/x"), rpc_c_ns_syntax_dce, u("/.:/srv/a"), &st);
    EXPECT_EQ(st, rpc_s_entry_not_found);
    // The name exists but is a directory, so the status differs from that of the missing parent
    // just above.
    rpc_ns_group_mbr_add(rpc_c_ns_syntax_dce, u("/.:/srv"), rpc_c_ns_syntax_dce, u("/.:/srv/a"), &st);
    EXPECT_EQ(st, rpc_s_not_rpc_entry);
    rpc_ns_group_mbr_add(7, u("/.:/g"), rpc_c_ns_syntax_dce, u("/.:/srv/a"), &st);
    EXPECT_EQ(st, rpc_s_unsupported_name_syntax);
}

TEST_F(NameService, MalformedStoredValuesAreRefusedAndLinksAreBounded)
{
    add({"nsobject", "/.:/bad"});
    // a 15-octet object, a profile value whose member runs past its end, a group value
    // without a name, a tower whose floor count runs past the value, a good tower after it
    add({"nsattr", "/.:/bad", "RPC_ObjectUUIDs", "00112233445566778899aabbccddee"});
    add({"nsattr", "/.:/bad", "RPC_Profile",
         "00000000000000000000000000000000"
         "0100"
         "0000"
         "00"
         "02"
         "6100"
         "0900"
         "2f2e3a2f78"});
    add({"nsattr", "/.:/bad", "RPC_Group", "00"});
    add({"nsattr", "/.:/bad", "CDS_Class", "5250435f456e747279"});
    add({"nsattr", "/.:/bad", "CDS_Towers", "0500130000"});
    // The two links point at each other, so following them never reaches an entry. The lookup at
    // the end of the test must give up with rpc_s_entry_not_found instead of running on.
    add({"nslink", "/.:/loop1", "/.:/loop2"});
    add({"nslink", "/.:/loop2", "/.:/loop1"});
    add({"nslink", "/.:/tobad", "/.:/bad"});

    unsigned32 st;
    rpc_ns_handle_t h;
    uuid_t obj;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_dce, u("/.:/tobad"), &h, &st);
    ASSERT_EQ(st, rpc_s_ok);
    // Begin succeeded through the link, and the malformed value shows only when it is reached. It
    // is reported once and then passed, so the next call finds the end of the list.
    rpc_ns_entry_object_inq_next(h, &obj, &st);
    EXPECT_EQ(st, rpc_s_ns_bad_value);
    rpc_ns_entry_object_inq_next(h, &obj, &st);
    EXPECT_EQ(st, rpc_s_no_more_members);
    rpc_ns_entry_object_inq_done(&h, &st);

    unsigned32 end;
    EXPECT_TRUE(elements("/.:/bad", rpc_c_profile_all_elts, nullptr, end).empty());
    EXPECT_EQ(end, rpc_s_ns_bad_value);
    EXPECT_TRUE(members("/.:/bad", end).empty());
    EXPECT_EQ(end, rpc_s_ns_bad_value);

    rpc_if_id_vector_p_t v;
    rpc_ns_mgmt_entry_inq_if_ids(rpc_c_ns_syntax_dce, u("/.:/bad"), &v, &st);
    // Unlike the object, profile and group values, a malformed tower is not reported: the entry
    // simply appears to have no interfaces and, below, no bindings.
    EXPECT_EQ(st, rpc_s_no_interfaces_exported);
    std::vector<std::string> texts;
    EXPECT_TRUE(lookup("/.:/bad", nullptr, 0, texts, end).empty());
    EXPECT_EQ(end, rpc_s_no_more_bindings);

    members("/.:/loop1", end);
    EXPECT_EQ(end, rpc_s_entry_not_found);
}

TEST_F(NameService, DcecellDumpsTheNamespaceAndLoadsItBack)
{
    build();
    std::string first, second;
    ASSERT_EQ(run({dcecell, "dump"}, &first), 0);
    EXPECT_NE(first.find("nsdir /.:/srv\n"), std::string::npos);
    EXPECT_NE(first.find("nsobject /.:/srv/a\n"), std::string::npos);
    EXPECT_NE(first.find("nsattr /.:/grp RPC_Group "), std::string::npos);
    std::ofstream(home.dir() + "/dump.cell") << first;
    // SQLite keeps recent changes in the -wal file beside the database, so all three files go;
    // otherwise the new store could meet leftovers of the old one. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(home.dir() + "/var/dcecell.db");
    std::filesystem::remove(home.dir() + "/var/dcecell.db-wal");
    std::filesystem::remove(home.dir() + "/var/dcecell.db-shm");
    ASSERT_EQ(run({dcecell, "create", home.dir() + "/dump.cell"}), 0);
    ASSERT_EQ(run({dcecell, "dump"}, &second), 0);
    // Comparing the whole text requires the dump to list entries and values in the same order
    // after a reload, not just to hold the same ones.
    EXPECT_EQ(first, second);

    // a directory with entries stays; an entry below a missing directory is refused
    std::string out;
    EXPECT_NE(run({dcecell, "remove", "nsdir", "/.:/srv"}, &out), 0);
    EXPECT_NE(run({dcecell, "add", "nsobject", "/.:/none/x"}, &out), 0);
}

} // namespace
