// dcehttpd: the web server host. Reads obj.conf, listens on loopback, switches to its
// user, runs the Init directives (loading plug-ins), then serves requests on a pool of
// threads until SIGTERM or SIGINT.
//
//   dcehttpd -c obj.conf [-a address] [-p port] [-t threads] [-u user] [-P pid file]
//            [-e error log] [-f port file]
//
// The port file receives the port served (useful with -p 0) once requests are taken.
#include "host_internal.h"
#include "request_parsers.h"

#include <common/file_writer.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Sets the process up in a fixed order, then leaves requests to libmicrohttpd's threads. The log
// and the listening socket are opened before the user switch; the pid file, the Init directives
// and the daemon follow it. For a request, on_uri allocates an Upload, on_request gathers the body
// in it over several calls, respond runs the configured functions and turns their HostRequest and
// blocks into a response, and on_completed frees the Upload. A request body may hold up to this
// limit of 1,048,576 bytes.
constexpr std::size_t kMaxUpload = 1u << 20;

struct Options {
    std::string config, address = "127.0.0.1", user, pid_file, error_log, port_file;
    // With 0 the kernel picks a free port, which listen_socket reports back.
    int port = 0;
    int threads = 4;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: dcehttpd -c obj.conf [-a address] [-p port] [-t threads] [-u user] [-P pid file] "
                         "[-e error log] [-f port file]\n");
    std::exit(2);
}

// Counts header names that are not HTTP tokens ("Kestra-User-Name=" would reach a CGI
// program as a variable that poses as another).
int count_bad_name(void *cls, enum MHD_ValueKind, const char *key, const char *)
{
    if (!httpd::header_name_is_token(key))
        ++*static_cast<int *>(cls);
    // MHD_YES goes on to the next header; the caller looks at the total afterwards.
    return MHD_YES;
}

// Copies one header into rq->headers. The name is put in lower case because lookups in a block are
// case-sensitive and the host's functions ask for names such as "authorization".
int collect_header(void *cls, enum MHD_ValueKind kind, const char *key, const char *value)
{
    auto *rq = static_cast<Request *>(cls);
    // a name with '_' could pose as another after the '-' to '_' of CGI variables
    if (std::strchr(key, '_') != nullptr)
        return MHD_YES;
    std::string name = key;
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pblock_nvinsert(name.c_str(), value ? value : "", rq->headers);
    return MHD_YES;
}

// An address that is missing or not IPv4 is reported as 0.0.0.0.
std::string client_ip(struct MHD_Connection *c)
{
    const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "0.0.0.0";
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr, text, sizeof text);
    return text;
}

std::string default_body(int status, const char *reason)
{
    std::string s = std::to_string(status) + " " + (reason ? reason : "");
    return "<html><head><title>" + s + "</title></head><body><h1>" + s + "</h1></body></html>\n";
}

// What the host keeps of a request while its body arrives.
struct Upload {
    std::string raw_uri; // as the client sent it, query string included
    // Tells the first on_request call, which brings only the headers, from the later ones.
    bool started = false;
    std::string body;
    bool too_large = false;
};

// host lives on this stack frame and rq.host points to it, so neither may be kept by a function
// beyond the request. The body is moved out of upload, so this can run only once for each Upload.
MHD_Result respond(struct MHD_Connection *connection, const char *method, const char *url, const char *version,
                   Upload &upload)
{
    httpd::HostRequest host;
    host.upload = std::move(upload.body);
    Session sn{pblock_create(2), nullptr};
    Request rq{};
    rq.vars = pblock_create(8);
    rq.reqpb = pblock_create(8);
    rq.headers = pblock_create(16);
    rq.srvhdrs = pblock_create(8);
    rq.host = &host;
    pblock_nvinsert("ip", client_ip(connection).c_str(), sn.client);
    pblock_nvinsert("method", method, rq.reqpb);
    pblock_nvinsert("uri", url, rq.reqpb);
    pblock_nvinsert("protocol", version, rq.reqpb);
    std::string clf = std::string(method) + " " + url + " " + version;
    pblock_nvinsert("clf-request", clf.c_str(), rq.reqpb);
    // url comes without the query, so the query is cut from the raw URI: "/a?x=1" gives "x=1",
    // "/a?" an empty value, and "/a" no entry at all.
    std::size_t question = upload.raw_uri.find('?');
    if (question != std::string::npos)
        pblock_nvinsert("query", upload.raw_uri.c_str() + question + 1, rq.reqpb);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, reinterpret_cast<MHD_KeyValueIterator>(collect_header), &rq);

    httpd::run_request(&sn, &rq);

    int status = rq.status_num ? rq.status_num : 200;
    struct MHD_Response *response;
    // The response takes over the descriptor and closes it when it is destroyed.
    if (host.served && host.file_fd >= 0)
        response = MHD_create_response_from_fd(static_cast<uint64_t>(host.file_size), host.file_fd);
    else {
        // A page is made up only when no Service function served the request; a program that
        // answers 404 with its own body keeps that body.
        if (!host.served && status != 204 && status >= 300)
            host.body = default_body(status, rq.status_reason);
        // The bytes must be copied, since host.body is gone once this function returns and the
        // response may still be on its way.
        response = MHD_create_response_from_buffer(host.body.size(), host.body.data(), MHD_RESPMEM_MUST_COPY);
        // A mapping function may already have set a type for the file that was not served, so it
        // is replaced by that of the body made here.
        if (!host.served) {
            if (pb_param *t = pblock_remove("content-type", rq.srvhdrs))
                param_free(t);
            pblock_nvinsert("content-type", "text/html", rq.srvhdrs);
        }
    }
    MHD_Result rc = MHD_NO;
    if (response) {
        // The status travels in the status line and libmicrohttpd works out the length from the
        // body, so neither is passed on as a header. A 204 has no body and so gets no content
        // type.
        for (const pb_param *p : rq.srvhdrs->entries) {
            if (strcasecmp(p->name, "status") == 0 || strcasecmp(p->name, "content-length") == 0 ||
                (status == 204 && strcasecmp(p->name, "content-type") == 0))
                continue;
            MHD_add_response_header(response, p->name, p->value);
        }
        rc = MHD_queue_response(connection, static_cast<unsigned>(status), response);
        // This drops only the local reference; a queued response lives on until it has been sent.
        MHD_destroy_response(response);
    }
    pblock_free(sn.client);
    pblock_free(rq.vars);
    pblock_free(rq.reqpb);
    pblock_free(rq.headers);
    pblock_free(rq.srvhdrs);
    std::free(rq.status_reason);
    return rc;
}

