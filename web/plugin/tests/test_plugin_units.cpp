// The plug-in's request functions on blocks made here: the URI check, the headers only
// the plug-in sets, flags, the password scrambling, the masked dump, and the retry of
// websessd's calls.
#include "../src/call_retry.h"
#include "../src/skyhold.h"
#include "../../../platform/httpd/src/host_internal.h"

#include <web/scrambler.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

struct Blocks {
    Session sn{pblock_create(2), nullptr};
    Request rq{};
    Blocks()
    {
        rq.vars = pblock_create(4);
        rq.reqpb = pblock_create(4);
        rq.headers = pblock_create(4);
        rq.srvhdrs = pblock_create(4);
    }
    ~Blocks()
    {
        for (pblock *pb : {sn.client, rq.vars, rq.reqpb, rq.headers, rq.srvhdrs})
            pblock_free(pb);
        std::free(rq.status_reason);
    }
};

// The error log of this process, in a file the test reads.
std::string with_error_log(const std::function<void()> &body)
{
    char name[] = "/tmp/skyhold-log.XXXXXX";
    int fd = mkstemp(name);
    int old = httpd::settings().error_log_fd;
    httpd::settings().error_log_fd = fd;
    body();
    httpd::settings().error_log_fd = old;
    close(fd);
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    unlink(name);
    return s.str();
}

} // namespace

TEST(UriClean, RefusesEmptyDotAndDotDotElementsOnly)
{
    struct Case {
        const char *path;
        bool refused;
    } cases[] = {
        {"/docs/index.html", false},   {"/docs/.profile", false},
        {"/docs/..hidden/x", false},   {"/docs/a..b", false},
        {"/docs/...", false},          {"/", false},
        {"/docs//index.html", true},   {"//", true},
        {"/docs/./index.html", true},  {"/docs/.", true},
        {"/docs/../etc/passwd", true}, {"/docs/..", true},
        {"/docs/.x/../y", true},       {"/.", true},
    };
    for (auto &c : cases) {
        Blocks b;
        pblock_nvinsert("path", c.path, b.rq.vars);
        int rc = 0;
        std::string log = with_error_log([&] { rc = skyhold_uri_clean(nullptr, &b.sn, &b.rq); });
        EXPECT_EQ(rc, c.refused ? REQ_ABORTED : REQ_NOACTION) << c.path;
        EXPECT_EQ(b.rq.status_num, c.refused ? 404 : 0) << c.path;
        EXPECT_EQ(log.find("quillon-uri-clean reports: found invalid path element at ") != std::string::npos, c.refused)
            << log;
    }
    Blocks none;
    EXPECT_EQ(skyhold_uri_clean(nullptr, &none.sn, &none.rq), REQ_NOACTION);
    // the log shows the path from the offending element on
    Blocks b;
    pblock_nvinsert("path", "/a/b/../c", b.rq.vars);
    EXPECT_NE(with_error_log([&] { skyhold_uri_clean(nullptr, &b.sn, &b.rq); }).find("element at /../c\n"),
              std::string::npos);
}

TEST(PluginHeaders, AClientsSpellingOfThePluginsHeadersIsRemovedInAnyCaseAndWithDashes)
{
    Blocks b;
    for (const char *name : {"kestra-context-cred", "Kestra_Context_Genid", "KESTRA-USER-NAME", "kestra_cgipath",
                             "kestra-user-name", "x-kestra-user-name", "kestra-user"})
        pblock_nvinsert(name, "forged", b.rq.headers);
    skyhold::remove_plugin_headers(b.rq.headers);
    char *left = pblock_pblock2str(b.rq.headers, nullptr);
    EXPECT_STREQ(left, "x-kestra-user-name=\"forged\" kestra-user=\"forged\"");
    std::free(left);
}

TEST(PluginFlags, AValueIsOnWhenItIsAPrefixOfTrue)
{
    for (const char *on : {"", "t", "tr", "true"})
        EXPECT_TRUE(skyhold::flag_on(on)) << on;
    for (const char *off : {"True", "yes", "1", "truer", "f", "false"})
        EXPECT_FALSE(skyhold::flag_on(off)) << off;
    EXPECT_FALSE(skyhold::flag_on(nullptr));
}

