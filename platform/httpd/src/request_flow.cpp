// One request through the directives: AuthTrans (only with a Basic authorization),
// NameTrans (the first that maps the URI wins), the PathChecks, the first Service that
// fits, and every AddLog, which run on the request's thread whatever happened before.
#include "host_internal.h"

#include <strings.h>

#include <cstring>

namespace httpd {

namespace {

using objconf::Directive;
using objconf::Kind;

// Drives one request through the configured directives in a fixed order of phases, and runs the
// Init directives separately, without a session or request. A return code passes from phase to
// phase: REQ_ABORTED or REQ_EXIT skips what remains, except the logging. The phases also share the
// request's blocks: the path in vars yields a content type in srvhdrs, and that type together with
// the method picks the Service directive.
pblock *params_of(const Directive &d)
{
    pblock *pb = pblock_create(static_cast<int>(d.params.size()));
    for (auto &[n, v] : d.params)
        pblock_nvinsert(n.c_str(), v.c_str(), pb);
    return pb;
}

// Each call gets a fresh block, so whatever a function changes in its parameters is gone by the
// next request. The function must not keep pointers into the block after it returns.
int call(const Directive &d, Session *sn, Request *rq)
{
    pblock *pb = params_of(d);
    int rc = func_exec(pb, sn, rq);
    pblock_free(pb);
    return rc;
}

// "(GET|HEAD)" or "GET": does the method fit?
bool method_fits(const std::string &pattern, const char *method)
{
    if (pattern.empty())
        return true;
    std::string p = pattern;
    if (p.size() >= 2 && p.front() == '(' && p.back() == ')')
        p = p.substr(1, p.size() - 2);
    std::size_t start = 0;
    // With "(GET|HEAD)" stripped to "GET|HEAD", the first round compares positions 0 to 3, the
    // second 4 to 8, and start then becomes 9, past the size of 8, which ends the loop.
    while (start <= p.size()) {
        std::size_t end = p.find('|', start);
        if (end == std::string::npos)
            end = p.size();
        // The whole alternative must match, in the same case: GE does not fit GET. A null method
        // compares as an empty string.
        if (p.compare(start, end - start, method ? method : "") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// "text/*" or "magnus-internal/cgi": does the response type fit?
bool type_fits(const std::string &pattern, const char *type)
{
    if (pattern.empty())
        return true;
    if (!type)
        return false;
    if (pattern.back() == '*')
        return std::strncmp(type, pattern.c_str(), pattern.size() - 1) == 0;
    return pattern == type;
}

const char *type_by_name(const char *path)
{
    static const std::pair<const char *, const char *> types[] = {{".html", "text/html"},
                                                                  {".htm", "text/html"},
                                                                  {".txt", "text/plain"},
                                                                  {".css", "text/css"},
                                                                  {".js", "application/javascript"},
                                                                  {".png", "image/png"},
                                                                  {".jpg", "image/jpeg"},
                                                                  {".gif", "image/gif"},
                                                                  {".cgi", "magnus-internal/cgi"}};
    const char *dot = path ? std::strrchr(path, '.') : nullptr;
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    // The dot must come after the last slash; otherwise a path like /site.html/readme would take
    // its type from the directory name.
    if (dot && (!slash || dot > slash))
        for (auto &[ext, type] : types)
            if (strcasecmp(dot, ext) == 0)
                return type;
    return "application/octet-stream";
}

// Runs the directives of one kind until one ends the phase; REQ_ABORTED stops the request.
int run_phase(Kind kind, Session *sn, Request *rq, bool first_proceed_ends)
{
    for (const Directive &d : directives()) {
        if (d.kind != kind)
            continue;
        int rc = call(d, sn, rq);
        // These two codes end the phase in either mode, and the caller must check for them before
        // it starts the next phase.
        if (rc == REQ_ABORTED || rc == REQ_EXIT)
            return rc;
        if (rc == REQ_PROCEED && first_proceed_ends)
            return rc;
    }
    // Reaching the end gives REQ_NOACTION even if some directives returned REQ_PROCEED, so this
    // result does not tell whether anything ran.
    return REQ_NOACTION;
}

bool has_basic_authorization(Request *rq)
{
    // The lookup is case-sensitive, so this relies on header names being stored in lower case. The
    // scheme itself may be in any case.
    const char *auth = pblock_findval("authorization", rq->headers);
    return auth && strncasecmp(auth, "basic ", 6) == 0;
}

int service(Session *sn, Request *rq)
{
    const char *method = pblock_findval("method", rq->reqpb);
    const char *type = pblock_findval("content-type", rq->srvhdrs);
    for (const Directive &d : directives()) {
        if (d.kind != Kind::Service || !method_fits(d.value("method"), method) || !type_fits(d.value("type"), type))
            continue;
        // type_fits accepts a directive without a type for every response, so presence of the
        // parameter has to be checked separately here.
        bool has_type = false;
        for (auto &p : d.params)
            has_type = has_type || p.first == "type";
        if (!has_type && type && std::strncmp(type, "magnus-internal/", 16) == 0)
            continue; // internal types are served only by a directive that names them
        // The first directive that fits decides the outcome. Its code is returned as it is, and
        // later Service directives are not tried even if it did nothing.
        return call(d, sn, rq);
    }
    http_status(sn, rq, 404, nullptr);
    return REQ_ABORTED;
}

} // namespace

void run_request(Session *sn, Request *rq)
{
    int rc = REQ_NOACTION;
    // Without Basic credentials rc stays REQ_NOACTION, so the request goes on unauthenticated and
    // it is left to later functions to refuse it.
    if (has_basic_authorization(rq))
        rc = run_phase(Kind::AuthTrans, sn, rq, true);
    if (rc != REQ_ABORTED && rc != REQ_EXIT)
        rc = run_phase(Kind::NameTrans, sn, rq, true);
    if (rc != REQ_ABORTED && rc != REQ_EXIT) {
        // A type already set by an earlier function is kept. The default has to be in place before
        // service() runs, because the type patterns are matched against it.
        if (!pblock_findval("content-type", rq->srvhdrs))
            pblock_nvinsert("content-type", type_by_name(pblock_findval("path", rq->vars)), rq->srvhdrs);
        rc = run_phase(Kind::PathCheck, sn, rq, false);
    }
    if (rc != REQ_ABORTED && rc != REQ_EXIT)
        rc = service(sn, rq);
    // A stopped request must not go out with a status that looks like success. Codes from 400 up,
    // such as the 404 from service(), and 204 are kept; a 302 left by an aborting function becomes
    // 500.
    if ((rc == REQ_ABORTED || rc == REQ_EXIT) && rq->status_num < 400 && rq->status_num != 204)
        http_status(sn, rq, 500, nullptr);
    // Logging comes last so that the functions see the final status, including a 500 set just
    // above.
    run_phase(Kind::AddLog, sn, rq, false);
}

bool run_init()
{
    for (const Directive &d : directives()) {
        if (d.kind != Kind::Init)
            continue;
        // The block is built here rather than through call() because a failing function leaves its
        // reason in it under "error". That text belongs to the block, so it must be logged before
        // the block is freed.
        pblock *pb = params_of(d);
        // Init functions get a null session and request and must not dereference them.
        int rc = func_exec(pb, nullptr, nullptr);
        if (rc == REQ_ABORTED || rc == REQ_EXIT) {
            const char *why = pblock_findval("error", pb);
            log_error(LOG_CATASTROPHE, "init", nullptr, nullptr, "line %d: %s failed: %s", d.line,
                      d.value("fn").c_str(), why ? why : "(no reason given)");
            pblock_free(pb);
            return false;
        }
        pblock_free(pb);
    }
    return true;
}

} // namespace httpd
