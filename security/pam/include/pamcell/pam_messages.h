/* Messages of the PAM integration: the built-in table, lookup through the message
 * catalogue, and syslog output of both deliverables.
 *
 * Where lines go: cellpamhelp opens syslog under the ident it is given (facility LOG_AUTH)
 * and writes plainly. pam_cell lives inside a login program and leaves that program's
 * openlog settings and log mask alone: it writes at LOG_AUTH with its own ident in front
 * of the text ("pam_cell(auth): ...") and filters by the mask of the current call. */
#ifndef PAMCELL_PAM_MESSAGES_H
#define PAMCELL_PAM_MESSAGES_H

#include "pamcell/fn_trace.h"

#include <cstdint>
#include <string>

namespace pamcell {

enum msgid : uint32_t {
    MSG_UNKNOWN_OPTION = 0x15dcc001,
    MSG_USERNAME_UNAVAILABLE = 0x15dcc002,
    MSG_USERNAME = 0x15dcc003,
    MSG_PASSWORD_REQUIRED = 0x15dcc004,
    MSG_DCE_PASSWORD_PROMPT = 0x15dcc005,
    MSG_CANNOT_PROMPT = 0x15dcc006,
    MSG_TRYING_FIRST_PASS = 0x15dcc007,
    MSG_NO_FIRST_PASS = 0x15dcc008,
    MSG_PROMPT_FAILED = 0x15dcc009,
    MSG_DCE_NOT_AVAILABLE = 0x15dcc00a,
    MSG_DCE_ERROR_CODE = 0x15dcc00b,
    MSG_PAM_ERROR = 0x15dcc00e,
    MSG_UID_BOUNDS = 0x15dcc00f,
    MSG_AUTH_OPTIONS = 0x15dcc011,
    MSG_NO_CONV = 0x15dcc012,
    MSG_DELETING_CREDS = 0x15dcc013,
    MSG_REFRESHING_CREDS = 0x15dcc014,
    MSG_ILLEGAL_PASSWORD = 0x15dcc015,
    MSG_ESTABLISHING_CREDS = 0x15dcc016,
    MSG_CREDS_ESTABLISHED = 0x15dcc017,
    MSG_CELL_NOT_PERMITTED = 0x15dcc019,
    MSG_IGNORING_SUPERUSER = 0x15dcc01a,
    MSG_UIDS_DIFFER = 0x15dcc01b,
    MSG_REJECTED_FOREIGN = 0x15dcc01c,
    MSG_DELETING_LEFTOVER = 0x15dcc01d,
    MSG_NOT_ESTABLISHING = 0x15dcc01e,
    MSG_ACCT_OPTIONS = 0x15dcc01f,
    MSG_IGNORING_NON_DCE = 0x15dcc020,
    MSG_NOT_CERTIFIED = 0x15dcc021,
    MSG_PASSWD_OPTIONS = 0x15dcc022,
    MSG_OLD_PASSWORD_PROMPT = 0x15dcc023,
    MSG_NEW_PASSWORD_PROMPT = 0x15dcc024,
    MSG_REENTER_PROMPT = 0x15dcc025,
    MSG_NO_MATCH = 0x15dcc026,
    MSG_TOO_MANY_TRIES = 0x15dcc027,
    MSG_TOO_SHORT = 0x15dcc028,
    MSG_ONLY_SPACES = 0x15dcc029,
    MSG_NEEDS_NON_ALNUM = 0x15dcc02a,
    MSG_PRELIMINARY = 0x15dcc02b,
    MSG_UPDATING = 0x15dcc02c,
    MSG_UPDATING_EXPIRED = 0x15dcc02d,
    MSG_SECOND_PARTY = 0x15dcc02e,
    MSG_PASSWORD_CHANGED = 0x15dcc02f,
    MSG_NOT_CHANGED = 0x15dcc030,
    MSG_USER_NOT_FOUND = 0x15dcc031,
    MSG_INTERNAL_DCE = 0x15dcc032,
    MSG_INTERNAL_PAM = 0x15dcc033,
    MSG_UNACCEPTABLE_CELL = 0x15dcc034,
    MSG_NO_MEMORY = 0x15dcc035,
    MSG_PERMISSION_DENIED = 0x15dcc036,
    MSG_TICKET_EXPIRED = 0x15dcc037,
    MSG_ACL_DENIED = 0x15dcc038,
    MSG_ACL_OBJECT_MISSING = 0x15dcc039,
    MSG_HOSTDATA_DISABLED = 0x15dcc03a,
    MSG_BAD_UUID = 0x15dcc03b,
    MSG_BAD_INTEGER = 0x15dcc03c,
    MSG_EXPIRES_IN = 0x15dcc03d,
    MSG_BAD_CELL_LIST = 0x15dcc03e,
    MSG_NO_SSO_FILE = 0x15dcc03f,
    MSG_SSO_PERMISSIONS = 0x15dcc040,
    MSG_DEFAULT_CELL = 0x15dcc041,
    MSG_ALTCELLS_REPEATED = 0x15dcc042,
    MSG_GLOBAL_NAME = 0x15dcc043,
    MSG_ALT_CELL_OK = 0x15dcc044,
};

inline constexpr const char kLastResortMessage[] = "Message text unavailable!";

/* The built-in text of id, or nullptr. */
const char *builtin_message(uint32_t id);

/* The text of id: the catalogue's when it has one (*must_free = 1, free() it), else the
 * built-in one, else kLastResortMessage (*must_free = 0). */
char *pam_cell_message(uint32_t id, int *must_free);

/* The text of id formatted with the arguments. */
std::string format_message(uint32_t id, ...);

/* Writes the formatted text of id at the priority. */
void pam_cell_syslog(int priority, uint32_t id, ...);
/* Writes a plain formatted line (debug traces, the few lines without an id). */
void pam_cell_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* A debug trace: "[<thread id>] <text>". */
void pam_cell_vadebug(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The log settings of the calling thread's current call (pam_cell) or of the process
 * (cellpamhelp). */
struct log_scope {
    const char *ident; /* e.g. "pam_cell(auth)" */
    int mask;          /* a setlogmask() mask */
};
/* Makes scope current for this thread until the returned value is put back; with LOG_DEBUG
 * in its mask the thread's function traces are written (fn_trace.h). */
log_scope set_log_scope(log_scope scope);
log_scope current_log_scope();

/* cellpamhelp: lines go to the process's own syslog connection. */
void use_process_syslog(const char *ident, int mask);

} // namespace pamcell

#endif
