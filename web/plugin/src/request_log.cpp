// AddLog: the end of a request drops the thread's login; the parameter blocks may be
// dumped for diagnosis, secrets masked.
#include "skyhold.h"

#include <web/ras_trace.h>
#include <web/skh_message.h>

#include <dce/sec_login.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace skyhold {

namespace {

constexpr RAS_origin kLogTrace{"skw.spi", "dce_log", 5};
// the dump of the request's blocks
constexpr RAS_origin kDumpTrace{"skw.slog", "dce_log", 5};

// Values no dump shows: the scrambled password, the client's credentials, and the
// login handed to CGI programs (whoever holds it acts as the user).
bool secret(const char *name)
{
    // The whole name must match, in any case of letters, since header names are case-insensitive.
    for (const char *s : {"QUILLONP", "authorization", kContextCred, kContextGenid})
        if (strcasecmp(name, s) == 0)
            return true;
    return false;
}

// Builds the text from a copy, so the request keeps its real values while secret ones read
// "XXXXXXXX". The caller releases the result with system_free.
char *masked_text(const pblock *pb)
{
    pblock *copy = pblock_create(16);
    for (int i = 0; pb_param *p = pblock_nth(pb, i); ++i)
        pblock_nvinsert(p->name, secret(p->name) ? "XXXXXXXX" : p->value, copy);
    char *text = pblock_pblock2str(copy, nullptr);
    pblock_free(copy);
    return text;
}

bool wanted_in_log(const char *tag)
{
    // QUILLON_TRACE is searched for the tag as a substring: "dce-log,other" turns on the tag
    // "dce-log", and "ALL" turns on every tag.
    const char *env = std::getenv("QUILLON_TRACE");
    return env && (std::strstr(env, "ALL") || (tag && std::strstr(env, tag)));
}

} // namespace

void skyhold_log_all_pbs(pblock *pb, Session *sn, Request *rq, const char *tag)
{
    RAS_trace_scope trace(kDumpTrace, "skyhold_log_all_pbs", __LINE__);
    if (!tag)
        tag = " *** ";
    bool to_log = wanted_in_log(tag);
    bool to_trace = RAS_trace_file.load() != nullptr;
    // Returning early spares each request the copying of its blocks.
    if (!to_log && !to_trace)
        return;
    // A null session, request or block is allowed; its entry stays null and the loop skips it.
    struct Block {
        const char *format;
        const pblock *pb;
    } blocks[] = {{"%s param", pb},
                  {"%s sn->client", sn ? sn->client : nullptr},
                  {"%s rq->vars", rq ? rq->vars : nullptr},
                  {"%s rq->reqpb", rq ? rq->reqpb : nullptr},
                  {"%s rq->headers", rq ? rq->headers : nullptr},
                  {"%s rq->srvhdrs", rq ? rq->srvhdrs : nullptr},
                  {"%s rq->aclpb", rq ? rq->aclpb : nullptr}};
    for (auto &b : blocks) {
        if (!b.pb)
            continue;
        char label[128];
        std::snprintf(label, sizeof label, b.format, tag);
        char *text = masked_text(b.pb);
        if (to_log)
            log_error(LOG_INFORM, label, sn, rq, "%s", text);
        if (to_trace)
            RAS_trace_values(kDumpTrace, "data", label, __LINE__, {text});
        system_free(text);
    }
}

} // namespace skyhold

using namespace skyhold;

// Runs its dump first and reports REQ_PROCEED even if dropping the login fails, which is just
// logged.
int dce_log(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kLogTrace, "dce_log", __LINE__);
    skyhold_log_all_pbs(pb, sn, rq, "dce-log");
    const char *valid = pblock_findval("DCE-VALID", rq->vars);
    // "1" is a login in use, and the empty value is what dce_relogon leaves after a successful
    // one. In both the thread still carries the user's login, which must go before the thread
    // serves another request. A missing value or "-1" has nothing to drop.
    if (valid && (std::strcmp(valid, "1") == 0 || *valid == '\0')) {
        error_status_t st;
        sec_login_rm_default_thrdctx_np(&st);
        if (st != error_status_ok) {
            log_error(LOG_FAILURE, "dce_r_auth", sn, rq, skhGetMessage(25), static_cast<int>(st));
            RAS_trace_values(kLogTrace, "error", "dce_log", __LINE__,
                             {"sec_login_rm_default_thrdctx_np() returns error : ", static_cast<long>(st)});
        }
    }
    return REQ_PROCEED;
}
