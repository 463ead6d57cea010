// A path check that refuses empty, "." and ".." elements.
#include "skyhold.h"

#include <cstring>

using namespace skyhold;

namespace {
constexpr RAS_origin kUriCleanTrace{"skw.spi", "fixuriclean", 5};
} // namespace

// Acts only once "path" is in rq->vars; without it the request goes on unchecked.
int skyhold_uri_clean(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kUriCleanTrace, "skyhold_uri_clean", __LINE__);
    const char *path = rq ? pblock_findval("path", rq->vars) : nullptr;
    if (!path)
        return REQ_NOACTION;
    const char *bad = nullptr;
    if (std::strstr(path, "//")) {
        bad = path;
    } else {
        // In "/a/.b/../c" the hit at "/.b" passes and the search goes on to "/../c", which is
        // refused and logged from there.
        for (const char *p = std::strstr(path, "/."); p; p = std::strstr(p + 1, "/.")) {
            const char *after = p + 2;
            // The element must end right after one or two dots, so "/.profile" and "/..." pass;
            // after[1] is read only when *after is a dot, never beyond the terminator.
            if (*after == '\0' || *after == '/' || (*after == '.' && (after[1] == '\0' || after[1] == '/'))) {
                bad = p;
                break;
            }
        }
    }
    if (!bad)
        return REQ_NOACTION;
    log_error(LOG_INFORM, "quillon-uri-clean", sn, rq, "found invalid path element at %s", bad);
    RAS_trace_values(kUriCleanTrace, "error", "skyhold_uri_clean", __LINE__, {bad});
    http_status(sn, rq, PROTOCOL_NOT_FOUND, nullptr);
    return REQ_ABORTED;
}