TEST(Authentication, PasswordsAreScrambledAndOverlongOnesRefused)
{
    ASSERT_EQ(buildtables(&password_encode_table, &password_decode_table), 0);
    Blocks b;
    pblock *pb = pblock_create(2);
    pblock_nvinsert("user", "alice", pb);
    pblock_nvinsert("pw", "wonderland", pb);
    EXPECT_EQ(dce_authentication(pb, &b.sn, &b.rq), REQ_NOACTION);
    EXPECT_STREQ(pblock_findval("QUILLONI", b.rq.vars), "alice");
    std::string scrambled = pblock_findval("QUILLONP", b.rq.vars);
    EXPECT_EQ(scrambled.size(), 10u);
    EXPECT_NE(scrambled, "wonderland");
    ASSERT_EQ(codeit(scrambled.data(), password_decode_table), 0);
    EXPECT_EQ(scrambled, "wonderland");
    pblock_free(pb);

    Blocks longer;
    pb = pblock_create(2);
    pblock_nvinsert("user", "alice", pb);
    pblock_nvinsert("pw", std::string(512, 'p').c_str(), pb);
    EXPECT_EQ(dce_authentication(pb, &longer.sn, &longer.rq), REQ_NOACTION);
    EXPECT_EQ(pblock_findval("QUILLONP", longer.rq.vars), nullptr);
    EXPECT_EQ(std::string(pblock_findval("pw", pb)).find('p'), std::string::npos); // wiped
    pblock_free(pb);

    Blocks none;
    pb = pblock_create(1);
    dce_authentication(pb, &none.sn, &none.rq);
    EXPECT_STREQ(pblock_findval("QUILLONI", none.rq.vars), " ");
    EXPECT_STREQ(pblock_findval("QUILLONP", none.rq.vars), " ");
    pblock_free(pb);
}

TEST(RequestDump, DumpsTheBlocksOnlyWhenAskedAndMasksEverySecret)
{
    Blocks b;
    pblock_nvinsert("QUILLONP", "scrambled-secret", b.rq.vars);
    pblock_nvinsert("DCE-VALID", "1", b.rq.vars);
    pblock_nvinsert("authorization", "Basic YWxpY2U6d29uZGVybGFuZA==", b.rq.headers);
    pblock_nvinsert("KESTRA_CONTEXT_CRED", "FILE:/creds/dcecred_00000001", b.rq.headers);
    pblock_nvinsert("KESTRA_CONTEXT_GENID", "4711", b.rq.headers);
    pblock_nvinsert("user-agent", "curl", b.rq.headers);
    struct Case {
        const char *env;
        bool dumped;
    } cases[] = {{"ALL", true}, {"dce-log", true}, {"x dce-log y", true}, {"other", false}, {nullptr, false}};
    for (auto &c : cases) {
        if (c.env)
            setenv("QUILLON_TRACE", c.env, 1);
        else
            unsetenv("QUILLON_TRACE");
        std::string log = with_error_log([&] { skyhold::skyhold_log_all_pbs(nullptr, &b.sn, &b.rq, "dce-log"); });
        EXPECT_EQ(log.find("dce-log rq->headers reports: ") != std::string::npos, c.dumped) << log;
        if (!c.dumped)
            continue;
        EXPECT_NE(log.find("dce-log rq->vars reports: QUILLONP=\"XXXXXXXX\" DCE-VALID=\"1\""), std::string::npos)
            << log;
        EXPECT_NE(
            log.find("authorization=\"XXXXXXXX\" KESTRA_CONTEXT_CRED=\"XXXXXXXX\" KESTRA_CONTEXT_GENID=\"XXXXXXXX\" "
                     "user-agent=\"curl\""),
            std::string::npos)
            << log;
        for (const char *secret : {"scrambled-secret", "YWxpY2U", "dcecred", "4711"})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    unsetenv("QUILLON_TRACE");
}

TEST(FailureIds, RoutineNamesAndStatusTexts)
{
    char text[512];
    skyhold::getsmRoutine(5, text, sizeof text);
    EXPECT_STREQ(text, "sec_login_validate_identity");
    skyhold::getsmRoutine(12, text, sizeof text);
    EXPECT_STREQ(text, "(12, internal error)");
    EXPECT_TRUE(skyhold::valid_failureId(0));
    EXPECT_FALSE(skyhold::valid_failureId(-1));
    EXPECT_FALSE(skyhold::valid_failureId(10));
    skyhold::getsmErrTxt(0, text, sizeof text);
    EXPECT_STREQ(text, "No Error");
    skyhold::getsmErrTxt(2, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("An unexpected error was discovered during authentication.  Check", 0), 0u);
}

TEST(CallRetry, EveryUnansweredCallIsFollowedByItsPauseTheLastOneToo)
{
    std::string events;
    bool answered = skyhold::call_with_pauses(
        5,
        [&] {
            events += "call ";
            return false;
        },
        [&] { events += "pause "; });
    EXPECT_FALSE(answered);
    EXPECT_EQ(events, "call pause call pause call pause call pause call pause ");
}

TEST(CallRetry, AnAnsweredCallEndsTheRetriesWithoutAPause)
{
    std::string events;
    int calls = 0;
    bool answered = skyhold::call_with_pauses(
        5,
        [&] {
            events += "call ";
            return ++calls == 2;
        },
        [&] { events += "pause "; });
    EXPECT_TRUE(answered);
    EXPECT_EQ(events, "call pause call ");
}
