/* The layer that pam_cell and cellpamhelp both carry: starting and talking to a helper,
 * exported login contexts, credential-file ownership, the UNIX ids of a context, and the
 * cells a login may come from (the sso_cell file; see sso_cell.h for its format).
 *
 * A helper is started with socketpair(SOCK_SEQPACKET | SOCK_CLOEXEC): only the child's copy
 * of its end loses close-on-exec, so a thread of the login program that starts another
 * program meanwhile does not pass the pipe on. The argument vector and the environment are
 * built before fork; the helper gets a clean environment (PATH, and DCELOCAL as this
 * process resolved it), and a context it is handed travels on the pipe, never on its
 * command line. */
#ifndef PAMCELL_PAM_COMMON_H
#define PAMCELL_PAM_COMMON_H

#include "pamcell/helper_protocol.h"
#include "pamcell/record_codec.h"

#include <dce/sec_login.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace pamcell {

/* 1 inside cellpamhelp, 0 in pam_cell. */
void dce_pam_set_child(int flag);
int dce_pam_get_child();

/* The installation directory: DCELOCAL read with secure_getenv (so a set-uid program
 * ignores it), else /opt/dcelocal. */
std::string dcelocal_dir();
/* The helper program's path. */
std::string helper_path();

/* The reply time-out in milliseconds of real time. */
long long reply_timeout_ms();

/* Exports a context: all len_used bytes (the credential file reference and its
 * generation id). *status 0 on success; the caller wipes and frees the text. */
void dce_pam_export_context(sec_login_handle_t lc, std::vector<unsigned char> *text, error_status_t *status);

/* Imports a context received from the other side (length of the whole export). */
sec_login_handle_t import_context(std::vector<unsigned char> &text, error_status_t *status);

/* Reads one message of exactly length bytes (at most kMaxContext): 0, or 1. */
[[nodiscard]] int dce_pam_read_context(int fd, std::vector<unsigned char> *text, size_t length);

/* Starts cellpamhelp for an action: 0 with the child's pid and the caller's end of its
 * socket, or an errno (also when the program could not be executed). A context, when
 * given, is exported and sent first. */
int dce_pam_spawn_child_int(action a, const char *ident, sec_login_handle_t lc, pid_t *pid, int *fd);
inline int dce_pam_spawn_child(action a, const char *ident, pid_t *pid, int *fd)
{
    return dce_pam_spawn_child_int(a, ident, nullptr, pid, fd);
}
inline int dce_pam_spawn_child_lh(action a, const char *ident, sec_login_handle_t lc, pid_t *pid, int *fd)
{
    return dce_pam_spawn_child_int(a, ident, lc, pid, fd);
}

/* Waits for a helper; one that has not ended within the reply time-out is killed. */
void dce_pam_waitchild(pid_t pid);

/* One running helper, from its start to its reaping. A failed exchange (the helper ended,
 * sent a malformed record, or did not answer in time) kills it; the destructor closes the
 * socket and reaps the process, so none is left behind on any path. */
class helper_process {
  public:
    helper_process() = default;
    ~helper_process() { finish(); }
    helper_process(const helper_process &) = delete;
    helper_process &operator=(const helper_process &) = delete;

    /* 0, or the errno of the failed start. */
    int start(action a, const char *ident, sec_login_handle_t lc = nullptr);
    template <class T>
    [[nodiscard]] bool send(const T &r)
    {
        fn_trace t(__func__);
        if (fd_ < 0 || !send_record(fd_, r))
            return t.ret(fail());
        return t.ret(true);
    }
    template <class T>
    [[nodiscard]] bool recv(T *r)
    {
        fn_trace t(__func__);
        if (fd_ < 0 || !recv_record(fd_, r))
            return t.ret(fail());
        return t.ret(true);
    }
    [[nodiscard]] bool recv_context(size_t length, std::vector<unsigned char> *text);
    /* Closes the socket and reaps the helper. */
    void finish();

  private:
    bool fail();
    pid_t pid_ = -1;
    int fd_ = -1;
};

/* Gives the four credential files of a PAG to uid and gid: each file is opened without
 * following links, and only a regular file is changed. Missing files are skipped. */
void chown_creds(unsigned32 pag, uid_t uid, gid_t gid);

/* The UNIX ids of a context (-1 when unknown). */
void find_real_unix_ids(sec_login_handle_t lc, uid_t *uid, gid_t *gid, error_status_t *status);

/* PAM data cleanup: purge the context when the transaction failed; on a replacement, do
 * nothing (the caller has already dealt with the old context). */
void lc_cleanup_status(sec_login_handle_t lc, int status_bits, int data_replace, int data_silent);

/* Cells. */
void dce_sso_init();
/* A user name as a global principal name (at most 1024 characters). */
std::string name_to_fullname(const char *name);
/* Whether users of the cell may log in here. */
int cell_is_ok(const char *cell);

} // namespace pamcell

#endif
