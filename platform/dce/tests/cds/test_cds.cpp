// The clerk view of a namespace that another process built through the name service,
// and the clerk's own edits: directories, links, objects, attributes, replicas.
#include "../rpc/peer.h"

#include <dce/cds.h>
#include <dce/rpc.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";
const std::string builder = std::string(DCEHOST_BINARY_DIR) + "/tests/ns_build";

int run(std::vector<std::string> argv)
{
    peer p(argv);
    p.rest();
    return p.wait();
}

class Clerk : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(home.dir() + "/dce_cf.db") << "cellname /.../c\n";
        std::ofstream(home.dir() + "/base.cell") << "nsdir /.:/srv\nnsclearinghouse /.:/host_ch\n";
        ASSERT_EQ(run({dcecell, "create", home.dir() + "/base.cell"}), 0);
        h = cdsGetHandle();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { cdsFreeHandle(h); }

    std::vector<std::string> values(const char *name, const char *attr, int type, int &end)
    {
        std::vector<std::string> out;
        cdsClearHandle(h);
        cds_attrvalue_t *v;
        while ((end = cdsReadAttrValue(name, h, attr, type, nullptr, &v, nullptr, &flags)) == CDS_SUCCESS)
            out.emplace_back(reinterpret_cast<char *>(v->value), v->length);
        return out;
    }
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
    EXPECT_EQ(flags.fsLocStat, CDS_EMPTY);
    EXPECT_EQ(names(objs, "/.:"), (std::vector<std::string>{"grp", "host_ch", "prof"}));
    EXPECT_EQ(names(objs, "/.../c/srv", "m*"), (std::vector<std::string>{"many"}));

    int end;
    auto towers = values("/.:/srv/a", "CDS_Towers", cdsObj, end);
    EXPECT_EQ(end, CDS_EMPTY);
    ASSERT_EQ(towers.size(), 3u);
    rpc_binding_handle_t b;
    unsigned32 st;
    rpc_tower_to_binding(reinterpret_cast<idl_byte *>(towers[1].data()), &b, &st);
    ASSERT_EQ(st, rpc_s_ok);
    unsigned_char_p_t text;
    rpc_binding_to_string_binding(b, &text, &st);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "ncacn_ip_tcp:127.0.0.1[2002]");
    rpc_string_free(&text, &st);
    rpc_binding_free(&b, &st);
    EXPECT_EQ(values("/.:/srv/a", "RPC_ObjectUUIDs", cdsObj, end).at(0).size(), 16u);
    EXPECT_EQ(values("/.:/prof", "RPC_Profile", cdsObj, end).size(), 4u);
    EXPECT_EQ(values("/.:/srv/a", "RPC_ClassVersion", cdsObj, end), (std::vector<std::string>{{1, 0}}));

    const unsigned char entry_class[] = "\x08\x09RPC_Entry";
    cds_attrvalue_t cls{cds_byte, 11, const_cast<unsigned char *>(entry_class)};
    EXPECT_EQ(cdsTestAttrValue("/.:/srv/a", "CDS_Class", cdsObj, &cls, &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsTestAttrValue("/.:/grp", "CDS_Class", cdsObj, &cls, &flags), CDS_EMPTY);
}

