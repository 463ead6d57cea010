// PathCheck: which requests need a DCE login, the relogin URL, and the answer to a
// refused login.
#include "skyhold.h"

#include <dce/dce_cf.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyhold {

namespace {

constexpr RAS_origin kPathCheckTrace{"skw.spi", "pcheck", 5};

// When the last forced challenge of the relogin URL was answered (suite seconds). Shared
// by all users of the server without a lock: a lost update only moves the window.
std::atomic<long> last_relogin_challenge{0};

// "/...", "/.:" or "/:" followed by the end or "/": a DCE name.
bool dce_name(const char *path)
{
    // The byte after the root decides: "/.:/fs" and "/.:" match, "/.:x" does not. Reading path[n]
    // stays within the string because strncmp has already matched n characters.
    for (const char *root : {"/...", "/.:", "/:"}) {
        std::size_t n = std::strlen(root);
        if (std::strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/'))
            return true;
    }
    return false;
}

bool method_changes_things(const char *method)
{
    if (!method)
        return false;
    std::size_t n = std::strlen(method);
    for (const char *m : {"PUT", "DELETE", "MKDIR", "RMDIR", "MOVE"})
        if (std::strncmp(method, m, n) == 0)
            return true;
    return false;
}

} // namespace

// Tries the path with the server process's own rights and returns 0 or an errno. It opens the file
// or directory, since stat also succeeds on a file that cannot be read.
int CheckUnauthAccess(const char *path)
{
    RAS_trace_scope trace(kPathCheckTrace, "CheckUnauthAccess", __LINE__, {path});
    struct stat st;
    if (::stat(path, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        DIR *d = ::opendir(path);
        if (!d)
            return errno;
        ::closedir(d);
        return 0;
    }
    FILE *f = std::fopen(path, "re");
    if (!f)
        return errno;
    std::fclose(f);
    return 0;
}

void answer_challenge(Session *sn, Request *rq, const char *function)
{
    char *cell = nullptr;
    // Starts as an error, so the realm falls back to "DCE" unless the call reports success and
    // yields a name.
    unsigned32 st = 1;
    dce_cf_get_cell_name(&cell, &st);
    std::string realm = std::string("Basic realm=\"") + (st == 0 && cell ? cell : "DCE") + "\"";
    std::free(cell);
    pblock_nvinsert("Status", "401 Unauthorized", rq->srvhdrs);
    pblock_nvinsert("WWW-authenticate", realm.c_str(), rq->srvhdrs);
    http_status(sn, rq, PROTOCOL_UNAUTHORIZED, nullptr);
    char *text = pblock_pblock2str(rq->srvhdrs, nullptr);
    RAS_trace_values(kPathCheckTrace, "data", function, __LINE__, {text});
    system_free(text);
}

// The outcome is read from DCE-VALID, not from what dce_r_auth returns: a missing value or "-1" is
// a refusal, anything else lets the request go on.
int do_dce_restrict(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kPathCheckTrace, "do_dce_restrict", __LINE__);
    dce_r_auth(pb, sn, rq);
    const char *valid = pblock_findval("DCE-VALID", rq->vars);
    if (valid && std::strcmp(valid, "-1") != 0)
        return REQ_NOACTION;
    // With a keyfile or keyfile-user configured, a refused login is answered as a server error, so
    // the browser is not asked for a password.
    const char *keyfile = pblock_findval("keyfile", pb);
    const char *keyfile_user = pblock_findval("keyfile-user", pb);
    if ((keyfile && *keyfile) || (keyfile_user && *keyfile_user))
        http_status(sn, rq, PROTOCOL_SERVER_ERROR, nullptr);
    else
        answer_challenge(sn, rq, "do_dce_restrict");
    return REQ_ABORTED;
}

// REQ_NOACTION means the path is not the relogin URL; on that URL each branch answers the request
// itself and the result is REQ_ABORTED.
int dce_relogon(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kPathCheckTrace, "dce_relogon", __LINE__);
    int rc = REQ_ABORTED;
    const char *path = pblock_findval("path", rq->vars);
    long now = now_seconds();
    if (!path || !std::strstr(path, "/relogintodce")) {
        rc = REQ_NOACTION;
    } else if (now - last_relogin_challenge.load(std::memory_order_relaxed) > 60) {
        // Opens a 60-second window in which credentials are tried. After a challenge at 1000, a
        // request at 1030 goes on to dce_r_auth, while one at 1061 is challenged again.
        last_relogin_challenge.store(now, std::memory_order_relaxed);
        answer_challenge(sn, rq, "dce_relogon");
    } else {
        dce_r_auth(pb, sn, rq);
        const char *valid = pblock_findval("DCE-VALID", rq->vars);
        if (valid && std::strcmp(valid, "-1") != 0) {
            // Emptied, not removed: dce_log still drops the thread's login for an empty value,
            // while skyhold_send_cgi no longer takes the request as logged in.
            replace_entry(rq->vars, "DCE-VALID", "");
            pblock_nvinsert("Status", "401 Unauthorized", rq->srvhdrs);
            http_status(sn, rq, PROTOCOL_NO_RESPONSE, nullptr);
        } else {
            answer_challenge(sn, rq, "dce_relogon");
        }
    }
    return rc;
}

} // namespace skyhold

using namespace skyhold;

int dce_restrict(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kPathCheckTrace, "dce_restrict", __LINE__);
    // While DCE-VALID is missing, headers under the plug-in's names are dropped before any login
    // runs; once it is set they stay.
    if (!pblock_findval("DCE-VALID", rq->vars))
        remove_plugin_headers(rq->headers);

    int rc = dce_relogon(pb, sn, rq);
    if (rc != REQ_NOACTION || pblock_findval("DCE-VALID", rq->vars))
        return rc;

    const char *method = pblock_findval("method", rq->reqpb);
    // Root can read nearly any file, so under uid 0 CheckUnauthAccess would prove nothing about
    // public access.
    bool unauth_allowed = flag_on(pblock_findval("auth-stat", pb)) && getuid() != 0 && !method_changes_things(method);

    const char *path = pblock_findval("path", rq->vars);
    const char *auth_path = pblock_findval("auth-path", pb);
    bool needs_login = false;
    if (!path)
        path = "";
    if (!auth_path) {
        needs_login = dce_name(path);
        if (std::strstr(path, "eb/admin/skcgi-bin")) {
            needs_login = true;
            unauth_allowed = false;
        }
    } else if (*auth_path == '\0' || std::strcmp(auth_path, "*") == 0) {
        needs_login = true;
    } else {
        needs_login = std::strncmp(path, auth_path, std::strlen(auth_path)) == 0;
    }

    // dce_authentication sets QUILLONI even without a user name, so a request it has handled gets
    // no unauthenticated access.
    if (pblock_findval("QUILLONI", rq->vars))
        unauth_allowed = false;
    if (needs_login && unauth_allowed) {
        int access = CheckUnauthAccess(path);
        // A missing file needs no login either; any other errno, such as EACCES, keeps the login
        // required.
        if (access == 0 || access == ENOENT)
            needs_login = false;
    }
    return needs_login ? do_dce_restrict(pb, sn, rq) : REQ_NOACTION;
}
