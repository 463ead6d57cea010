// dcehttpd with a probe plug-in, asked by curl: the phases and what they hand a plug-in,
// the CGI environment, and the refusals at the door.
#include "httpd_test_host.h"

#include <gtest/gtest.h>

#include <filesystem>

using httpdtest::Host;
using httpdtest::spit;

namespace {

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/httpdtest.XXXXXX";
        // If this fails, SetUp returns with dir still empty. TearDown then sees the failure and
        // removes nothing.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directories(dir + "/docs/probe");
        std::filesystem::create_directories(dir + "/cgi");
        spit(dir + "/docs/index.html", "<p>hello</p>\n");
        spit(dir + "/docs/probe/page.txt", "probed\n");
        // Reports what the host gave the program: its environment, its standard input and its
        // working directory. The backslashes are doubled so that the shell's printf, not the C++
        // compiler, turns them into CR and LF.
        spit(dir + "/cgi/env.cgi",
             "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\nX-From-Cgi: yes\\r\\n\\r\\n'\n"
             "env | sort\necho \"stdin=$(cat)\"\necho \"cwd=$(pwd)\"\n",
             0755);
        // Ends its header lines with a bare LF, unlike env.cgi, so both line endings are
        // exercised.
        spit(dir + "/cgi/status.cgi", "#!/bin/sh\nprintf 'Status: 418 Teapot\\n\\nshort and stout\\n'\n", 0755);
        // Exits with 0 but prints nothing, which separates a missing header block from a failing
        // exit status.
        spit(dir + "/cgi/silent.cgi", "#!/bin/sh\nexit 0\n", 0755);
    }
    void TearDown() override
    {
        // After a failure the directory stays, with its configuration, error log and last reply,
        // and its path is printed.
        if (!HasFailure())
            std::filesystem::remove_all(dir);
        else
            std::fprintf(stderr, "kept %s\n", dir.c_str());
    }

    // extra_init is pasted straight after fn="probe_init", so it must begin with a blank, as in "
    // fail=\"not today\"". Without one the line would not parse.
    std::string config(const std::string &probe = "libhttpd_probe.so", const std::string &extra_init = "") const
    {
        // load-modules comes first because the later lines name functions it brings in.
        // "/cgi-bin/env.cgi" maps to dir/cgi/env.cgi and gets the CGI type, which selects
        // send-cgi. A text/plain file goes to probe_show, which adds its x- headers, while
        // index.html falls through to send-file.
        return "Init fn=\"load-modules\" shlib=\"" + httpdtest::lib(probe) +
               "\" funcs=\"probe_init,probe_user,probe_check,probe_show,probe_log\"\n"
               "Init fn=\"probe_init\"" +
               extra_init +
               "\n"
               "AuthTrans fn=\"basic-auth\" userfn=\"probe_user\"\n"
               "NameTrans fn=\"pfx2dir\" from=\"/cgi-bin\" dir=\"" +
               dir +
               "/cgi\" type=\"magnus-internal/cgi\"\n"
               "NameTrans fn=\"document-root\" root=\"" +
               dir +
               "/docs\"\n"
               "PathCheck fn=\"probe_check\"\n"
               "Service method=\"(GET|HEAD|POST)\" type=\"magnus-internal/cgi\" fn=\"send-cgi\"\n"
               "Service fn=\"probe_show\" type=\"text/plain\"\n"
               "Service method=\"(GET|HEAD)\" fn=\"send-file\"\n"
               "AddLog fn=\"probe_log\"\n";
    }

    std::string dir;
};

TEST_F(HostTest, ServesFilesAndHandsPluginsTheRequestUnnormalised)
{
    // The whole sequence must hold for both builds of the plug-in, each with a new server. The "2"
    // given to -t is checked twice: in the x-threads header and in the line probe_init logs.
    for (const char *probe : {"libhttpd_probe.so", "libhttpd_probe_table.so"}) {
        Host host(dir, config(probe), {"-t", "2"});
        ASSERT_TRUE(host.running()) << host.errors();
        auto page = host.get("/index.html");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, "<p>hello</p>\n");
        EXPECT_EQ(page.header("content-type"), "text/html");
        EXPECT_EQ(host.get("/missing.html").status, 404);

        // NameTrans maps the URI as sent: "/x/../" stays in the path
        auto probe_reply = host.get("/probe/x/../page.txt?q=1", {"-H", "X-Real: 2", "-H", "X_Forged: 1"});
        EXPECT_EQ(probe_reply.status, 404); // the file does not exist under that name
        auto shown = host.get("/probe/page.txt?q=1", {"-H", "X-Real: 2", "-H", "X_Forged: 1"});
        EXPECT_EQ(shown.status, 200);
        // probe_show hands the request on to send-file, so the added headers must leave the body
        // unchanged.
        EXPECT_EQ(shown.body, "probed\n");
        EXPECT_NE(shown.header("x-vars").find("path=\"" + dir + "/docs/probe/page.txt\""), std::string::npos)
            << shown.headers;
        EXPECT_NE(shown.header("x-reqpb").find("method=\"GET\" uri=\"/probe/page.txt\""), std::string::npos)
            << shown.headers;
        // client header names holding '_' never reach a plug-in
        EXPECT_NE(shown.header("x-headers").find("x-real=\"2\""), std::string::npos) << shown.headers;
        // The search leaves out the separator, so the header would be found whether its name were
        // passed on with '_' or with '-'.
        EXPECT_EQ(shown.header("x-headers").find("forged"), std::string::npos) << shown.headers;
        EXPECT_EQ(shown.header("x-threads"), "2");
        // no Basic authorization: AuthTrans did not run
        EXPECT_EQ(shown.header("x-vars").find("probe-user"), std::string::npos);
        // a Basic one hands user and password to the user function; another scheme does not
        auto basic = host.get("/probe/page.txt", {"-u", "alice:wonder land"});
        // "wonder land" has 6 + 1 + 4 = 11 characters, so the length shows that the blank in the
        // password survived decoding.
        EXPECT_NE(basic.header("x-vars").find("probe-user=\"alice\" probe-pw-length=\"11\""), std::string::npos)
            << basic.headers;
        auto bearer = host.get("/probe/page.txt", {"-H", "Authorization: Bearer abc"});
        EXPECT_EQ(bearer.header("x-vars").find("probe-user"), std::string::npos);

        // a PathCheck that refuses ends the request with its status; AddLog still runs,
        // on the request's own thread, for every request
        EXPECT_EQ(host.get("/deny.html").status, 403);
        // The server has to exit before the log is read and counted, or the last AddLog line might
        // still be missing.
        host.stop();
        std::string log = host.errors();
        EXPECT_NE(log.find("probe_init reports: threads 2 pid file " + dir + "/httpd.pid"), std::string::npos) << log;
        EXPECT_NE(log.find("trying to GET /deny.html, probe_log reports: status 403 on the request's thread"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("on another thread"), std::string::npos) << log;
        std::size_t lines = 0;
        for (std::size_t p = 0; (p = log.find("probe_log reports", p)) != std::string::npos; ++p)
            ++lines;
        // One line for each get() above: index, missing, the "/x/../" path, the plain page, Basic,
        // Bearer and deny. Adding a request to this loop changes the number. The log is deleted
        // afterwards so that the second round does not count these lines.
        EXPECT_EQ(lines, 7u) << log;
        ::unlink((dir + "/errors").c_str());
    }
}

