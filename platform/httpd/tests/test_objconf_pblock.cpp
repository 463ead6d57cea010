// obj.conf reading and parameter blocks.
#include "../src/host_internal.h"
#include "../src/objconf.h"
#include "../src/request_parsers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using objconf::Kind;

TEST(ObjConf, ReadsDirectivesQuotedValuesAndContinuations)
{
    std::vector<objconf::Directive> d;
    std::string error;
    ASSERT_TRUE(objconf::parse("# the server\n"
                               "Init fn=\"load-modules\" shlib=\"/lib/a b.so\" funcs=\"x,y\"\n"
                               "\n"
                               "AuthTrans fn=basic-auth\n"
                               "  userfn=\"dce_authentication\"\n"
                               "PathCheck fn=\"dce_restrict\" auth-path=\"\" quoted=\"say \\\"hi\\\" \\\\ \"\n"
                               "Service method=\"(GET|HEAD)\" fn=\"send-file\"\r\n"
                               "AddLog fn=\"dce_log\"\n",
                               d, error))
        << error;
    // The comment, the blank line and the indented continuation add no directive, which leaves
    // five from eight lines. The Service line ends in CR LF and the others in LF; both are
    // accepted.
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0].kind, Kind::Init);
    EXPECT_EQ(d[0].value("shlib"), "/lib/a b.so");
    EXPECT_EQ(d[1].kind, Kind::AuthTrans);
    // The indented line belongs to the AuthTrans directive above it. The unquoted value of fn is
    // accepted as well.
    EXPECT_EQ(d[1].value("userfn"), "dce_authentication");
    // A directive keeps the number of the line it starts on. Comments and blank lines count, so
    // AuthTrans is on 4 although its continuation is on 5.
    EXPECT_EQ(d[1].line, 4);
    EXPECT_EQ(d[2].value("auth-path"), "");
    EXPECT_EQ(d[2].value("quoted"), "say \"hi\" \\ ");
    EXPECT_EQ(d[3].value("method"), "(GET|HEAD)");
    EXPECT_EQ(d[4].kind, Kind::AddLog);
}

