// Service: CGI programs of logged-in requests run through the wrapper, which takes the
// login over into the CGI process.
#include "skyhold.h"

#include <cstring>
#include <string>

namespace skyhold {
// The wrapper's fixed path.
inline constexpr const char *kWrapper = "/usr/bin/skyhold_addkrb";
} // namespace skyhold

using namespace skyhold;

namespace {
constexpr RAS_origin kCgiTrace{"skw.spi", "service", 5};
} // namespace

int skyhold_send_cgi(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kCgiTrace, "skyhold_send_cgi", __LINE__);
    // Unless DCE-VALID is exactly "1", headers under the plug-in's own names are dropped first, so
    // a kContextCred sent by the client cannot switch on the wrapper below.
    const char *valid = pblock_findval("DCE-VALID", rq->vars);
    if (!valid || std::strcmp(valid, "1") != 0)
        remove_plugin_headers(rq->headers);
    const char *path_value = pblock_findval("path", rq->vars);
    // A copy is needed: replace_entry frees the "path" entry that path_value points into, and the
    // old path is put back after func_exec.
    std::string path = path_value ? path_value : "";
    bool wrapped = pblock_findval(kContextCred, rq->headers) != nullptr;
    if (wrapped) {
        remove_header(rq->headers, kCgiPath);
        pblock_nvinsert(kCgiPath, path.c_str(), rq->headers);
        replace_entry(rq->vars, "path", kWrapper);
        RAS_trace_values(kCgiTrace, "data", "skyhold_send_cgi", __LINE__, {"Encapsulation of GGI : ", path.c_str()});
    }
    // The "fn" entry is changed in a copy, so pb keeps its own entries for the caller.
    pblock *send = pblock_create(5);
    pblock_copy(pb, send);
    replace_entry(send, "fn", "send-cgi");
    int rc = func_exec(send, sn, rq);
    pblock_free(send);
    if (wrapped) {
        replace_entry(rq->vars, "path", path.c_str());
        remove_header(rq->headers, kCgiPath);
    }
    return rc;
}
