// The clerk view of a namespace that another process built through the name service,
// and the clerk's own edits: directories, links, objects, attributes, replicas.
#include "../rpc/peer.h"
#include "../../../cell/tests/fixture_store.h"

#include <dce/cds.h>
#include <dce/rpc.h>
#include <dce/utc.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Both programs run as processes of their own, so what they commit reaches the clerk in this
// process only through the store and not through shared memory.
const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";
const std::string builder = std::string(DCEHOST_BINARY_DIR) + "/tests/ns_build";
// ncadg_ip_udp:127.0.0.1[2000] of one interface, in the runtime's tower encoding
const std::string udp_tower =
    "050013000d1c6b1c1f6a1dd0119b3d0800092ff5a501000200000013000d045d888aeb1cc9119fe808002b1048"
    "6002000200000001000a02000000010008020007d001000904007f000001";

// Gives back what wait() returns for the child; callers take 0 as success. The call returns only
// after that wait, so the next clerk call comes after the child's changes.
int run(std::vector<std::string> argv)
{
    peer p(argv);
    p.rest();
    return p.wait();
}

int load(const std::string &dir, const std::string &records)
{
    // The stream is a temporary that dies at the end of the statement, so the records are flushed
    // and the file closed before dcecell opens it. A second load in the same directory replaces
    // the file's old contents.
    std::ofstream(dir + "/more.cell") << records;
    return run({dcecell, "load", dir + "/more.cell"});
}

unsigned be16(const std::string &v, std::size_t at)
{
    // at() throws when the value is too short, so a malformed value fails the test instead of
    // being read past its end. The casts keep octets from 0x80 up from being sign extended: 01 02
    // gives 258, and 00 ff gives 255.
    return static_cast<unsigned char>(v.at(at)) << 8 | static_cast<unsigned char>(v.at(at + 1));
}

// The string binding of tower octets, "" when they do not make one.
std::string binding_of(std::string tower)
{
    rpc_binding_handle_t b;
    unsigned32 st;
    // The call takes writable octets, which is why the tower is passed by value: callers may hand
    // over a const string and keep it unchanged.
    rpc_tower_to_binding(reinterpret_cast<idl_byte *>(tower.data()), &b, &st);
    if (st != rpc_s_ok)
        return "";
    unsigned_char_p_t text;
    rpc_binding_to_string_binding(b, &text, &st);
    // The text is copied and st looked at before the two frees below, because they overwrite st
    // and end the life of text.
    std::string out = st == rpc_s_ok ? reinterpret_cast<char *>(text) : "";
    rpc_string_free(&text, &st);
    rpc_binding_free(&b, &st);
    return out;
}

// The member values of a set value read byte by byte as its readers do: flag, offset
// array length, value length (16 bits, most significant first), the offsets, and in
// each member a flag, a time stamp, a 16-bit length, a type octet and the value.
std::vector<std::string> set_members(const std::string &v, std::size_t set)
{
    std::vector<std::string> out;
    // The array length counts octets and each offset takes two, so a length of 4 means two
    // members, with offsets at set + 5 and set + 7. A length of 0 gives an empty result.
    for (unsigned i = 0; i < be16(v, set + 1) / 2; ++i) {
        // Offsets count from the set's flag octet. Within a member the flag is octet 0, the
        // 14-octet stamp fills 1 to 14, the length stands at 15 and 16 and the type at 17, so the
        // value starts at 18.
        std::size_t member = set + be16(v, set + 5 + 2 * i);
        out.push_back(v.substr(member + 18, be16(v, member + 15)));
    }
    return out;
}

std::string stamp_text(const std::string &stamp)
{
    cds_cts_t ts;
    // The size is checked before the copy, since a longer value would overrun ts and a shorter one
    // would be read past its end. The texts returned on failure differ from a time, so a failing
    // comparison shows which step went wrong.
    if (stamp.size() != sizeof ts.ts)
        return "(not a time stamp)";
    std::memcpy(ts.ts, stamp.data(), sizeof ts.ts);
    char text[100];
    int size = sizeof text;
    return dnsCvtTsToAsc(&ts, text, &size) == CDS_SUCCESS ? std::string(text) : "(no text)";
}

// Gives each test its own small cell /.../c with the directory srv and the clearinghouse host_ch,
// plus one clerk handle. The handle and flags are shared by the helpers and the test bodies: a
// helper clears the handle and overwrites flags, so a status must be checked before the next clerk
// call replaces it.
class Clerk : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // This makes /.../c the cell's global name, so /.:/srv and /.../c/srv mean the same entry;
        // the tests use both forms on purpose.
        std::ofstream(home.dir() + "/dce_cf.db") << "cellname /.../c\n";
        ASSERT_EQ(fixture_store::create_from_text("nsdir /.:/srv\nnsclearinghouse /.:/host_ch\n", home.dir()), 0);
        h = cdsGetHandle();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { cdsFreeHandle(h); }

    // Reads one value per call until a call does not succeed, and leaves that last result in end.
    // CDS_EMPTY means the values ran out, CDS_ERROR that the read failed; an empty vector alone
    // does not tell the two apart. The handle is cleared first so that reading starts at the first
    // value.
    std::vector<std::string> values(const char *name, const char *attr, int type, int &end)
    {
        std::vector<std::string> out;
        cdsClearHandle(h);
        cds_attrvalue_t *v;
        while ((end = cdsReadAttrValue(name, h, attr, type, nullptr, &v, nullptr, &flags)) == CDS_SUCCESS)
            out.emplace_back(reinterpret_cast<char *>(v->value), v->length);
        return out;
    }
    // Collects names the way values() collects values, but drops the final result; a caller that
    // needs the reason for the end looks at flags.fsLocStat. It is a template so that it accepts
    // the clerk's own enumerators as well as objs. A null wild asks for names without a pattern.
    template <typename Enum>
    std::vector<std::string> names(Enum e, const char *dir, const char *wild = nullptr)
    {
        std::vector<std::string> out;
        cdsClearHandle(h);
        char *n;
        while (e(dir, h, wild, &n, &flags) == CDS_SUCCESS)
            out.push_back(n);
        return out;
    }
    // cdsEnumObj has one more output parameter than the call in names() provides for, so this
    // passes null for it and brings the object enumeration into the same five-argument shape.
    static int objs(const char *d, cds_handle_t hh, const char *w, char **n, cdsFlagStat_t *f)
    {
        return cdsEnumObj(d, hh, w, n, nullptr, f);
    }

    temp_dcelocal home;
    cds_handle_t h = nullptr;
    cdsFlagStat_t flags{};
};

