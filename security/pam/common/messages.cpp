// The message table, catalogue lookup and syslog output of both deliverables.
#include "pamcell/pam_messages.h"

#include <dce/dce_msg.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <syslog.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pamcell {

namespace {

// The text is a printf format, so the arguments passed with an id must match its conversions in
// number and type.
struct row {
    uint32_t id;
    const char *text;
};

// Fallback texts, used when the catalogue has no entry for an id. Lookup compares ids one by one,
// so gaps such as 0x15dcc00c are harmless.
const row pam_msg_table[] = {
    {0x15dcc001, "Unknown option: %s"},
    {0x15dcc002, "Username unavailable: code = %d"},
    {0x15dcc003, "Username = `%s'"},
    {0x15dcc004, "Password required but not supplied"},
    {0x15dcc005, "DCE Password: "},
    {0x15dcc006, "Cannot issue prompt"},
    {0x15dcc007, "Trying first password"},
    {0x15dcc008, "No first password"},
    {0x15dcc009, "Couldn't get password via prompt"},
    {0x15dcc00a, "DCE not available"},
    {0x15dcc00b, "DCE error code 0x%08x"},
    {0x15dcc00e, "PAM error, code=%d"},
    {0x15dcc00f, "DCE UID exceeds OS bounds."},
    {0x15dcc011, "Options: nowarn=%d, use_first_pass=%d, try_first_pass=%d, ignore_root=%d"},
    {0x15dcc012, "No pam_conv conversation structure found; no user interaction"},
    {0x15dcc013, "Deleting creds"},
    {0x15dcc014, "Refreshing creds"},
    {0x15dcc015, "DCE won't use illegal password"},
    {0x15dcc016, "Establishing creds"},
    {0x15dcc017, "DCE credentials established."},
    {0x15dcc019, "Users from cell %s are not permitted to login."},
    {0x15dcc01a, "Ignoring superuser %s"},
    {0x15dcc01b, "DCE and local UIDs do not match"},
    {0x15dcc01c, "DCE rejected foreign user %s"},
    {0x15dcc01d, "Deleting leftover creds from previous attempt"},
    {0x15dcc01e, "PAM not establishing DCE credentials."},
    {0x15dcc01f, "Options: nowarn=%d, ignore_root=%d, require_match=%d"},
    {0x15dcc020, "Ignoring non-DCE user %s"},
    {0x15dcc021, "Identity is not certified"},
    {0x15dcc022, "Options: nowarn=%d, retries=%d"},
    {0x15dcc023, "Old DCE password for %s: "},
    {0x15dcc024, "New DCE password for %s: "},
    {0x15dcc025, "Re-enter new DCE password: "},
    {0x15dcc026, "They don't match; try again."},
    {0x15dcc027, "Too many tries; try again later."},
    {0x15dcc028, "Password must be at least %d characters."},
    {0x15dcc029, "Password must not consist only of spaces."},
    {0x15dcc02a, "Password must contain at least one non-alphanumeric character."},
    {0x15dcc02b, "Preliminary check"},
    {0x15dcc02c, "Updating passwords"},
    {0x15dcc02d, "Updating only expired passwords"},
    {0x15dcc02e, "Second party password change: %s changing password for %s"},
    {0x15dcc02f, "password (DCE): password successfully changed for %s."},
    {0x15dcc030, "password (DCE): password not changed: %s"},
    {0x15dcc031, "DCE user not found"},
    {0x15dcc032, "Internal DCE error"},
    {0x15dcc033, "Internal PAM error"},
    {0x15dcc034, "User is not from an acceptable DCE cell"},
    {0x15dcc035, "Memory allocation error"},
    {0x15dcc036, "Permission denied"},
    {0x15dcc037, "Ticket for user %s is expired; trying again unauthenticated."},
    {0x15dcc038, "Access denied by ACL on object %s"},
    {0x15dcc039, "Object with UUID %s not found; required for access (check /etc/pam.conf)"},
    {0x15dcc03a, "The dced hostdata interface is not enabled (run dced with '-x')"},
    {0x15dcc03b, "Bad UUID string `%s' (check /etc/pam.conf)"},
    {0x15dcc03c, "Couldn't parse `%s' as an integer (check /etc/pam.conf)"},
    {0x15dcc03d, "Your DCE password expires in %d days."},
    {0x15dcc03e, "Bad cell list `%s' (check %s)"},
    {0x15dcc03f, "No SSO config file %s."},
    {0x15dcc040, "Check permissions on SSO config file %s; ignoring it."},
    {0x15dcc041, "Default cell is %s"},
    {0x15dcc042, "altcells keyword repeated, ignored (check %s)"},
    {0x15dcc043, "Global name = `%s'"},
    {0x15dcc044, "Alternate cellname `%s' OK."},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof pam_msg_table / sizeof pam_msg_table[0] == 64);

// Each thread has its own scope, so one thread's identifier and mask do not affect another's. The
// starting mask passes everything up to LOG_INFO and drops debug lines.
thread_local log_scope t_scope{"pam_cell", LOG_UPTO(LOG_INFO)};
// Shared by all threads without a lock, so it has to be set before other threads log.
bool g_process_syslog = false;

// Formats twice: once to measure, once to write. "PAM error, code=%d" with 7 measures 17, so 18
// bytes are allocated for the terminator and the string is then cut back to 17. A formatting error
// gives an empty string.
std::string vformat(const char *format, va_list ap)
{
    // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Last step of every log call. The finished text is passed as an argument to "%s", so a percent
// sign in a user name is not taken as a conversion.
void emit(int priority, const std::string &text)
{
    log_scope s = t_scope;
    if (!(LOG_MASK(priority) & s.mask))
        return;
    // After use_process_syslog, openlog supplies identifier and facility. Otherwise the syslog
    // settings belong to the host program, so both are added to each line.
    if (g_process_syslog)
        syslog(priority, "%s", text.c_str());
    else
        syslog(LOG_AUTH | priority, "%s: %s", s.ident, text.c_str());
}

} // namespace

// Returns the table's own text, which must not be freed, or null for an id without a row.
const char *builtin_message(uint32_t id)
{
    fn_trace t(__func__);
    for (const row &r : pam_msg_table)
        if (r.id == id)
            return t.ret(r.text);
    return t.ret(nullptr);
}

// Tries the catalogue, then the table, then kLastResortMessage. With *must_free at 1 the caller
// owns the text and must free it; at 0 it is constant and must be neither freed nor written,
// despite the char pointer.
char *pam_cell_message(uint32_t id, int *must_free)
{
    fn_trace t(__func__);
    unsigned32 st = 0;
    if (unsigned char *cat = dce_msg_get_msg(id, &st)) {
        *must_free = 1;
        return t.ret(reinterpret_cast<char *>(cat));
    }
    *must_free = 0;
    const char *text = builtin_message(id);
    return t.ret(const_cast<char *>(text ? text : kLastResortMessage));
}

// The arguments must fit the message whichever source supplies it, since a catalogue text replaces
// the table's format.
std::string format_message(uint32_t id, ...)
{
    fn_trace t(__func__);
    int must_free = 0;
    char *text = pam_cell_message(id, &must_free);
    va_list ap;
    va_start(ap, id);
    std::string out = vformat(text, ap);
    va_end(ap);
    // Freed only now because formatting still reads it.
    if (must_free)
        std::free(text);
    return t.ret(out);
}

void pam_cell_syslog(int priority, uint32_t id, ...)
{
    // Tested before the lookup, so a masked message costs no catalogue access.
    if (!(LOG_MASK(priority) & t_scope.mask))
        return;
    int must_free = 0;
    char *text = pam_cell_message(id, &must_free);
    va_list ap;
    va_start(ap, id);
    std::string line = vformat(text, ap);
    va_end(ap);
    if (must_free)
        std::free(text);
    emit(priority, line);
}

// Like pam_cell_syslog, but the caller gives the format itself and no catalogue is consulted.
void pam_cell_log(int priority, const char *format, ...)
{
    if (!(LOG_MASK(priority) & t_scope.mask))
        return;
    va_list ap;
    va_start(ap, format);
    std::string line = vformat(format, ap);
    va_end(ap);
    emit(priority, line);
}

// Serves as the trace writer while debug lines are wanted. It must not contain an fn_trace, whose
// entry line would call this function again without end.
void pam_cell_vadebug(const char *format, ...)
{
    if (!(LOG_MASK(LOG_DEBUG) & t_scope.mask))
        return;
    // the thread id goes in front of the caller's format, so the two are formatted as one
    const size_t size = std::strlen(format) + 50;
    // The 50 spare bytes cover brackets, space, terminator and a 64-bit number, at most 24 in all.
    char *prefixed = static_cast<char *>(std::malloc(size));
    if (!prefixed) {
        // Goes out at error level with a fixed format, as the caller's line is lost.
        pam_cell_log(LOG_ERR, "pam_cell_vadebug cant alloc %d bytes", static_cast<int>(size));
        return;
    }
    // The caller's format is copied in as plain text, leaving its conversions for vformat. In
    // thread 4242, ">%s" becomes "[4242] >%s", and with cell_is_ok as argument the line reads
    // "[4242] >cell_is_ok".
    std::snprintf(prefixed, size, "[%ld] %s", static_cast<long>(syscall(SYS_gettid)), format);
    va_list ap;
    va_start(ap, format);
    std::string line = vformat(prefixed, ap);
    va_end(ap);
    std::free(prefixed);
    emit(LOG_DEBUG, line);
}

namespace {

// traces are written while the thread's mask asks for debug lines
void follow_mask(int mask) { set_trace_writer((mask & LOG_MASK(LOG_DEBUG)) ? pam_cell_vadebug : nullptr); }

} // namespace

// Returns the former scope so that the caller can put it back, as learn_local_cell_from_helper
// does. Only the identifier's pointer is stored, so its text must outlive the scope.
log_scope set_log_scope(log_scope scope)
{
    log_scope old = t_scope;
    t_scope = scope;
    // Keeps tracing in step with the mask; setting t_scope alone would leave the old writer in
    // place.
    follow_mask(scope.mask);
    return old;
}

log_scope current_log_scope() { return t_scope; }

// Makes syslog belong to this process. openlog may keep the identifier's pointer, so the text must
// stay valid. The scope and tracing change for the calling thread only; other threads keep their
// own masks until they call set_log_scope.
void use_process_syslog(const char *ident, int mask)
{
    openlog(ident, LOG_PID | LOG_CONS | LOG_NOWAIT, LOG_AUTH);
    setlogmask(mask);
    g_process_syslog = true;
    t_scope = log_scope{ident, mask};
    follow_mask(mask);
}

} // namespace pamcell