TEST(ObjConf, RefusesMalformedTextNamingTheLine)
{
    struct Case {
        // A std::string rather than a C string, because the last case holds a NUL. Its explicit
        // length of 13 covers the NUL, the closing quote and the newline, which a plain literal
        // would cut off.
        std::string text;
        const char *why;
    } cases[] = {
        {"Init fn=\"a\"\nNoSuch fn=\"x\"\n", "line 2: unknown directive"},
        {"  fn=\"x\"\n", "line 1: continuation without a directive"},
        {"PathCheck fn=\"x\" auth-path=\"/a\n", "line 1: unterminated"},
        {"PathCheck auth-path=\"/a\"\n", "line 1: directive without fn"},
        {"PathCheck fn=\"x\" loose\n", "line 1: expected name=value"},
        {"PathCheck fn=\"x\"a=b\n", "line 1: expected a blank"},
        {"PathCheck fn=x\"y\n", "line 1: quote inside"},
        {std::string("Init fn=\"a\0\"\n", 13), "NUL"},
    };
    for (auto &c : cases) {
        std::vector<objconf::Directive> d;
        std::string error;
        EXPECT_FALSE(objconf::parse(c.text, d, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_TRUE(d.empty());
    }
}

TEST(ParameterBlock, FindsInsertsRemovesCopiesAndPrints)
{
    // Three entries go into a block created with 2, so that argument is not a limit.
    pblock *pb = pblock_create(2);
    pblock_nvinsert("path", "/a", pb);
    pblock_nvinsert("Path", "/b", pb);
    pblock_nvinsert("path", "/c", pb);
    EXPECT_STREQ(pblock_findval("path", pb), "/a"); // first of a name, exact case
    EXPECT_STREQ(pblock_findval("Path", pb), "/b");
    EXPECT_EQ(pblock_findval("PATH", pb), nullptr);

    // With 0 as the last argument the entry stays in the block, so both calls return the same
    // pointer.
    EXPECT_EQ(_pblock_fr("path", pb, 0), _pblock_fr("path", pb, 0)); // a find leaves it
    // Removal takes out just the first "path" and passes it to the caller, who reads it and then
    // frees it with param_free. The second one, "/c", is found from then on.
    pb_param *removed = pblock_remove("path", pb);
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed->value, "/a");
    param_free(removed);
    EXPECT_STREQ(pblock_findval("path", pb), "/c");
    EXPECT_EQ(pblock_remove("none", pb), nullptr);

    pblock *copy = pblock_create(1);
    pblock_nvinsert("fn", "send-cgi", copy);
    // Copying adds to what the target already holds: fn stays in front and the entries of pb
    // follow in their order.
    pblock_copy(pb, copy);
    char *text = pblock_pblock2str(copy, nullptr);
    EXPECT_STREQ(text, "fn=\"send-cgi\" Path=\"/b\" path=\"/c\"");
    // Only the returned pointer may be used from here on, since the passed buffer may have been
    // moved to make room. It is freed once, below.
    text = pblock_pblock2str(pb, text); // appends
    EXPECT_STREQ(text, "fn=\"send-cgi\" Path=\"/b\" path=\"/c\" Path=\"/b\" path=\"/c\"");
    system_free(text);
    pblock_free(copy);
    pblock_free(pb);
}

TEST(ServerCalls, FunctionTableCarriesTheSameCalls)
{
    ASSERT_NE(__nsapi30_table, nullptr);
    // Comparing addresses shows that a plug-in calling through the table reaches the very
    // functions that a directly linked one does.
    EXPECT_EQ(__nsapi30_table->f_pblock_findval, &pblock_findval);
    EXPECT_EQ(__nsapi30_table->f_func_exec, &func_exec);
    EXPECT_EQ(__nsapi30_table->f_log_error, &log_error);
    char buf[64];
    __nsapi30_table->f_util_sprintf(buf, "%s=%d", "n", 7);
    EXPECT_STREQ(buf, "n=7");
    // Nothing is asserted about the lock; the check is that an uncontended enter and exit return
    // and that the lock can be destroyed.
    CRITICAL c = crit_init();
    crit_enter(c);
    crit_exit(c);
    crit_terminate(c);
}

TEST(BasicCredentials, DecodesUserAndPasswordAndRefusesMalformedOnes)
{
    struct Case {
        const char *header;
        bool ok;
        const char *user, *password;
    } cases[] = {
        {"Basic YWxpY2U6d29uZGVybGFuZA==", true, "alice", "wonderland"},
        {"basic   YWxpY2U6d29uZGVy", true, "alice", "wonder"}, // any case, blanks, no padding
        {"Basic YWxpY2U6Og==", true, "alice", ":"},            // the first ':' ends the name
        {"Basic OnB3", true, "", "pw"},
        {"Basic YWxpY2U=", false, "", ""},      // no ':'
        {"Basic YWxp$2U6eA==", false, "", ""},  // not base64
        {"Basic YWxpY2U6eA==x", false, "", ""}, // text after the padding
        {"Basic YQB4Ong=", false, "", ""},      // a NUL inside
        {"Bearer YWxpY2U6d29uZGVybGFuZA==", false, "", ""},
        {"Basic", false, "", ""},
    };
    for (auto &c : cases) {
        // The starting values "x" and "y" differ from every expected result, so the rows with
        // false also prove that a refusal empties both strings.
        std::string user = "x", password = "y";
        EXPECT_EQ(httpd::decode_basic(c.header, user, password), c.ok) << c.header;
        EXPECT_EQ(user, c.user) << c.header;
        EXPECT_EQ(password, c.password) << c.header;
    }
}

TEST(CgiHead, TakesTheHeaderBlockStatusAndLocationOffTheOutput)
{
    // The block ends at the first empty line. The body has an empty line of its own, which must
    // remain in out.
    std::string out = "Content-Type: text/plain\r\nStatus: 418 Teapot\r\nX-A:  b\r\n\r\nbody\n\nmore";
    httpd::CgiHead head;
    ASSERT_TRUE(httpd::take_cgi_head(out, head));
    EXPECT_EQ(head.status, 418);
    // Status is moved into head.status and not listed, leaving two of the three lines. Names come
    // back in lower case and the blanks before a value are dropped.
    ASSERT_EQ(head.headers.size(), 2u);
    EXPECT_EQ(head.headers[0], (std::pair<std::string, std::string>{"content-type", "text/plain"}));
    EXPECT_EQ(head.headers[1], (std::pair<std::string, std::string>{"x-a", "b"}));
    EXPECT_EQ(out, "body\n\nmore");

    out = "Location: /elsewhere\n\n";
    ASSERT_TRUE(httpd::take_cgi_head(out, head));
    // Location without a Status line means 302. head is reused here, so the 418 from the first
    // call must not linger.
    EXPECT_EQ(head.status, 302);
    EXPECT_EQ(out, "");

    // Covers output without a header block, lines without a name or colon, and statuses that are
    // not three digits from 100 up: "099" has three digits but is too small.
    for (const char *bad : {"", "body only", "\n\nbody", "no colon\n\nbody", ": empty name\n\n", "Status: 2000\n\n",
                            "Status: abc\n\n", "Status: 42\n\n", "Status: 099 x\n\n"}) {
        std::string text = bad;
        EXPECT_FALSE(httpd::take_cgi_head(text, head)) << bad;
        // A refused text is left exactly as it was, with no part of it consumed.
        EXPECT_EQ(text, bad);
    }
}
