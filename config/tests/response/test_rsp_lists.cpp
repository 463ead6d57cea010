// Sections and the schema: structure errors, includes, unexpected keywords,
// limits of the keywords, and what a write-back pass keeps, drops and adds.
#include "rsp_test_support.h"

namespace {

using rsptest::RspTest;

TEST_F(RspTest, StructureErrorsFailThePass)
{
    // openParens is the number of "(" less the number of ")": "host = x" opens nothing, so the ")"
    // after it gives -1. Such an imbalance leaves status at 0 and still fails the pass, while a
    // bad include sets status to 1. Empty messages mean that no new report with the code 0x1131
    // may appear.
    struct Case {
        const char *what;
        std::string text;
        int openParens;
        int status;
        std::vector<std::string> messages;
    } cases[] = {
        {"section opened without (", "host = x\n  dce_hostname = a\n)\n", -1, 0, {}},
        {"section never closed", "host = (\n  dce_hostname = a\n", 1, 0, {}},
        {"stray ) at the top", "cell_name = c\n)\n", -1, 0, {}},
        {"include inside a section",
         "host = (\n  include other.rsp\n)\n",
         0,
         1,
         {"The include keyword is not a valid keyword specification within a value list."}},
        {"include of itself",
         "include " + path("in.rsp") + "\n",
         0,
         1,
         {"attempting to include itself", "error occurred while accessing the file " + path("in.rsp")}},
        {"include of a missing file",
         "include " + path("none.rsp") + "\n",
         0,
         1,
         {"attempting to open the file, " + path("none.rsp"), "accessing the file " + path("none.rsp")}},
        {"include of a directory",
         "include " + dir + "\n",
         0,
         1,
         {"attempting to open the file, " + dir + ".", "accessing the file " + dir}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The log grows over the cases, so the count is taken before the pass and compared
        // afterwards, not expected to be 0.
        int before = logged("0x1131");
        CCellValueList tree;
        // The case that includes itself names in.rsp, so it holds only as long as readText stores
        // its text under that name.
        Pass p = readText(tree, c.text);
        EXPECT_EQ(p.openParens, c.openParens);
        EXPECT_EQ(p.status, c.status);
        EXPECT_TRUE(p.failed);
        for (const std::string &m : c.messages)
            EXPECT_GE(logged(m), 1) << m;
        if (c.messages.empty()) {
            EXPECT_EQ(logged("0x1131"), before);
        }
    }
}

TEST_F(RspTest, IncludedKeywordsStandInPlaceOfTheInclude)
{
    std::string inc = put("inc.rsp", "cell_administrator = admin\nmin_principal_unix_id = 200\n");
    CCellValueList tree;
    // The include stands between two lines to test the order: min_principal_unix_id is first 200
    // from the included file and then 300 from the line after it.
    Pass p = readText(tree, "cell_name = c\ninclude " + inc + "\nmin_principal_unix_id = 300\n");
    EXPECT_FALSE(p.failed);
    EXPECT_STREQ(tree.cell_administrator->value(), "admin");
    EXPECT_EQ(tree.min_principal_unix_id->value(), 300) << "a later line overrides the included one";
    EXPECT_EQ(logged("Including file, " + inc + "..."), 1);
}

TEST_F(RspTest, UnexpectedKeywordsAreReportedAndTheirListsSkipped)
{
    CCellValueList tree;
    // The skipped list "old" holds autostart and sync_clock, which are valid keywords of a host.
    // If its lines were taken for lines of the host, those values would become 1. The inner list
    // checks that the skipping ends at the matching ")" and not at the first one.
    Pass p = readText(tree, "stray_top = 1\n"
                            "stray_list = (\n  x = 1\n)\n"
                            "host = (\n"
                            "  dce_hostname = a\n"
                            "  retired = 5\n"
                            "  old = (\n"
                            "     # a comment\n"
                            "\n"
                            "     inner = (\n        autostart = yes\n     )\n"
                            "     sync_clock = yes\n"
                            "  )\n"
                            "  cds_replica = (\n    tcpip_addr = 10.0.0.5\n    bogus = 1\n  )\n"
                            "  components = (\n"
                            "    pw_sync_svr = (\n      config_state = configured\n    )\n"
                            "    time_provider = (\n      type = dts_ntp\n    )\n"
                            "  )\n"
                            "  clean_autostart = yes\n"
                            ")\n");
    EXPECT_FALSE(p.failed) << "an unexpected keyword is a warning that does not outlive its line";
    EXPECT_EQ(p.status, 0);
    CHostValueList *host = tree.host;
    EXPECT_STREQ(host->dce_hostname->value(), "a");
    EXPECT_EQ(host->autostart->intValue(), 0) << "lines of a skipped list are not read";
    EXPECT_EQ(host->sync_clock->intValue(), 0);
    EXPECT_EQ(host->clean_autostart->intValue(), 1) << "reading goes on after the skipped list";
    // The unexpected "bogus" in the same list does not cost the address that was read before it.
    EXPECT_STREQ(host->cds_replica->tcpip_addr->value(), "10.0.0.5");
    EXPECT_EQ(logged("stray"), 0) << "the top list ignores what it does not know, silently";
    EXPECT_EQ(logged("An unexpected keyword, retired, was encountered in the host value list."), 1);
    EXPECT_EQ(logged("An unexpected keyword, old, was encountered in the host value list."), 1);
    // Said once for the outer list; the nested "inner" is passed over without a message of its
    // own.
    EXPECT_EQ(logged("The value for old is a list."), 1);
    // The message names the innermost list that holds the keyword, cds_replica here and not host.
    EXPECT_EQ(logged("An unexpected keyword, bogus, was encountered in the cds_replica value list."), 1);
    EXPECT_EQ(logged("An unexpected keyword, pw_sync_svr, was encountered in the components value list."), 1);
    EXPECT_EQ(logged("An unexpected keyword, time_provider, was encountered in the components value list."), 1);
}

TEST_F(RspTest, KeywordLimitsOfTheSchema)
{
    // Pairs of cases stand on either side of a limit: 254 characters of cell_name pass and 255
    // fail; an address of 15 characters passes and one of 16 fails. The four protocol words take
    // 78 characters with bare commas and pass, but 81 with a blank after each comma and fail. The
    // remaining cases are a keyword in the wrong component, an unknown choice and a negative
    // number.
    struct Case {
        std::string text;
        int status;
    } cases[] = {
        {"cell_name = " + std::string(254, 'c'), 0},
        {"cell_name = " + std::string(255, 'c'), 1},
        {"master_security_server = (\ntcpip_addr = 255.255.255.255\n)", 0},
        {"master_security_server = (\ntcpip_addr = 255.255.255.2555\n)", 1},
        {"host = (\ndce_hostname = h\nprotocols = tcpip_connection_oriented,tcpip_connectionless,"
         "netbios_datagram,netbios_stream\n)",
         0},
        {"host = (\ndce_hostname = h\nprotocols = tcpip_connection_oriented, tcpip_connectionless, "
         "netbios_datagram, netbios_stream\n)",
         1},
        {"host = (\ndce_hostname = h\ncomponents = (\nrpc = (\npesite_update_time = 9\n)\n)\n)", 1},
        {"host = (\ndce_hostname = h\nconfig_type = remote\n)", 1},
        {"max_unix_id = -1", 1},
    };
    for (const Case &c : cases) {
        // The trace is cut to 80 characters, since a text here can be over 260 long.
        SCOPED_TRACE(c.text.substr(0, 80));
        CCellValueList tree;
        Pass p = readText(tree, c.text + "\n");
        EXPECT_EQ(p.status, c.status);
    }
}

TEST_F(RspTest, WriteBackKeepsTheFilesOrderAndReplacesValues)
{
    // The tree is filled by hand and not read from the text, so a value in the output that matches
    // the old file and not the tree would show that the writer had copied it.
    CCellValueList tree;
    tree.cell_name->value("new.cell");
    tree.host->dce_hostname->value("h");
    // An emptied text counts as having no data, which is why the lan_profile line of the old file
    // disappears.
    tree.host->lan_profile->value("");
    Pass p;
    std::string out = writeBack(tree,
                                "# head\n"
                                "cell_name = old\n"
                                "\n"
                                "unknown = gone\n"
                                "cell_name = again\n"
                                "host = (\n"
                                "  dce_hostname = h\n"
                                "  config_type = Admin\n"
                                "  lan_profile = lp\n"
                                ")\n",
                                &p);
    EXPECT_FALSE(p.failed);
    // a keyword held twice is written twice with the element's value; one without
    // data disappears; an unexpected one is dropped; what is missing is appended
    std::string expected = "# head\n"
                           "cell_name=new.cell\n"
                           "\n"
                           "cell_name=new.cell\n"
                           "host=(\n"
                           "    dce_hostname=h\n"
                           "    config_type=full\n";
    // Only the beginning is compared, because keywords the old text lacks follow after it.
    // "config_type = Admin" comes out as full, the value held by the tree, and the indentation
    // changes from two blanks to four.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_EQ(out.find("lan_profile"), std::string::npos);
    EXPECT_EQ(out.find("unknown"), std::string::npos);
    // The line feed in front ties the match to the start of a line, so the keyword must stand at
    // the top level, without indentation.
    EXPECT_NE(out.find("\nmin_principal_unix_id=100\n"), std::string::npos);
}

TEST_F(RspTest, ChoicesAreWrittenInTheirOwnSpelling)
{
    CCellValueList tree;
    std::string text = "host = (\n  dce_hostname = h\n  config_type = Admin\n)\n";
    // The read must succeed first: the tree then holds the choice taken from "Admin", and only its
    // spelling is left to the writer.
    ASSERT_FALSE(readText(tree, text).failed);
    tree.host->firstMatch = 1; // the write-back is a new pass over the same hosts
    std::string out = writeBack(tree, text);
    // The choice was accepted in another case and comes back in lower case, so the file's own
    // spelling is not kept.
    EXPECT_NE(out.find("\n    config_type=admin\n"), std::string::npos) << out;
}

TEST_F(RspTest, AnEmptyHostIsWrittenWithEveryDefault)
{
    CCellValueList tree;
    Pass p;
    // The added line feed lets the first line of the output match too, as the patterns below begin
    // with one.
    std::string out = "\n" + writeBack(tree, "", &p);
    EXPECT_FALSE(p.failed);
    // The blanks in the patterns check the nesting as well, at four for each level: host at 0,
    // autostart at 4, dts_local at 8 and its role at 12.
    for (const char *line : {"\nhost=(\n", "\n    autostart=no\n", "\n    clean_autostart=no\n",
                             "\n    sync_clock=no\n", "\n    wrap_audit_trail=no\n", "\n    config_type=full\n",
                             "\n        dts_local=(\n", "\n            role=non_courier\n",
                             "\n            pesite_update_time=1440\n", "\nmax_unix_id=2147483647\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    size_t components = 0;
    // Occurrences of unconfig_depend=no stand for the component sections, so a component added to
    // or taken from the schema changes the 21 expected below.
    for (size_t at = out.find("unconfig_depend=no"); at != std::string::npos;
         at = out.find("unconfig_depend=no", at + 1))
        ++components;
    EXPECT_EQ(components, 21u) << "every component section, pw_strength_svr included";
    EXPECT_EQ(out.find("config_state"), std::string::npos) << "not_set is not written";
    // An empty text is left out with its keyword, since a bare "tcpip_name=" would also be found
    // by this search.
    EXPECT_EQ(out.find("tcpip_name"), std::string::npos) << "empty texts are not written";
}

} // namespace
