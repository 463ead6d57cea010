// The host's own functions: loading plug-ins, basic authentication, mapping URIs to
// files, and sending a file.
#include "host_internal.h"
#include "request_parsers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace httpd {

// Supplies the functions that directives reach by fixed names, through the same registry that
// holds plug-in functions. load_modules adds a library's functions to that registry. For a
// request, basic_auth looks one of them up and calls it, pfx2dir or document_root stores the
// mapped file as "path" in rq->vars, and send_file opens that path and leaves the descriptor in
// HostRequest for the response. They depend on each other only through the registry and the
// request's blocks, so a mapping function has to run before send_file.
int send_cgi(pblock *pb, Session *sn, Request *rq); // cgi.cpp

namespace {

// Init fn="load-modules" shlib="<path>" funcs="a,b,c"
int load_modules(pblock *pb, Session *sn, Request *rq)
{
    const char *shlib = pblock_findval("shlib", pb);
    const char *funcs = pblock_findval("funcs", pb);
    if (!shlib || !funcs) {
        pblock_nvinsert("error", "load-modules needs shlib and funcs", pb);
        return REQ_ABORTED;
    }
    // RTLD_NOW makes a library with an unresolved function fail here instead of in the middle of a
    // request. The handle is not closed, because the registered pointers lead into the library.
    void *lib = dlopen(shlib, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::string why = std::string("cannot load ") + shlib + ": " + dlerror();
        pblock_nvinsert("error", why.c_str(), pb);
        return REQ_ABORTED;
    }
    std::string list = funcs;
    std::size_t start = 0;
    // With "a,b" the rounds start at 0 and 2, and the last one sets start to 4, past the size of
    // 3, which ends the loop. Empty names, as in "a,,b", are skipped; blanks are kept as part of a
    // name.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        auto *fn = reinterpret_cast<httpd_func *>(dlsym(lib, name.c_str()));
        // Names registered before the missing one stay registered.
        if (!fn) {
            std::string why = std::string(shlib) + " has no function " + name;
            pblock_nvinsert("error", why.c_str(), pb);
            return REQ_ABORTED;
        }
        register_function(name, fn);
    }
    return REQ_PROCEED;
}

// AuthTrans fn="basic-auth" userfn="<function>": hands the user name and password of the
// request's Basic authorization to userfn as "user" and "pw".
int basic_auth(pblock *pb, Session *sn, Request *rq)
{
    const char *auth = pblock_findval("authorization", rq->headers);
    const char *userfn = pblock_findval("userfn", pb);
    if (!auth || strncasecmp(auth, "basic ", 6) != 0)
        return REQ_NOACTION;
    httpd_func *fn = userfn ? find_function(userfn) : nullptr;
    if (!fn) {
        log_error(LOG_MISCONFIG, "basic-auth", sn, rq, "no user function %s", userfn ? userfn : "(none)");
        return REQ_ABORTED;
    }
    std::string user, password;
    if (!decode_basic(auth, user, password))
        return REQ_NOACTION;
    // The credentials go into a copy, so the directive's own block stays as it was configured.
    pblock *args = pblock_create(8);
    pblock_copy(pb, args);
    pblock_nvinsert("user", user.c_str(), args);
    pb_param *pw = pblock_nvinsert("pw", password.c_str(), args);
    explicit_bzero(password.data(), password.size());
    int rc = fn(args, sn, rq);
    if (pw && pblock_findval("pw", args) == pw->value)
        explicit_bzero(pw->value, std::strlen(pw->value));
    pblock_free(args);
    return rc;
}

// Replaces the entry instead of adding one: names may repeat in a block and a lookup returns the
// first, so an older content-type would win.
void set_type_param(pblock *pb, Request *rq)
{
    if (const char *type = pblock_findval("type", pb)) {
        if (pb_param *old = pblock_remove("content-type", rq->srvhdrs))
            param_free(old);
        pblock_nvinsert("content-type", type, rq->srvhdrs);
    }
}

// NameTrans fn="pfx2dir" from="/cgi-bin" dir="/srv/cgi" [type="magnus-internal/cgi"]:
// a URI under from maps to the same name under dir. Nothing is normalised.
int pfx2dir(pblock *pb, Session *sn, Request *rq)
{
    const char *from = pblock_findval("from", pb);
    const char *dir = pblock_findval("dir", pb);
    const char *uri = pblock_findval("uri", rq->reqpb);
    if (!from || !dir || !uri)
        return REQ_NOACTION;
    // The prefix must end at a path segment. With from="/cgi-bin", n is 8: "/cgi-bin/a" has '/' at
    // index 8 and maps to dir plus "/a", while "/cgi-binary" has 'a' there and is left to other
    // functions.
    std::size_t n = std::strlen(from);
    if (std::strncmp(uri, from, n) != 0 || (uri[n] != '\0' && uri[n] != '/'))
        return REQ_NOACTION;
    std::string path = std::string(dir) + (uri + n);
    if (pb_param *old = pblock_remove("path", rq->vars))
        param_free(old);
    pblock_nvinsert("path", path.c_str(), rq->vars);
    set_type_param(pb, rq);
    return REQ_PROCEED;
}

// NameTrans fn="document-root" root="/srv/www": the URI below root. Nothing is normalised.
int document_root(pblock *pb, Session *sn, Request *rq)
{
    const char *root = pblock_findval("root", pb);
    const char *uri = pblock_findval("uri", rq->reqpb);
    if (!root || !uri)
        return REQ_NOACTION;
    std::string path = std::string(root) + uri;
    if (pb_param *old = pblock_remove("path", rq->vars))
        param_free(old);
    pblock_nvinsert("path", path.c_str(), rq->vars);
    return REQ_PROCEED;
}

// Service fn="send-file": the file "path" names.
int send_file(pblock *pb, Session *sn, Request *rq)
{
    auto *host = static_cast<HostRequest *>(rq->host);
    const char *path = pblock_findval("path", rq->vars);
    const char *method = pblock_findval("method", rq->reqpb);
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        http_status(sn, rq, 405, nullptr);
        return REQ_ABORTED;
    }
    // O_NONBLOCK keeps the open of a FIFO without a writer from holding up the thread; the S_ISREG
    // test then turns it away.
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    struct stat st;
    // The type and size come from the open descriptor, so they describe the file that is sent even
    // if the path is replaced meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        http_status(sn, rq, err == EACCES ? 403 : 404, nullptr);
        return REQ_ABORTED;
    }
    // From here the descriptor belongs to the response, so this function must not close it.
    host->file_fd = fd;
    host->file_size = st.st_size;
    host->served = true;
    http_status(sn, rq, 200, nullptr);
    return REQ_PROCEED;
}

} // namespace

void register_builtins()
{
    register_function("load-modules", load_modules);
    register_function("basic-auth", basic_auth);
    register_function("pfx2dir", pfx2dir);
    register_function("document-root", document_root);
    register_function("send-file", send_file);
    register_function("send-cgi", send_cgi);
}

} // namespace httpd
