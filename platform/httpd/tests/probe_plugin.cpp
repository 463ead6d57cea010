// A plug-in of the tests: it reports what the host hands a plug-in in response headers,
// so a test can see it with curl.
#include <httpd/plugin_api.h>

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void header(Request *rq, const char *name, const char *value)
{
    if (pb_param *old = pblock_remove(name, rq->srvhdrs))
        param_free(old);
    pblock_nvinsert(name, value, rq->srvhdrs);
}

void header_of_block(Request *rq, const char *name, const pblock *pb)
{
    char *text = pblock_pblock2str(pb, nullptr);
    header(rq, name, text);
    system_free(text);
}

std::string thread_text()
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(pthread_self()));
    return buf;
}

} // namespace

extern "C" {

// Init: checks the settings the host hands out.
int probe_init(pblock *pb, Session *sn, Request *rq)
{
    conf_global_vars_s *g = conf_getglobals();
    const char *fail = pblock_findval("fail", pb);
    if (fail) {
        pblock_nvinsert("error", fail, pb);
        return REQ_ABORTED;
    }
    log_error(LOG_INFORM, "probe_init", sn, rq, "threads %d pid file %s", g->Vpool_maxthreads,
              g->Vpidfn ? g->Vpidfn : "(none)");
    return REQ_PROCEED;
}

// The user function of basic-auth: what it was handed.
int probe_user(pblock *pb, Session *sn, Request *rq)
{
    const char *user = pblock_findval("user", pb);
    const char *pw = pblock_findval("pw", pb);
    pblock_nvinsert("probe-user", user ? user : "(none)", rq->vars);
    char length[16];
    util_sprintf(length, "%d", pw ? static_cast<int>(std::strlen(pw)) : -1);
    pblock_nvinsert("probe-pw-length", length, rq->vars);
    return REQ_NOACTION;
}

// PathCheck: notes the thread, and refuses paths holding "deny".
int probe_check(pblock *pb, Session *sn, Request *rq)
{
    pblock_nvinsert("probe-thread", thread_text().c_str(), rq->vars);
    const char *path = pblock_findval("path", rq->vars);
    if (path && std::strstr(path, "deny")) {
        http_status(sn, rq, PROTOCOL_FORBIDDEN, nullptr);
        return REQ_ABORTED;
    }
    return REQ_NOACTION;
}

// Service: the request's blocks in headers, then the file through the host's send-file.
int probe_show(pblock *pb, Session *sn, Request *rq)
{
    header_of_block(rq, "x-vars", rq->vars);
    header_of_block(rq, "x-headers", rq->headers);
    header_of_block(rq, "x-reqpb", rq->reqpb);
    char threads[16];
    util_sprintf(threads, "%d", conf_getglobals()->Vpool_maxthreads);
    header(rq, "x-threads", threads);
    pblock *send = pblock_create(4);
    pblock_copy(pb, send);
    if (pb_param *fn = pblock_remove("fn", send))
        param_free(fn);
    pblock_nvinsert("fn", "send-file", send);
    int rc = func_exec(send, sn, rq);
    pblock_free(send);
    return rc;
}

// AddLog: one line per request, saying whether it runs on the request's thread.
int probe_log(pblock *pb, Session *sn, Request *rq)
{
    const char *thread = pblock_findval("probe-thread", rq->vars);
    log_error(LOG_INFORM, "probe_log", sn, rq, "status %d on %s thread", rq->status_num,
              !thread                   ? "unknown"
              : thread_text() == thread ? "the request's"
                                        : "another");
    return REQ_PROCEED;
}

} // extern "C"
