// nsscelld's parts: settings, messages, the server core, the registry binding and the
// three databases. Wire format: nsscell/nss_protocol.h.
#pragma once

#include "nss_messages.h"
#include "nsscell/nss_protocol.h"

#include <dce/dce_svc.h>
#include <dce/sec_rgy.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace nsscell {

struct settings {
    long threads = 20;
    long port_min = 256, port_max = 343;
    long gc_frequency = 15; // seconds
    long idle_time = 60;    // seconds
    unsigned long poll_ms = 250;
    long comm_timeout = 30; // seconds
    unsigned long reserved_groups = 0;
    bool slim_client = false;
};
extern settings g_settings;

/* Parses the command line into *s; false after printing each error (the caller prints the
 * usage). *help is set for -h. */
bool parse_options(int argc, char **argv, settings *s, bool *help);
void print_usage(FILE *to, const char *prog);

/* Serviceability: component "nss"; sub-components general, passwd, shadow, group. Debug
 * levels come from the environment (SVC_NSS_DBG="nss:*.5", <dce/dce_svc.h>). */
enum subcomp : unsigned32 { SC_GENERAL = 0, SC_PASSWD = 1, SC_SHADOW = 2, SC_GROUP = 3 };
void messages_init(const char *progname);
extern dce_svc_handle_t nss_svc_handle;

/* A fatal message is printed without the runtime's abort action: the caller then exits
 * with status 1, as every fatal end of nsscelld does. */
constexpr unsigned32 without_abort(unsigned32 attributes) { return attributes & ~svc_c_action_abort; }
/* Never called: lets the compiler check a message's arguments against its text. */
int message_format(const char *text, ...) __attribute__((format(printf, 1, 2)));

/* NSS_SAY(sub-component, attributes, text, args...) prints text, one of nss_messages.h's,
 * under its own id with the caller's file and line; NSS_DEBUG(sub-component, level 1..5,
 * text, args...) likewise at a debug level. */
#define NSS_SAY(sc, attributes, text, ...)                                                                             \
    ((void)sizeof(::nsscell::message_format(text __VA_OPT__(, ) __VA_ARGS__)),                                         \
     dce_svc_printf_withfile(::nsscell::nss_svc_handle, __FILE__, __LINE__, text, sc,                                  \
                             ::nsscell::without_abort(attributes),                                                     \
                             ::nsscell::msg_id(text) __VA_OPT__(, ) __VA_ARGS__))
#define NSS_DEBUG(sc, level, text, ...) NSS_SAY(sc, svc_c_debug1 - 1 + (level), text __VA_OPT__(, ) __VA_ARGS__)
/* A debug message chosen at run time, by its id (msg_id). */
#define NSS_DEBUG_ID(sc, level, id, ...)                                                                               \
    dce_svc_printf_withfile(::nsscell::nss_svc_handle, __FILE__, __LINE__,                                             \
                            ::nsscell::kTexts[(id) - ::nsscell::kFirstId], sc, svc_c_debug1 - 1 + (level),             \
                            id __VA_OPT__(, ) __VA_ARGS__)

/* Runs the server; never returns. */
[[noreturn]] void nsscelld_listen(long nthreads);

/* Per-connection enumeration state, one slot per database. */
struct enum_state {
    uint32_t cursor_valid = 0;
    sec_rgy_cursor_t cursor{};
    uint32_t last_name_valid = 0;
    char last_name[1025] = {};
};

/* A handler: fills *len and *body (malloc'd, freed after sending); returns a status. */
using handler = uint32_t (*)(const request *req, uint32_t *len, char **body, enum_state **slot);

/* Checks the request's db and op and fills the header and body through the operation
 * tables; peer is the uid of the connection's other end, -1 when it cannot be told (only
 * uid 0 reads shadow entries). -1 only without a header. */
int nss_dce_dispatch_request(const request *req, reply_header *rep, char **body, enum_state **slots, long peer);
/* Releases every state of a connection (each database's destr). */
void release_states(enum_state **slots);

/* The registry context, bound on demand (again after a failed binding); null with
 * *status sec_rgy_server_unavailable when there is none. */
sec_rgy_handle_t nss_dcesrv_get_rgy_handle(error_status_t *status);

/* The name of a key: up to its NUL, or all 248 bytes when it has none. */
std::string key_name(const request *req);
uint32_t key_id(const request *req);
/* A line as a new body; false when memory is short. */
bool make_body(const std::string &line, uint32_t *len, char **body);
/* Whether a field can go into a colon-separated line. */
bool line_safe(const std::string &field);

extern const handler passwd_ops[8];
extern const handler group_ops[8];
extern const handler shadow_ops[8];

/* The uid owning the other end of a loopback TCP connection (socket diagnostics);
 * false when it cannot be told. */
bool peer_uid(int fd, uid_t *uid);

} // namespace nsscell