TEST_F(Clerk, TypesAndStatusesCallersProbeBy)
{
    ASSERT_EQ(run({builder}), 0);
    int end;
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
    for (int i = 0; i < 30; ++i) {
        dir += "/d" + std::to_string(i);
        ASSERT_EQ(cdsCreateDir(dir.c_str(), nullptr, &flags), CDS_SUCCESS) << dir;
    }
    EXPECT_EQ(cdsCreateDir("/.:/d0", nullptr, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_ENTRYEXISTS);
    EXPECT_EQ(names(cdsEnumChild, "/.:/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20/"
                                  "d21/d22/d23/d24/d25/d26/d27/d28"),
              (std::vector<std::string>{"d29"}));
    EXPECT_EQ(cdsDelDir("/.:/d0", &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_NOTEMPTY);
    EXPECT_EQ(cdsDelDir(dir.c_str(), &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsEnumChild("/.:/srv/none", h, nullptr, nullptr, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_UNKNOWNENTRY);

    // links, a cycle of links, and a link's target
    EXPECT_EQ(cdsCreateSLink("/.:/l1", "/.:/l2", 0, &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsCreateSLink("/.:/l2", "/.../c/l1", 0, &flags), CDS_SUCCESS);
    int end;
    EXPECT_EQ(values("/.:/l1", "CDS_LinkTarget", cdsSLink, end), (std::vector<std::string>{"/.../c/l2"}));
    EXPECT_EQ(names(cdsEnumSLink, "/.:"), (std::vector<std::string>{"l1", "l2"}));
    rpc_ns_handle_t nh;
    unsigned32 st;
    rpc_ns_group_mbr_inq_begin(rpc_c_ns_syntax_dce, reinterpret_cast<unsigned char *>(const_cast<char *>("/.:/l1")),
                               rpc_c_ns_syntax_dce, &nh, &st);
    EXPECT_EQ(st, rpc_s_entry_not_found);
    EXPECT_EQ(cdsDelSLink("/.:/l1", &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsDelObj("/.:/l2", &flags), CDS_ERROR);

    // objects and their attributes
    const unsigned char val[] = {1, 2, 3};
    cds_attrvalue_t v{cds_byte, 3, const_cast<unsigned char *>(val)};
    EXPECT_EQ(cdsCreateObj("/.:/srv/o", nullptr, &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsAddAttrValue("/.:/srv/o", "X_Attr", 0, cdsObj, &v, &flags), CDS_SUCCESS);
    EXPECT_EQ(values("/.:/srv/o", "X_Attr", cdsObj, end).size(), 1u);
    EXPECT_EQ(cdsRmAttr("/.:/srv/o", "X_Attr", cdsObj, &flags), CDS_SUCCESS);
    EXPECT_TRUE(values("/.:/srv/o", "X_Attr", cdsObj, end).empty());
    EXPECT_EQ(cdsDelObj("/.:/srv/o", &flags), CDS_SUCCESS);

    // a read-only replica on the clearinghouse; the second is refused
    EXPECT_EQ(cdsAddReplica("/.:/srv", "/.:/host_ch", cdsReadOnly, &flags), CDS_SUCCESS);
    EXPECT_EQ(cdsAddReplica("/.:/srv", "/.../c/host_ch", cdsReadOnly, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_ALREADYREPLICA);
    EXPECT_EQ(cdsAddReplica("/.:/srv", "/.:/d0", cdsReadOnly, &flags), CDS_ERROR);
    EXPECT_EQ(flags.fsLocStat, CDS_NOTACLEARINGHOUSE);
    auto dirs = values("/.:/host_ch", "CDS_CHDirectories", cdsCH, end);
    ASSERT_EQ(dirs.size(), 1u);
    char text[1024];
    int size = sizeof text;
    ASSERT_EQ(cdsCvtFullToStr(reinterpret_cast<const unsigned char *>(dirs[0].data()) + 16,
                              static_cast<unsigned32>(dirs[0].size() - 16), text, &size),
              CDS_SUCCESS);
    EXPECT_STREQ(text, "/.../c/srv");
    EXPECT_EQ(cdsSkulkDir("/.:/srv", &flags), CDS_SUCCESS);

    // a stored full name whose length runs past the value is refused
    const unsigned char bad[] = {0x20, 0x00, '/', '.', ':'};
    size = sizeof text;
    EXPECT_EQ(cdsCvtFullToStr(bad, sizeof bad, text, &size), CDS_BADVALUE);
    size = 4;
    EXPECT_EQ(cdsExpandStrFull("/.:/srv", text, &size), CDS_ERROR);
    size = sizeof text;
    EXPECT_EQ(cdsExpandStrFull("srv", text, &size), CDS_SUCCESS);
    EXPECT_STREQ(text, "/.../c/srv");
    cds_cts_t a, b;
    cdsCreateCTS(&a);
    cdsCreateCTS(&b);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

} // namespace
