// "send-cgi": runs the program "path" names as a CGI/1.1 program. Its environment holds
// the CGI variables and the client's headers as HTTP_ variables, never the client's
// Authorization; the request body is its standard input; its output is a header block,
// a blank line and the body.
#include "host_internal.h"
#include "request_parsers.h"

#include <common/process_runner.h>
#include <common/write_all.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstring>

namespace httpd {

namespace {

// Runs one program per request and stays on the request's thread until it has ended. send_cgi
// builds the environment, puts the request body in a memory file for standard input, and starts
// the program with a pipe as standard output. It reads the pipe to its end, reaps the child, and
// only then lets take_output move the header block into rq->srvhdrs and the status; what remains
// becomes host->body. Each failure sets a status and returns REQ_ABORTED. Output is held in
// memory, up to this limit of 67,108,864 bytes.
constexpr std::size_t kMaxOutput = 64u << 20;

std::string value_or(const pblock *pb, const char *name, const char *fallback = "")
{
    const char *v = pblock_findval(name, pb);
    return v ? v : fallback;
}

std::vector<std::string> cgi_environment(Session *sn, Request *rq, const std::string &path)
{
    std::vector<std::string> env;
    auto add = [&](const std::string &name, const std::string &value) { env.push_back(name + "=" + value); };
    // The list starts from nothing, not from the server's own environment, so a variable the
    // programs need has to be added here.
    add("PATH", "/usr/local/bin:/usr/bin:/bin");
    add("GATEWAY_INTERFACE", "CGI/1.1");
    add("SERVER_SOFTWARE", "dcehttpd");
    add("SERVER_NAME", settings().server_name);
    add("SERVER_PORT", std::to_string(conf_getglobals()->Vport));
    add("SERVER_PROTOCOL", value_or(rq->reqpb, "protocol", "HTTP/1.0"));
    add("REQUEST_METHOD", value_or(rq->reqpb, "method"));
    add("SCRIPT_NAME", value_or(rq->reqpb, "uri"));
    add("SCRIPT_FILENAME", path);
    add("QUERY_STRING", value_or(rq->reqpb, "query"));
    add("REMOTE_ADDR", value_or(sn->client, "ip"));
    // REMOTE_USER and AUTH_TYPE exist only if an earlier function stored the entries in rq->vars.
    if (const char *user = pblock_findval("auth-user", rq->vars))
        add("REMOTE_USER", user);
    if (const char *type = pblock_findval("auth-type", rq->vars))
        add("AUTH_TYPE", type);
    if (const char *type = pblock_findval("content-type", rq->headers))
        add("CONTENT_TYPE", type);
    auto *host = static_cast<HostRequest *>(rq->host);
    // The length is that of the body actually collected, not the client's header, which the loop
    // below skips. It therefore matches what standard input holds; an empty body gives no
    // variable.
    if (!host->upload.empty())
        add("CONTENT_LENGTH", std::to_string(host->upload.size()));
    // "accept-language" becomes HTTP_ACCEPT_LANGUAGE. The content headers are left out because
    // they have variables of their own.
    for (const pb_param *p : rq->headers->entries) {
        if (strcasecmp(p->name, "authorization") == 0 || strcasecmp(p->name, "content-type") == 0 ||
            strcasecmp(p->name, "content-length") == 0)
            continue;
        std::string name = "HTTP_";
        for (const char *c = p->name; *c; ++c)
            name += *c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        add(name, p->value);
    }
    return env;
}

// The request body as a descriptor the program reads from the start.
int body_fd(const std::string &body)
{
    int fd = memfd_create("cgi-body", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // Writing leaves the offset at the end; without the seek back the program would read an empty
    // body.
    if (dcehost::write_all(fd, body.data(), body.size()) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A header the program prints takes the place of one set earlier, such as the content-type that
// pfx2dir stores from its type parameter.
void set_header(Request *rq, const std::string &name, const std::string &value)
{
    if (pb_param *old = pblock_remove(name.c_str(), rq->srvhdrs))
        param_free(old);
    pblock_nvinsert(name.c_str(), value.c_str(), rq->srvhdrs);
}

// The program's header block into the response; false when it printed none.
bool take_output(Session *sn, Request *rq, std::string &out)
{
    CgiHead head;
    if (!take_cgi_head(out, head))
        return false;
    for (auto &[name, value] : head.headers)
        set_header(rq, name, value);
    http_status(sn, rq, head.status, nullptr);
    return true;
}

} // namespace

int send_cgi(pblock *pb, Session *sn, Request *rq)
{
    auto *host = static_cast<HostRequest *>(rq->host);
    const char *path_value = pblock_findval("path", rq->vars);
    if (!path_value) {
        http_status(sn, rq, 404, nullptr);
        return REQ_ABORTED;
    }
    std::string path = path_value;
    std::vector<std::string> env = cgi_environment(sn, rq, path);
    std::string dir = path.substr(0, path.rfind('/'));
    int in = body_fd(host->upload);
    int out[2];
    // O_CLOEXEC keeps a program started by another thread at the same moment from inheriting the
    // write end, which would delay the end of file awaited below.
    if (in < 0 || pipe2(out, O_CLOEXEC) != 0) {
        if (in >= 0)
            close(in);
        log_error(LOG_FAILURE, "send-cgi", sn, rq, "cannot set up %s: %s", path.c_str(), strerror(errno));
        http_status(sn, rq, 500, nullptr);
        return REQ_ABORTED;
    }
    dcehost::RunOptions o;
    o.stdin_fd = in;
    o.stdout_fd = out[1];
    o.stderr_fd = settings().error_log_fd;
    // The pipe has to be drained while the program runs: one that prints more than the pipe holds
    // would block, and waiting for it first would never end.
    o.wait = false;
    std::vector<char *> envp;
    // envp points into the strings of env, so env must stay unchanged until run_program returns.
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    o.env = envp.data();
    o.working_directory = dir.empty() ? "/" : dir;
    dcehost::RunResult r;
    int err = dcehost::run_program({path}, o, &r);
    close(in);
    // The parent's write end must be closed before reading, or read would never report the end of
    // file.
    close(out[1]);
    if (err != 0) {
        close(out[0]);
        log_error(LOG_FAILURE, "send-cgi", sn, rq, "cannot run %s: %s", path.c_str(), strerror(err));
        http_status(sn, rq, err == ENOENT ? 404 : 500, nullptr);
        return REQ_ABORTED;
    }
    std::string output;
    char buf[65536];
    ssize_t n;
    bool too_long = false;
    while ((n = read(out[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Tested before appending, so output never grows past the limit; exactly kMaxOutput bytes
        // are still accepted.
        if (output.size() + static_cast<std::size_t>(n) > kMaxOutput) {
            too_long = true;
            break;
        }
        output.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // The child has not been reaped yet, so its pid cannot belong to another process. Killing it
    // keeps the wait below from lasting as long as the program would.
    if (too_long)
        kill(r.pid, SIGKILL);
    while (waitpid(r.pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    // The exit code is only logged: a program that prints a valid header block and then exits with
    // 1 is still served.
    if (too_long || !take_output(sn, rq, output)) {
        log_error(LOG_FAILURE, "send-cgi", sn, rq, "%s gave no valid CGI output (exit %d)", path.c_str(),
                  dcehost::exit_code_of(r));
        http_status(sn, rq, 500, nullptr);
        return REQ_ABORTED;
    }
    host->body = std::move(output);
    host->served = true;
    return REQ_PROCEED;
}

} // namespace httpd