TEST_F(Clerk, ReadsWhatTheNameServiceWroteInAnotherProcess)
{
    ASSERT_EQ(run({builder}), 0);
    EXPECT_EQ(names(cdsEnumChild, "/.:"), (std::vector<std::string>{"srv"}));
    // This is the status of the last enumeration call inside names(), the one that found nothing
    // more.
    EXPECT_EQ(flags.fsLocStat, CDS_EMPTY);
    EXPECT_EQ(names(objs, "/.:"), (std::vector<std::string>{"grp", "host_ch", "prof"}));
    EXPECT_EQ(names(objs, "/.../c/srv", "m*"), (std::vector<std::string>{"many"}));

    int end;
    auto towers = values("/.:/srv/a", "CDS_Towers", cdsObj, end);
    EXPECT_EQ(end, CDS_EMPTY);
    ASSERT_EQ(towers.size(), 3u);
    rpc_binding_handle_t b;
    unsigned32 st;
    // The value is handed to the runtime as it was stored: a tower written by the name service has
    // to be readable without any conversion by the clerk's caller.
    rpc_tower_to_binding(reinterpret_cast<idl_byte *>(towers[1].data()), &b, &st);
    ASSERT_EQ(st, rpc_s_ok);
    unsigned_char_p_t text;
    rpc_binding_to_string_binding(b, &text, &st);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "ncacn_ip_tcp:127.0.0.1[2002]");
    rpc_string_free(&text, &st);
    rpc_binding_free(&b, &st);
    EXPECT_EQ(values("/.:/srv/a", "RPC_ObjectUUIDs", cdsObj, end).at(0).size(), 16u);
    EXPECT_EQ(values("/.:/prof", "RPC_Profile", cdsObj, end).size(), 4u);
    // The inner braces make one string of the two octets 1 and 0, not two strings.
    EXPECT_EQ(values("/.:/srv/a", "RPC_ClassVersion", cdsObj, end), (std::vector<std::string>{{1, 0}}));

    const unsigned char entry_class[] = "\x08\x09RPC_Entry";
    // The length 11 covers the two leading octets and the nine letters, and leaves out the zero
    // that ends the literal.
    cds_attrvalue_t cls{cds_byte, 11, const_cast<unsigned char *>(entry_class)};
    EXPECT_EQ(cdsTestAttrValue("/.:/srv/a", "CDS_Class", cdsObj, &cls, &flags), CDS_SUCCESS);
    // A value that does not match is an ordinary answer, CDS_EMPTY, and not CDS_ERROR. Callers can
    // therefore tell an entry of another class from a failed call.
    EXPECT_EQ(cdsTestAttrValue("/.:/grp", "CDS_Class", cdsObj, &cls, &flags), CDS_EMPTY);
}

TEST_F(Clerk, TypesAndStatusesCallersProbeBy)
{
    ASSERT_EQ(run({builder}), 0);
    int end;
    // Each row gives the call's result, the clerk's status and the part of the name that was
    // found. For /.:/srv/x/y/z three components are missing and the partial name still ends at
    // /.../c/srv, the deepest entry that exists. Asking an object for a directory's or a link's
    // attribute fails with two different statuses.
    struct {
        const char *name, *attr;
        int type, result, status;
        const char *partial;
    } cases[] = {
        {"/.:/srv", "CDS_DirectoryVersion", cdsDir, CDS_SUCCESS, CDS_SUCCESS, ""},
        {"/.:/srv/a", "CDS_DirectoryVersion", cdsDir, CDS_ERROR, CDS_UNKNOWNENTRY, "/.../c/srv"},
        {"/.:/srv/a", "CDS_LinkTarget", cdsSLink, CDS_ERROR, CDS_NOTLINKED, ""},
        {"/.:/srv/x/y/z", "CDS_Class", cdsObj, CDS_ERROR, CDS_UNKNOWNENTRY, "/.../c/srv"},
        {"/.:/host_ch", "CDS_Class", cdsObj, CDS_SUCCESS, CDS_SUCCESS, ""},
        {"/.:/srv/a", "no_such_attribute", cdsObj, CDS_EMPTY, CDS_EMPTY, ""},
        {"/.:/srv/../x", "CDS_Class", cdsObj, CDS_ERROR, CDS_INVALIDNAME, ""},
    };
    for (const auto &c : cases) {
        cdsClearHandle(h);
        cds_attrvalue_t *v;
        // flags lives through the whole loop, so the partial name is emptied first; otherwise a
        // call that leaves it alone would show the previous row's name.
        flags.fsPartialRes[0] = '\0';
        EXPECT_EQ(cdsReadAttrValue(c.name, h, c.attr, c.type, nullptr, &v, nullptr, &flags), c.result) << c.name;
        EXPECT_EQ(flags.fsLocStat, c.status) << c.name << " " << c.attr;
        EXPECT_STREQ(flags.fsPartialRes, c.partial) << c.name;
    }
    EXPECT_EQ(values("/.:/host_ch", "CDS_Class", cdsObj, end), (std::vector<std::string>{"CDS_Clearinghouse"}));
}

