// What the plug-in's sources share: the server interface (through the function table in
// libskyhold6), the session manager record, the binding, the critical sections, the
// trace, and the plug-in's exported functions.
#pragma once

#include <httpd/plugin_api.h>

#include <dce/rpc.h>
#include <web/ras_trace.h>

#include <memory>
#include <string>
#include <sys/types.h>

#define SKYHOLD_EXPORT extern "C" __attribute__((visibility("default")))

// The server functions the configuration names.
SKYHOLD_EXPORT int auth_init(pblock *pb, Session *sn, Request *rq);
SKYHOLD_EXPORT int dce_authentication(pblock *pb, Session *sn, Request *rq);
SKYHOLD_EXPORT int dce_restrict(pblock *pb, Session *sn, Request *rq);
SKYHOLD_EXPORT int skyhold_send_cgi(pblock *pb, Session *sn, Request *rq);
SKYHOLD_EXPORT int dce_log(pblock *pb, Session *sn, Request *rq);
SKYHOLD_EXPORT int skyhold_uri_clean(pblock *pb, Session *sn, Request *rq);
SKYHOLD_EXPORT int skyhold_getsem(pblock *pb, Session *sn, Request *rq);
SKYHOLD_EXPORT int skyhold_relsem(pblock *pb, Session *sn, Request *rq);

namespace skyhold {

// The session manager start, filled by auth_init.
struct SmInfo {
    pid_t control_pid = 0;
    std::string binding_file;
    std::string run_as_user;
    uid_t run_as_uid = 0; // the binding file is believed only when this user made it
    std::string control_path;
    std::string auth_server;
    std::string anonymous_id; // empty: none
    std::string anonymous_pw; // memory only: never traced or logged
    bool anonymous = false;
};
SmInfo &sm_info();

// A binding to websessd. Requests hold it while they call; a refresh swaps in a new one
// and the old one is freed when its last user lets go.
struct Binding {
    handle_t handle = nullptr;
    ~Binding();
};
using BindingRef = std::shared_ptr<Binding>;

// Critical sections: the "Quillon" section of skyhold_getsem/relsem and the binding
// refresh section.
enum class Section { quillon, get_bh };
extern bool quillon_sem_needed;
int common_getsem(pblock *pb, Session *sn, Request *rq, Section section, const char *name);
int common_relsem(pblock *pb, Session *sn, Request *rq, Section section, const char *name);

int start_sessmgr(Session *sn, Request *rq, int first_time);
// text: a new 1024-byte text (the caller frees it), or null when none could be had
int waitForSessMgrInit(const char *path, char **text);
// Makes sure out is a binding to the websessd that owns path now.
int get_handle(pblock *pb, Session *sn, Request *rq, const char *path, BindingRef &out);
int get_bh(const char *path, handle_t *handle);

// dce_r_auth and its helpers
int dce_r_auth(pblock *pb, Session *sn, Request *rq);
int do_dce_restrict(pblock *pb, Session *sn, Request *rq);
int dce_relogon(pblock *pb, Session *sn, Request *rq);
int CheckUnauthAccess(const char *path);
void getsmRoutine(long id, char *buffer, std::size_t size);
bool valid_failureId(long id);
void getsmErrTxt(unsigned long status, char *buffer, std::size_t size);
// The 401 with the cell's realm; its record of the server headers names function, the
// one answering.
void answer_challenge(Session *sn, Request *rq, const char *function);
void skyhold_log_all_pbs(pblock *pb, Session *sn, Request *rq, const char *tag);

// A flag parameter is on when its value is a prefix of "true" (the empty value too).
bool flag_on(const char *value);

// The request headers only the plug-in sets.
inline constexpr const char *kContextCred = "KESTRA_CONTEXT_CRED";
inline constexpr const char *kContextGenid = "KESTRA_CONTEXT_GENID";
inline constexpr const char *kUserName = "KESTRA_USER_NAME";
inline constexpr const char *kCgiPath = "KESTRA_CGIPATH";
// Removes every entry whose name begins like name (one of the upper-case names below),
// case and '-'/'_' aside.
void remove_header(pblock *headers, const char *name);
// Removes the four names above.
void remove_plugin_headers(pblock *headers);
// Removes the first entry of name, if any.
void remove_entry(pblock *pb, const char *name);
void replace_entry(pblock *pb, const char *name, const char *value);

// The suite's clock (tests scale it).
long now_seconds();

} // namespace skyhold
