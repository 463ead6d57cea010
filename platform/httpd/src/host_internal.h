// What the host's own sources share: the parameter block's layout, the host's part of a
// request, the function registry and the server's settings.
#pragma once

#include <httpd/plugin_api.h>

#include "objconf.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct pblock {
    std::vector<pb_param *> entries;
};

namespace httpd {

// The host's part of a request: what the Service function produced.
struct HostRequest {
    std::string body; // the response body
    int file_fd = -1; // or a file to send (the response takes it over)
    long long file_size = 0;
    bool served = false; // a Service function produced the response
    std::string upload;  // the request body
};

// Settings of the running server.
struct ServerSettings {
    std::string error_log; // path; empty: standard error
    int error_log_fd = 2;
    std::string server_name = "127.0.0.1";
};

ServerSettings &settings();

// Plug-in and built-in functions by name.
void register_function(const std::string &name, httpd_func *fn);
httpd_func *find_function(const std::string &name);
void register_builtins();

// Directives read from the configuration, in order.
std::vector<objconf::Directive> &directives();

// Runs one request through AuthTrans, NameTrans, PathCheck, Service and AddLog.
void run_request(Session *sn, Request *rq);

// Runs the Init directives; false (with the reason logged) stops the server.
bool run_init();

// Fills the server-wide settings conf_getglobals hands out.
void set_globals(struct passwd *user, const std::string &pid_file, int max_threads);
void set_port(int port);

} // namespace httpd