TEST_F(HostTest, CgiGetsItsEnvironmentBodyAndDirectoryButNeverTheAuthorization)
{
    Host host(dir, config());
    ASSERT_TRUE(host.running()) << host.errors();
    // --data-binary makes curl send a POST, and "the body" is 8 bytes long, hence the
    // CONTENT_LENGTH=8 expected below.
    auto r = host.get("/cgi-bin/env.cgi?a=b", {"-u", "alice:secret", "-H", "X-Real: 2", "-H",
                                               "Kestra-Context-Cred: forged", "--data-binary", "the body"});
    ASSERT_EQ(r.status, 200) << r.body << host.errors();
    EXPECT_EQ(r.header("x-from-cgi"), "yes");
    for (const char *want : {"GATEWAY_INTERFACE=CGI/1.1\n", "REQUEST_METHOD=POST\n", "QUERY_STRING=a=b\n",
                             "SCRIPT_NAME=/cgi-bin/env.cgi\n", "HTTP_X_REAL=2\n", "CONTENT_LENGTH=8\n",
                             "REMOTE_ADDR=127.0.0.1\n", "stdin=the body\n"})
        EXPECT_NE(r.body.find(want), std::string::npos) << want << "\n" << r.body;
    // The program runs in the directory that holds it, not in the server's own.
    EXPECT_NE(r.body.find("cwd=" + dir + "/cgi\n"), std::string::npos) << r.body;
    // No variable may carry the Authorization header, and the decoded password may not show up
    // under another name either.
    EXPECT_EQ(r.body.find("AUTHORIZATION"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
    // a header sent with '-' reaches the program as HTTP_ with '_': a plug-in that hands
    // CGI programs such variables must take the client's away
    EXPECT_NE(r.body.find("HTTP_KESTRA_CONTEXT_CRED=forged\n"), std::string::npos) << r.body;
    // a header name that is not a token ("Name=" would be the variable "HTTP_NAME==...")
    // is refused before anything runs
    for (const char *header : {"Kestra-User-Name=: victim", "X(Y): 1", "X/Y: 1"}) {
        auto bad = host.get("/cgi-bin/env.cgi", {"-H", header});
        EXPECT_EQ(bad.status, 400) << header;
        // env.cgi prints its environment, so the absence of this variable from the reply shows
        // that the script did not run.
        EXPECT_EQ(bad.body.find("GATEWAY_INTERFACE"), std::string::npos) << header;
    }

    auto teapot = host.get("/cgi-bin/status.cgi");
    EXPECT_EQ(teapot.status, 418);
    EXPECT_EQ(teapot.body, "short and stout\n");
    // Exit status 0 does not help: output without a header block is answered with 500, and the
    // reason goes to the error log checked below.
    EXPECT_EQ(host.get("/cgi-bin/silent.cgi").status, 500);
    EXPECT_EQ(host.get("/cgi-bin/none.cgi").status, 404);
    host.stop();
    EXPECT_NE(host.errors().find("silent.cgi gave no valid CGI output"), std::string::npos) << host.errors();
}

TEST_F(HostTest, AFailingInitStopsTheServerWithItsReason)
{
    // The fail parameter makes probe_init store its text as "error" and return REQ_ABORTED. The
    // server must log that text and exit with 1, which the Host constructor picks up while it
    // waits for the port.
    Host host(dir, config("libhttpd_probe.so", " fail=\"not today\""));
    EXPECT_FALSE(host.running());
    EXPECT_EQ(host.exit_status(), 1);
    EXPECT_NE(host.errors().find("probe_init failed: not today"), std::string::npos) << host.errors();

    // Reuses the directory, so obj.conf is overwritten. The module cannot be loaded, so the name
    // in funcs does not matter.
    Host missing(dir, "Init fn=\"load-modules\" shlib=\"/nonexistent.so\" funcs=\"a\"\n");
    EXPECT_FALSE(missing.running());
    EXPECT_NE(missing.errors().find("cannot load /nonexistent.so"), std::string::npos) << missing.errors();
}

} // namespace