TEST_F(Clerk, EditsDirectoriesLinksAndReplicas)
{
    // thirty levels of directories, then each enumerated
    std::string dir = "/.:";
    // The name grows by one component per turn, /.:/d0, then /.:/d0/d1, and so on to d29. The
    // parent of each new directory was made the turn before, so the first failure has to stop the
    // test.
    for (int i = 0; i < 30; ++i) {
        dir += "/d" + std::to_string(i);
        ASSERT_EQ(cdsCreateDir(dir.c_str(), nullptr, &flags), CDS_SUCCESS) << dir;
    }
    EXPECT_EQ(cdsCreateDir("/.:/d0", nullptr, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_ENTRYEXISTS);
    EXPECT_EQ(names(cdsEnumChild, "/.:/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20/"
                                  "d21/d22/d23/d24/d25/d26/d27/d28"),
              (std::vector<std::string>{"d29"}));
    // d0 still holds d1, so it cannot be deleted, while the innermost directory d29 is empty and
    // can.
    EXPECT_EQ(cdsDelDir("/.:/d0", &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_NOTEMPTY);
    EXPECT_EQ(cdsDelDir(dir.c_str(), &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsEnumChild("/.:/srv/none", h, nullptr, nullptr, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_UNKNOWNENTRY);

    // links, a cycle of links, and a link's target
    EXPECT_EQ(cdsCreateSLink("/.:/l1", "/.:/l2", 0, &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsCreateSLink("/.:/l2", "/.../c/l1", 0, &flags), CDS_SUCCESS);
    int end;
    // The stored target is a 16-bit length with the low octet first, then the name in its global
    // form: /.../c/l2 has 9 characters, which makes 11 octets. The explicit 11 is needed because
    // the zero in the length would otherwise end the string after one octet.
    EXPECT_EQ(values("/.:/l1", "CDS_LinkTarget", cdsSLink, end),
              (std::vector<std::string>{std::string("\x09\x00/.../c/l2", 11)}));
    EXPECT_EQ(names(cdsEnumSLink, "/.:"), (std::vector<std::string>{"l1", "l2"}));
    rpc_ns_handle_t nh;
    unsigned32 st;
    // l1 leads to l2 and l2 back to l1, so the name service has to give up on the cycle and report
    // a missing entry instead of following it forever.
    rpc_ns_group_mbr_inq_begin(rpc_c_ns_syntax_dce, reinterpret_cast<unsigned char *>(const_cast<char *>("/.:/l1")),
                               rpc_c_ns_syntax_dce, &nh, &st);
    EXPECT_EQ(st, rpc_s_entry_not_found);
    EXPECT_EQ(cdsDelSLink("/.:/l1", &flags), CDS_SUCCESS);
    // l2 exists only as a link, whose target has just been deleted, and deleting an object does
    // not remove it.
    EXPECT_EQ(cdsDelObj("/.:/l2", &flags), CDS_ERROR);

    // objects and their attributes
    const unsigned char val[] = {1, 2, 3};
    cds_attrvalue_t v{cds_byte, 3, const_cast<unsigned char *>(val)};
    EXPECT_EQ(cdsCreateObj("/.:/srv/o", nullptr, &flags), CDS_SUCCESS);
    const unsigned char other[] = {4};
    cds_attrvalue_t w{cds_small, 1, const_cast<unsigned char *>(other)};
    EXPECT_EQ(cdsAddAttrValue("/.:/srv/o", "X_Attr", cdsSet, cdsObj, &v, &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsAddAttrValue("/.:/srv/o", "X_Attr", cdsSet, cdsObj, &w, &flags), CDS_SUCCESS);
    EXPECT_EQ(values("/.:/srv/o", "X_Attr", cdsObj, end).size(), 2u);
    // Adding with cdsSet put the second value beside the first, although type and length differ.
    // Adding with cdsSingle replaces what was there, so two values become the one octet 4.
    EXPECT_EQ(cdsAddAttrValue("/.:/srv/o", "X_Attr", cdsSingle, cdsObj, &w, &flags), CDS_SUCCESS);
    EXPECT_EQ(values("/.:/srv/o", "X_Attr", cdsObj, end), (std::vector<std::string>{"\x04"}));
    EXPECT_EQ(cdsRmAttr("/.:/srv/o", "X_Attr", cdsObj, &flags), CDS_SUCCESS);
    EXPECT_TRUE(values("/.:/srv/o", "X_Attr", cdsObj, end).empty());
    EXPECT_EQ(cdsDelObj("/.:/srv/o", &flags), CDS_SUCCESS);

    // a read-only replica on the clearinghouse; the second is refused
    EXPECT_EQ(cdsAddReplica("/.:/srv", "/.:/host_ch", cdsReadOnly, &flags), CDS_SUCCESS);
    // The same clearinghouse under its global name has to be recognised as the one already holding
    // a replica, so names must be compared in expanded form.
    EXPECT_EQ(cdsAddReplica("/.:/srv", "/.../c/host_ch", cdsReadOnly, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_ALREADYREPLICA);
    EXPECT_EQ(cdsAddReplica("/.:/srv", "/.:/d0", cdsReadOnly, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_NOTACLEARINGHOUSE);
    auto dirs = values("/.:/host_ch", "CDS_CHDirectories", cdsCH, end);
    ASSERT_EQ(dirs.size(), 1u);
    char text[1024];
    int size = sizeof text;
    // The value has 16 octets ahead of the stored full name, so the conversion starts behind them
    // and is given a length shorter by 16.
    ASSERT_EQ(cdsCvtFullToStr(reinterpret_cast<const unsigned char *>(dirs[0].data()) + 16,
                              static_cast<unsigned32>(dirs[0].size() - 16), text, &size),
              CDS_SUCCESS);
    EXPECT_STREQ(text, "/.../c/srv");
    EXPECT_EQ(cdsSkulkDir("/.:/srv", &flags), CDS_SUCCESS);

    // a stored full name whose length runs past the value is refused
    const unsigned char bad[] = {0x20, 0x00, '/', '.', ':'};
    size = sizeof text;
    EXPECT_EQ(cdsCvtFullToStr(bad, sizeof bad, text, &size), CDS_BADVALUE);
    // size tells the call how much room text has. /.../c/srv needs ten characters and an ending
    // zero, so 4 is too small. It is passed by address and therefore set again before the next
    // call.
    size = 4;
    EXPECT_EQ(cdsExpandStrFull("/.:/srv", text, &size), CDS_ERROR);
    size = sizeof text;
    // A name without a leading /.: or /... is taken from the cell's root, so srv becomes
    // /.../c/srv.
    EXPECT_EQ(cdsExpandStrFull("srv", text, &size), CDS_SUCCESS);
    EXPECT_STREQ(text, "/.../c/srv");
    cds_cts_t a, b;
    cdsCreateCTS(&a);
    cdsCreateCTS(&b);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

TEST_F(Clerk, TimeStampsOfEntriesAndValues)
{
    ASSERT_EQ(load(home.dir(), "nsobject /.:/srv/o\n"
                               "nstime /.:/srv/o 2026-03-04-05:06:07.890 2026-03-04-05:06:08\n"),
              0);
    int end;
    auto created = values("/.:/srv/o", "CDS_CTS", cdsObj, end);
    auto updated = values("/.:/srv/o", "CDS_UTS", cdsObj, end);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(updated.size(), 1u);
    // The text keeps the record's milliseconds. The update time was given without a fraction and
    // comes out with .000, and neither record names a node, so the last six octets are zero.
    EXPECT_EQ(stamp_text(created[0]), "2026-03-04-05:06:07.890+00:00I0.000/00-00-00-00-00-00");
    EXPECT_EQ(stamp_text(updated[0]), "2026-03-04-05:06:08.000+00:00I0.000/00-00-00-00-00-00");

    // a new value moves the update time to the time the value carries; creation stays
    const unsigned char val[] = {7};
    cds_attrvalue_t v{cds_byte, 1, const_cast<unsigned char *>(val)};
    ASSERT_EQ(cdsAddAttrValue("/.:/srv/o", "X_Attr", cdsSet, cdsObj, &v, &flags), CDS_SUCCESS);
    cdsClearHandle(h);
    cds_attrvalue_t *got;
    cds_cts_t *added = nullptr;
    // The stamp comes from a direct read because values() passes null for it and keeps only the
    // value octets.
    ASSERT_EQ(cdsReadAttrValue("/.:/srv/o", h, "X_Attr", cdsObj, nullptr, &got, &added, &flags), CDS_SUCCESS);
    ASSERT_NE(added, nullptr);
    // The stamp is copied now because values() below clears and reuses the handle this pointer
    // came from.
    std::string added_stamp(reinterpret_cast<char *>(added->ts), sizeof added->ts);
    EXPECT_EQ(values("/.:/srv/o", "CDS_UTS", cdsObj, end), (std::vector<std::string>{added_stamp}));
    EXPECT_EQ(values("/.:/srv/o", "CDS_CTS", cdsObj, end), created);
    // Comparing text works here because the stamp's text begins with year, month and day, most
    // significant first.
    EXPECT_GT(stamp_text(added_stamp), "2026-03-04");

    // stamps made one after another increase; a text that does not fit is refused
    cds_cts_t a, b;
    ASSERT_EQ(cdsCreateCTS(&a), CDS_SUCCESS);
    ASSERT_EQ(cdsCreateCTS(&b), CDS_SUCCESS);
    // Reads the first eight octets as one number with the lowest octet first, so it starts at
    // index 7: octets 01 02 followed by zeros give 0x0201, or 513. A memcmp would weigh the lowest
    // octet most and could put a later stamp first.
    auto time_of = [](const cds_cts_t &t) {
        unsigned long long x = 0;
        for (int i = 7; i >= 0; --i)
            x = x << 8 | t.ts[i];
        return x;
    };
    EXPECT_LT(time_of(a), time_of(b));
    // A full stamp text such as the ones compared above has 53 characters, so 20 cannot hold it.
    char small[20];
    int size = sizeof small;
    EXPECT_EQ(dnsCvtTsToAsc(&a, small, &size), CDS_BADVALUE);
}

TEST_F(Clerk, SoftLinksInsideNamesTimeOutsAndCycles)
{
    ASSERT_EQ(run({builder}), 0);
    // The struct is zeroed before two fields are set, because its whole memory is compared with
    // the stored value below. The expiration is the present time, yet the lookups further down
    // still go through ln.
    cds_timeout_t timeout{};
    ASSERT_EQ(utc_gettime(&timeout.expiration), 0);
    timeout.extension.char_array[0] = 0x5a;
    ASSERT_EQ(cdsCreateSLink("/.:/ln", "/.:/srv", &timeout, &flags), CDS_SUCCESS);
    ASSERT_EQ(cdsCreateSLink("/.:/ln2", "/.:/ln", nullptr, &flags), CDS_SUCCESS);
    int end;
    EXPECT_EQ(values("/.:/ln", "CDS_LinkTimeout", cdsSLink, end),
              (std::vector<std::string>{std::string(reinterpret_cast<char *>(&timeout), sizeof timeout)}));
    EXPECT_TRUE(values("/.:/ln2", "CDS_LinkTimeout", cdsSLink, end).empty());

    // a link among the leading components (two in a row for ln2) leads to the entry
    for (const char *name : {"/.:/ln/a", "/.../c/ln2/a"}) {
        EXPECT_EQ(values(name, "CDS_Towers", cdsObj, end).size(), 3u) << name;
        rpc_ns_handle_t inq;
        unsigned32 st;
        uuid_t obj;
        rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_dce, reinterpret_cast<unsigned char *>(const_cast<char *>(name)),
                                      &inq, &st);
        ASSERT_EQ(st, rpc_s_ok) << name;
        rpc_ns_entry_object_inq_next(inq, &obj, &st);
        EXPECT_EQ(st, rpc_s_ok) << name;
        rpc_ns_entry_object_inq_done(&inq, &st);
    }

    // a writer follows the link too: the group lands below the link's target
    unsigned32 wst;
    rpc_ns_group_mbr_add(rpc_c_ns_syntax_dce, reinterpret_cast<unsigned char *>(const_cast<char *>("/.:/ln/g")),
                         rpc_c_ns_syntax_dce, reinterpret_cast<unsigned char *>(const_cast<char *>("/.:/srv/a")), &wst);
    ASSERT_EQ(wst, rpc_s_ok);
    // The read uses the real path and not the link, which proves that the group was created as
    // /.:/srv/g.
    EXPECT_EQ(values("/.:/srv/g", "RPC_Group", cdsObj, end).size(), 1u);

    // links that lead into each other end as an unknown entry instead of going on
    ASSERT_EQ(cdsCreateSLink("/.:/c1", "/.:/c2/x", nullptr, &flags), CDS_SUCCESS);
    ASSERT_EQ(cdsCreateSLink("/.:/c2", "/.:/c1/y", nullptr, &flags), CDS_SUCCESS);
    cds_attrvalue_t *v;
    cdsClearHandle(h);
    // Each step makes the name longer: c1/z becomes c2/x/z, then c1/y/x/z, then c2/x/y/x/z. No
    // name ever comes back, so looking for a repeated name would not end the walk; the resolution
    // needs a bound of its own.
    EXPECT_EQ(cdsReadAttrValue("/.:/c1/z", h, "CDS_Class", cdsObj, nullptr, &v, nullptr, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_UNKNOWNENTRY);
    rpc_ns_handle_t inq;
    unsigned32 st;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_dce,
                                  reinterpret_cast<unsigned char *>(const_cast<char *>("/.:/c1/z")), &inq, &st);
    EXPECT_EQ(st, rpc_s_entry_not_found);
}

TEST_F(Clerk, ReplicaPointersReadAtTheirByteOffsets)
{
    // Only host_ch gets an address here. other_ch stays without one, which is why its replica
    // pointer is expected to hold no bindings below.
    ASSERT_EQ(
        load(home.dir(), "nsclearinghouse /.:/other_ch\nnsattr /.:/host_ch CDS_CHLastAddress " + udp_tower + "\n"), 0);
    ASSERT_EQ(cdsCreateDir("/.:/r", "/.:/host_ch", &flags), CDS_SUCCESS);
    ASSERT_EQ(cdsAddReplica("/.:/r", "other_ch", cdsReadOnly, &flags), CDS_SUCCESS);
    // host_ch already holds the master copy, and that counts as a replica too: a read-only one
    // beside it is refused.
    EXPECT_EQ(cdsAddReplica("/.:/r", "/.:/host_ch", cdsReadOnly, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, 0x10d0a3fa); // the number the replica tools compare with
    EXPECT_EQ(cdsCreateDir("/.:/r", nullptr, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, 0x10d0a3f3);
    EXPECT_EQ(cdsCreateDir("/.:/r2", "/.:/srv", &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_NOTACLEARINGHOUSE);
    // The refused creation must not leave a half-made directory behind.
    EXPECT_TRUE(names(cdsEnumChild, "/.:", "r2").empty());

    int end;
    auto replicas = values("/.:/r", "CDS_Replicas", cdsDir, end);
    ASSERT_EQ(replicas.size(), 2u);
    // The master made with the directory is expected first and the replica added later second; the
    // loop pairs the rows with the values by position.
    struct {
        int type;
        const char *clearinghouse;
        std::vector<std::string> bindings;
    } want[] = {{cdsMaster, "/.../c/host_ch", {"ncadg_ip_udp:127.0.0.1[2000]"}}, {cdsReadOnly, "/.../c/other_ch", {}}};
    for (std::size_t i = 0; i < replicas.size(); ++i) {
        const std::string &v = replicas[i];
        // The set of towers starts at octet 16: flag at 16, offset array length at 17, value
        // length at 19, offsets from 21. Adding both lengths to 21 gives the first octet behind
        // the set, the replica type, and the clearinghouse's name follows it. With lengths 2 and
        // 60 the type is at 83 and the name at 84.
        std::size_t lengths = be16(v, 17) + be16(v, 19);
        // This must hold before the type octet is read and before the name's length is worked out
        // by subtraction, which would wrap around if the value were too short.
        ASSERT_LT(21 + lengths, v.size());
        EXPECT_EQ(v[21 + lengths], want[i].type);
        char text[1024] = {};
        int size = sizeof text;
        ASSERT_EQ(cdsCvtFullToStr(reinterpret_cast<const unsigned char *>(v.data()) + 22 + lengths,
                                  static_cast<unsigned32>(v.size() - 22 - lengths), text, &size),
                  CDS_SUCCESS);
        EXPECT_STREQ(text, want[i].clearinghouse);
        std::vector<std::string> bindings;
        for (const auto &t : set_members(v, 16))
            bindings.push_back(binding_of(t));
        EXPECT_EQ(bindings, want[i].bindings);
    }
    EXPECT_EQ(values("/.:/host_ch", "CDS_CHDirectories", cdsCH, end).size(), 1u);

    // a removed directory leaves no replica behind on its clearinghouses
    ASSERT_EQ(cdsDelDir("/.:/r", &flags), CDS_SUCCESS);
    EXPECT_TRUE(values("/.:/host_ch", "CDS_CHDirectories", cdsCH, end).empty());
    EXPECT_TRUE(values("/.:/other_ch", "CDS_CHDirectories", cdsCH, end).empty());
}

TEST_F(Clerk, DirectoryAgentPointersFromTheFixture)
{
    ASSERT_EQ(load(home.dir(), "nsgda 1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9 " + udp_tower + "\n"), 0);
    int end;
    auto agents = values("/.../c", "CDS_GDAPointers", cdsDir, end);
    ASSERT_EQ(agents.size(), 1u);
    const std::string &v = agents[0];
    // The UUID takes octets 32 to 47, so 48 is the least size for the copy below. The set of
    // towers begins directly behind it, at 48.
    ASSERT_GE(v.size(), 48u);
    // the agent's UUID lies in the value as a uuid_t: read it from there as it is
    uuid_t id;
    std::memcpy(&id, v.data() + 32, sizeof id);
    unsigned32 st;
    unsigned_char_p_t text;
    uuid_to_string(&id, &text, &st);
    ASSERT_EQ(st, uuid_s_ok);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9");
    rpc_string_free(&text, &st);
    auto towers = set_members(v, 48);
    ASSERT_EQ(towers.size(), 1u);
    EXPECT_EQ(binding_of(towers[0]), "ncadg_ip_udp:127.0.0.1[2000]");
}

TEST_F(Clerk, GeneratedCellOfTenThousandEntries)
{
    // The word after the script becomes $0, so the path of dcecell needs no quoting inside the
    // script. The shell returns the status of the last command in the pipe, the load; a generator
    // that stopped early would show up in the count of entries instead.
    ASSERT_EQ(run({"/bin/sh", "-c", "\"$0\" nsgenerate 100 99 | \"$0\" load -", dcecell}), 0);
    long entries = 0;
    // The inner loop needs a handle of its own: h holds the position among the directories, and
    // clearing or reusing it would upset the outer enumeration. flags can be shared, because the
    // outer loop tests only the returned value.
    cds_handle_t objects = cdsGetHandle();
    char *dir;
    while (cdsEnumChild("/.:", h, "d*", &dir, &flags) == CDS_SUCCESS) {
        ++entries;
        std::string d = "/.:/" + std::string(dir);
        char *name;
        cdsClearHandle(objects);
        while (cdsEnumObj(d.c_str(), objects, nullptr, &name, nullptr, &flags) == CDS_SUCCESS)
            ++entries;
        EXPECT_EQ(flags.fsLocStat, CDS_EMPTY);
    }
    cdsFreeHandle(objects);
    // 100 directories with 99 objects each make 100 + 9900 = 10000. The pattern d* keeps srv out
    // of the count.
    EXPECT_EQ(entries, 10000);

    // every tenth object is a server entry the name service looks up
    rpc_ns_handle_t lookup;
    rpc_binding_vector_p_t vec = nullptr;
    unsigned32 st;
    rpc_ns_binding_lookup_begin(rpc_c_ns_syntax_dce,
                                reinterpret_cast<unsigned char *>(const_cast<char *>("/.:/d42/e90")), nullptr, nullptr,
                                0, &lookup, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_ns_binding_lookup_next(lookup, &vec, &st);
    ASSERT_EQ(st, rpc_s_ok);
    ASSERT_EQ(vec->count, 1u);
    unsigned_char_p_t text;
    rpc_binding_to_string_binding(vec->binding_h[0], &text, &st);
    // The object UUID stands in front of the binding. Its last digits, a46a, are 42090 in decimal,
    // which matches d42 and e90.
    EXPECT_STREQ(reinterpret_cast<char *>(text), "aaaaaaaa-bbbb-cccc-dddd-00000000a46a@ncadg_ip_udp:127.0.0.1[2000]");
    rpc_string_free(&text, &st);
    rpc_binding_vector_free(&vec, &st);
    rpc_ns_binding_lookup_done(&lookup, &st);
}

// The answers to the probes a tool types an entry by: status, the clerk's status and
// the part of the name found, one line each.
std::string probe_answers(cds_handle_t h, const char *name)
{
    // One row is one question put to the same name as a link, directory, object or clearinghouse.
    // The order is fixed, so the answers of two calls can be compared as whole strings.
    struct Probe {
        const char *attr;
        int type;
        bool test; // cdsTestAttrValue of the class value instead of a read
    } probes[] = {{"CDS_LinkTarget", cdsSLink, false}, {"CDS_DirectoryVersion", cdsDir, false},
                  {"CDS_Class", cdsObj, true},         {"CDS_Towers", cdsObj, false},
                  {"CDS_CTS", cdsObj, false},          {"CDS_Towers", cdsCH, false}};
    std::string out;
    for (const auto &p : probes) {
        // Flags and value start empty for each probe, so a line holds nothing from the one before
        // it. A probe that yields no value prints a dash.
        cdsFlagStat_t f{};
        cds_attrvalue_t *v = nullptr;
        static const unsigned char cls[] = "\x08\x09RPC_Entry";
        cds_attrvalue_t want{cds_byte, 11, const_cast<unsigned char *>(cls)};
        cdsClearHandle(h);
        int rc = p.test ? cdsTestAttrValue(name, p.attr, p.type, &want, &f)
                        : cdsReadAttrValue(name, h, p.attr, p.type, nullptr, &v, nullptr, &f);
        out += std::to_string(rc) + " " + std::to_string(f.fsLocStat) + " " + f.fsPartialRes + " " +
               (v ? std::string(reinterpret_cast<char *>(v->value), v->length) : "-") + "\n";
    }
    return out;
}

// The clerk keeps what it read of a directory between calls; a change another process
// commits is seen by the very next call, and kept answers are the store's answers.
TEST_F(Clerk, NextCallSeesChangesOfOtherProcesses)
{
    ASSERT_EQ(load(home.dir(), "nsobject /.:/srv/a\nnsobject /.:/srv/b\nnsattr /.:/srv/a CDS_Towers 01\n"
                               "nsattr /.:/srv/a CDS_Class 5250435f456e747279\n"
                               "nsdir /.:/srv/sub\nnsobject /.:/srv/sub/a\nnsattr /.:/srv/sub/a CDS_Towers 09\n"),
              0);
    int end;
    std::string from_store = probe_answers(h, "/.../c/srv/a"); // nothing kept yet
    // an entry one level further down keeps its own values when its parent's are read
    const std::vector<std::string> sub_towers{"\x09"};
    EXPECT_EQ(names(objs, "/.:/srv/sub"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(values("/.:/srv/sub/a", "CDS_Towers", cdsObj, end), sub_towers);
    // Listing srv gives a and b only: sub is a directory and its own entry a lies one level
    // deeper. After this the same probes must give exactly the text read before the listing.
    EXPECT_EQ(names(objs, "/.:/srv"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(probe_answers(h, "/.../c/srv/a"), from_store);
    EXPECT_NE(from_store.find(" \x01\n"), std::string::npos) << from_store; // the tower value
    EXPECT_EQ(values("/.:/srv/sub/a", "CDS_Towers", cdsObj, end), sub_towers);

    // The steps build on each other, and each row gives the full state expected after its change.
    // Adding tower 02 keeps 01, so both are expected from the first row on.
    const struct {
        std::vector<std::string> change; // dcecell's words
        std::vector<std::string> objects, towers;
        int status; // of reading a's towers
    } steps[] = {
        {{"add", "nsattr", "/.:/srv/a", "CDS_Towers", "02"}, {"a", "b"}, {"\x01", "\x02"}, CDS_EMPTY},
        {{"add", "nsobject", "/.:/srv/c"}, {"a", "b", "c"}, {"\x01", "\x02"}, CDS_EMPTY},
        {{"remove", "nsattr", "/.:/srv/a", "CDS_Towers"}, {"a", "b", "c"}, {}, CDS_EMPTY},
        {{"remove", "nsobject", "/.:/srv/a"}, {"b", "c"}, {}, CDS_UNKNOWNENTRY},
    };
    for (const auto &step : steps) {
        std::vector<std::string> argv{dcecell};
        argv.insert(argv.end(), step.change.begin(), step.change.end());
        ASSERT_EQ(run(argv), 0) << step.change[0] << " " << step.change[1];
        EXPECT_EQ(names(objs, "/.:/srv"), step.objects) << step.change[0] << " " << step.change[1];
        EXPECT_EQ(values("/.../c/srv/a", "CDS_Towers", cdsObj, end), step.towers) << step.change[1];
        // This is the status of the tower read, since values() ran last. The towers are empty in
        // the last two steps, and only the status tells them apart: CDS_EMPTY while the entry
        // exists without the attribute, CDS_UNKNOWNENTRY once it is gone.
        EXPECT_EQ(flags.fsLocStat, step.status) << step.change[0] << " " << step.change[1];
    }

    // a child of a fork writes through the clerk; the parent's next read sees it
    EXPECT_EQ(values("/.:/srv/b", "CDS_Towers", cdsObj, end), (std::vector<std::string>{}));
    pid_t child = fork();
    if (child == 0) {
        cdsFlagStat_t f{};
        unsigned char octet = 7;
        cds_attrvalue_t v{cds_byte, 1, &octet};
        // _exit ends the child at once, so it does not go on to run the fixture's teardown or
        // flush output buffers copied from the parent. Its exit code carries the result of the
        // write.
        _exit(cdsAddAttrValue("/.:/srv/b", "CDS_Towers", cdsSet, cdsObj, &v, &f) == CDS_SUCCESS ? 0 : 1);
    }
    // Starting at -1 keeps a status that waitpid never wrote from passing as exit code 0.
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(values("/.:/srv/b", "CDS_Towers", cdsObj, end), (std::vector<std::string>{"\x07"}));
}

// The clerk reads a directory's values at once and keeps them for the few directories
// used last: values of the entries whose names sort around a subdirectory's (a deeper
// entry's values are passed over) are all read, and a directory's values dropped for
// other directories' are read again.
TEST_F(Clerk, ValuesAroundSubdirectoriesAndAfterOtherDirectories)
{
    // In byte order - comes before / and / before 0, so b-x, b/c and b0 sort in that order. The
    // deeper entry b/c therefore lies between two objects of srv, and a reader that stopped at it
    // would miss b0.
    std::string records = "nsdir /.:/srv/b\nnsattr /.:/srv/b CDS_Towers 01\n"
                          "nsobject /.:/srv/b-x\nnsattr /.:/srv/b-x CDS_Towers 02\n"
                          "nsobject /.:/srv/b/c\nnsattr /.:/srv/b/c CDS_Towers 03\n"
                          "nsobject /.:/srv/b0\nnsattr /.:/srv/b0 CDS_Towers 04\n";
    // Each of the eight directories holds one object with a tower of its own: the digits 1 and d
    // are read as hex, so d3 gets the octet 0x13. A value served from the wrong directory would be
    // noticed.
    for (char d = '0'; d < '8'; ++d)
        records += std::string("nsdir /.:/d") + d + "\nnsobject /.:/d" + d + "/o\nnsattr /.:/d" + d +
                   "/o CDS_Towers 1" + d + "\n";
    ASSERT_EQ(load(home.dir(), records), 0);
    const struct {
        const char *name;
        int type;
        std::vector<std::string> towers;
    } reads[] = {{"/.:/srv/b", cdsDir, {"\x01"}},
                 {"/.:/srv/b-x", cdsObj, {"\x02"}},
                 {"/.:/srv/b0", cdsObj, {"\x04"}},
                 {"/.:/srv/b/c", cdsObj, {"\x03"}}};
    int end;
    for (const auto &r : reads) // from the store: nothing listed yet
        EXPECT_EQ(values(r.name, "CDS_Towers", r.type, end), r.towers) << r.name;
    // The first round fills what the clerk keeps and then pushes it out with eight other
    // directories; the second asks for the same values again and must get the same answers.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(names(objs, "/.:/srv"), (std::vector<std::string>{"b-x", "b0"}));
        EXPECT_EQ(names(objs, "/.:/srv/b"), (std::vector<std::string>{"c"}));
        for (const auto &r : reads)
            EXPECT_EQ(values(r.name, "CDS_Towers", r.type, end), r.towers) << r.name << " round " << round;
        for (char d = '0'; d < '8'; ++d) { // more directories' values than are kept
            std::string dir = std::string("/.:/d") + d;
            EXPECT_EQ(names(objs, dir.c_str()), (std::vector<std::string>{"o"}));
            EXPECT_EQ(values((dir + "/o").c_str(), "CDS_Towers", cdsObj, end),
                      (std::vector<std::string>{std::string(1, static_cast<char>(0x10 + d - '0'))}));
        }
    }
}

// A handle given back and taken again starts afresh; a directory listed through its kept
// parent is read from the store, so another process's new entry is in it; an
// enumeration that fails for another name leaves the handle where it was.
TEST_F(Clerk, HandlesAndListingsStartAfresh)
{
    ASSERT_EQ(load(home.dir(), "nsobject /.:/srv/a\nnsobject /.:/srv/b\n"), 0);
    EXPECT_EQ(names(cdsEnumChild, "/.:"), (std::vector<std::string>{"srv"}));
    EXPECT_EQ(names(objs, "/.../c/srv"), (std::vector<std::string>{"a", "b"}));

    cds_handle_t half = cdsGetHandle();
    char *n = nullptr;
    // Takes only the first of two names, and then one value, so the handle is given back in the
    // middle of both an enumeration and a read.
    ASSERT_EQ(cdsEnumObj("/.:/srv", half, nullptr, &n, nullptr, &flags), CDS_SUCCESS);
    cds_attrvalue_t *v = nullptr;
    ASSERT_EQ(cdsReadAttrValue("/.:/srv", half, "CDS_CTS", cdsDir, nullptr, &v, nullptr, &flags), CDS_SUCCESS);
    cdsFreeHandle(half);
    for (int i = 0; i < 3; ++i) { // whichever of them is handed out again
        cds_handle_t again = cdsGetHandle();
        ASSERT_EQ(cdsEnumObj("/.:/srv", again, nullptr, &n, nullptr, &flags), CDS_SUCCESS);
        EXPECT_STREQ(n, "a");
        // If the old reading position had survived, this would report that no value is left
        // instead of giving the first one again.
        EXPECT_EQ(cdsReadAttrValue("/.:/srv", again, "CDS_CTS", cdsDir, nullptr, &v, nullptr, &flags), CDS_SUCCESS);
        cdsFreeHandle(again);
    }

    ASSERT_EQ(run({dcecell, "add", "nsobject", "/.:/srv/c"}), 0);
    EXPECT_EQ(names(cdsEnumChild, "/.:"), (std::vector<std::string>{"srv"}));
    EXPECT_EQ(names(objs, "/.:/srv"), (std::vector<std::string>{"a", "b", "c"}));

    cdsClearHandle(h);
    // This takes a from h. After the failed call for another name, the next one must go on with b:
    // neither start again at a nor lose its place.
    ASSERT_EQ(cdsEnumObj("/.:/srv", h, nullptr, &n, nullptr, &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsEnumObj("/.:/none", h, nullptr, &n, nullptr, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_UNKNOWNENTRY);
    ASSERT_EQ(cdsEnumObj("/.:/srv", h, nullptr, &n, nullptr, &flags), CDS_SUCCESS);
    EXPECT_STREQ(n, "b");
}

TEST_F(Clerk, FaultTableFailsClerkAndNameServiceCalls)
{
    // the second read of this process finds the clearinghouse's server down
    ASSERT_EQ(load(home.dir(), "fault cdsReadAttrValue 2 0x16c9a0d6 0\n"
                               "fault rpc_ns_binding_import_begin all 0x16c9a0f3 0\n"),
              0);
    int end;
    EXPECT_EQ(values("/.:/host_ch", "CDS_CHLastAddress", cdsCH, end).size(), 0u);
    EXPECT_EQ(end, CDS_EMPTY);
    EXPECT_TRUE(values("/.:/host_ch", "CDS_CHState", cdsCH, end).empty());
    EXPECT_EQ(end, CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, 0x16c9a0d6);
    EXPECT_EQ(values("/.:/host_ch", "CDS_CHState", cdsCH, end), (std::vector<std::string>{{2, 0, 0, 0}}));

    // Starts as a pointer that is not null and is never followed, so finding null afterwards
    // proves that the failing call set it.
    rpc_ns_handle_t inq = reinterpret_cast<rpc_ns_handle_t>(&end);
    unsigned32 st;
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_dce, reinterpret_cast<unsigned char *>(const_cast<char *>("/.:/srv")),
                                nullptr, nullptr, &inq, &st);
    EXPECT_EQ(st, 0x16c9a0f3u);
    EXPECT_EQ(inq, nullptr);

    // The new fault comes from another process while this one is running, and the very next call
    // must obey it. h was taken before that and is not affected.
    ASSERT_EQ(run({dcecell, "add", "fault", "cdsGetHandle", "all", "0x10d0afff", "0"}), 0);
    EXPECT_EQ(cdsGetHandle(), nullptr);
}

} // namespace