// The text is neither copied nor freed, so it must outlive the response; the callers pass
// literals.
MHD_Result refuse(struct MHD_Connection *connection, unsigned status, const char *text)
{
    struct MHD_Response *r =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char *>(text), MHD_RESPMEM_PERSISTENT);
    MHD_Result rc = MHD_queue_response(connection, status, r);
    MHD_destroy_response(r);
    return rc;
}

// Called repeatedly for one request: once with the headers, once for each piece of the body, and
// once more with a size of 0. A body in three pieces makes five calls, and the response is queued
// in the last.
MHD_Result on_request(void *cls, struct MHD_Connection *connection, const char *url, const char *method,
                      const char *version, const char *upload_data, size_t *upload_data_size, void **state)
{
    auto *upload = static_cast<Upload *>(*state);
    if (!upload)
        return MHD_NO;
    if (!upload->started) {
        upload->started = true;
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        // A piece that would pass the limit is dropped, but its size is still set to 0 to mark it
        // as consumed; otherwise libmicrohttpd would offer it again. The refusal waits for the end
        // of the upload, because no response can be queued while the body is arriving.
        if (upload->body.size() + *upload_data_size > kMaxUpload)
            upload->too_large = true;
        else
            upload->body.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (upload->too_large)
        return refuse(connection, 413, "413 Request Entity Too Large\n");
    // The names are checked before any configured function runs. A name that is no token refuses
    // the whole request, whereas collect_header merely leaves out one with '_'.
    int bad_names = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, reinterpret_cast<MHD_KeyValueIterator>(count_bad_name),
                              &bad_names);
    if (bad_names != 0)
        return refuse(connection, 400, "400 Bad Request\n");
    return respond(connection, method, url, version, *upload);
}

// Called first for every request, with the URI as sent: the request's state starts here.
void *on_uri(void *cls, const char *uri, struct MHD_Connection *connection)
{
    // libmicrohttpd hands the returned pointer to on_request as the initial *state; on_completed
    // deletes it.
    auto *upload = new Upload;
    upload->raw_uri = uri ? uri : "";
    return upload;
}

// Also runs when a connection breaks off or times out, so an Upload whose response was never built
// is freed too.
void on_completed(void *cls, struct MHD_Connection *connection, void **state, enum MHD_RequestTerminationCode toe)
{
    delete static_cast<Upload *>(*state);
    *state = nullptr;
}

int listen_socket(const Options &o, int &port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Lets a restarted server bind again while old connections of the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(o.port));
    // Only a numeric IPv4 address is accepted; a host name fails here.
    if (inet_pton(AF_INET, o.address.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    // Reads back the port in use, which differs from the requested one when that was 0.
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Becomes the configured user (groups, then group and user ids, real and effective).
struct passwd *become(const std::string &name)
{
    // The result is handed on to the server-wide settings, while getpwnam's own storage may be
    // overwritten by the next lookup. The record and its texts are therefore copied into statics,
    // and the pointers are redirected to the copies.
    static struct passwd pw;
    static std::string pw_name, pw_dir, pw_shell;
    if (name.empty())
        return nullptr;
    struct passwd *p = getpwnam(name.c_str());
    if (!p) {
        std::fprintf(stderr, "dcehttpd: unknown user %s\n", name.c_str());
        std::exit(1);
    }
    pw = *p;
    pw_name = p->pw_name;
    pw_dir = p->pw_dir;
    pw_shell = p->pw_shell;
    pw.pw_name = pw_name.data();
    pw.pw_dir = pw_dir.data();
    pw.pw_shell = pw_shell.data();
    pw.pw_passwd = const_cast<char *>("x");
    pw.pw_gecos = const_cast<char *>("");
    // Only root switches, and only to another user. Otherwise the process must already run as the
    // named user, or it stops.
    if (geteuid() == 0 && pw.pw_uid != 0) {
        // The groups and the group id come first, because after the user id has changed the
        // process may no longer set them. The saved ids change as well, so it cannot switch back.
        if (initgroups(pw.pw_name, pw.pw_gid) != 0 || setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0 ||
            setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0) {
            std::perror("dcehttpd: switching user");
            std::exit(1);
        }
    } else if (geteuid() != pw.pw_uid) {
        std::fprintf(stderr, "dcehttpd: cannot run as %s\n", name.c_str());
        std::exit(1);
    }
    return &pw;
}

bool write_small_file(const std::string &path, const std::string &text)
{
    dcehost::FileWriteOptions w;
    w.mode = 0644;
    w.refuse_link = true;
    return dcehost::replace_file(path, text, w) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    int c;
    while ((c = getopt(argc, argv, "c:a:p:t:u:P:e:f:")) != -1) {
        switch (c) {
        case 'c':
            o.config = optarg;
            break;
        case 'a':
            o.address = optarg;
            break;
        case 'p':
            o.port = std::atoi(optarg);
            break;
        case 't':
            o.threads = std::atoi(optarg);
            break;
        case 'u':
            o.user = optarg;
            break;
        case 'P':
            o.pid_file = optarg;
            break;
        case 'e':
            o.error_log = optarg;
            break;
        case 'f':
            o.port_file = optarg;
            break;
        default:
            usage();
        }
    }
    // atoi gives 0 for text that is no number, so "-t x" ends here too.
    if (o.config.empty() || o.threads < 1 || optind != argc)
        usage();

    std::ifstream in(o.config, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dcehttpd: cannot read %s\n", o.config.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!objconf::parse(text.str(), httpd::directives(), error)) {
        std::fprintf(stderr, "dcehttpd: %s: %s\n", o.config.c_str(), error.c_str());
        return 1;
    }
    if (!o.error_log.empty()) {
        // Opened before the user switch, so the log may lie where only the starting user can
        // write. O_APPEND places each write at the end, which matters because CGI programs get the
        // same descriptor as standard error. O_NOFOLLOW refuses a log path that is itself a
        // symbolic link.
        int fd = open(o.error_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            std::perror(o.error_log.c_str());
            return 1;
        }
        httpd::settings().error_log = o.error_log;
        httpd::settings().error_log_fd = fd;
    }
    // Otherwise writing to a connection the client has closed could end the whole server.
    signal(SIGPIPE, SIG_IGN);
    int port = 0;
    // Bound before the user switch, since ports below 1024 usually need root.
    int fd = listen_socket(o, port);
    if (fd < 0) {
        std::perror("dcehttpd: listening");
        return 1;
    }
    httpd::settings().server_name = o.address;
    struct passwd *user = become(o.user);
    // Written after the switch, so the file's directory must be writable by the configured user.
    if (!o.pid_file.empty() && !write_small_file(o.pid_file, std::to_string(getpid()) + "\n")) {
        std::fprintf(stderr, "dcehttpd: cannot write %s\n", o.pid_file.c_str());
        return 1;
    }
    // These three steps come before run_init: a plug-in's Init function may ask conf_getglobals
    // for the user or the port, and "load-modules" must already be registered to be found.
    httpd::set_globals(user, o.pid_file, o.threads);
    httpd::set_port(port);
    httpd::register_builtins();

    // the signals that stop the server are taken by sigwait below, in every thread
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Threads inherit this mask, so it is set before plug-ins or libmicrohttpd can start one. A
    // thread without it could receive SIGTERM with its default action and end the process at once.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Runs after the user switch and before the daemon starts, so plug-in code runs as the
    // configured user and its functions are registered before the first request.
    if (!httpd::run_init())
        return 1;

    // Each pool thread polls its own share of the connections and runs their requests itself, so a
    // slow function or CGI program also holds up the other connections of that thread.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    struct MHD_Daemon *d = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &on_request, nullptr, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned>(o.threads), MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
        MHD_OPTION_URI_LOG_CALLBACK, &on_uri, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
    if (!d) {
        std::fprintf(stderr, "dcehttpd: cannot start serving\n");
        return 1;
    }
    if (!o.port_file.empty() && !write_small_file(o.port_file, std::to_string(port) + "\n")) {
        std::fprintf(stderr, "dcehttpd: cannot write %s\n", o.port_file.c_str());
        MHD_stop_daemon(d);
        return 1;
    }
    int sig = 0;
    // A stop signal that arrived earlier, for example during Init, has stayed pending and is taken
    // here at once.
    sigwait(&stop, &sig);
    // Waits for the pool threads to end, so no request is still using the registry or the settings
    // when main returns. The pid file goes only after that.
    MHD_stop_daemon(d);
    if (!o.pid_file.empty())
        unlink(o.pid_file.c_str());
    return 0;
}
