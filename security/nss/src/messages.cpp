// nsscelld's messages: the serviceability component "nss" and its message table.
#include "nsscelld.h"

#include <dce/dce_msg.h>

#include <cstdarg>
#include <cstring>

namespace nsscell {

namespace {

dce_svc_subcomp_t nss_svc_table[] = {
    {"general", "General messages", 0, 0},
    {"passwd", "passwd database messages", 0, 0},
    {"shadow", "shadow database messages", 0, 0},
    {"group", "group database messages", 0, 0},
    {nullptr, nullptr, 0, 0},
};

// the texts, numbered from 0x15422005 in this order
const char *const texts[] = {
    "You must specify a positive number of threads.",
    "You must specify privileged ports (<1024).",
    "You must specify a non empty port range (min <= max).",
    "You must set garbage-collect interval >= 5.",
    "You must set idle-time >= 5.",
    "You must set poll-interval >= 50.",
    "You must specify a comm-timeout >= 5.",
    "You must specify a reserved-group between 0 and NGROUPS_UMAX.",
    "Can't interpret '%s' as an integer.",
    "Can't copy %s",
    "You must be root to run %s.",
    "socket: errno=%d",
    "Couldn't get a port from %d-%d",
    "Couldn't write binding file: errno=%d",
    "Couldn't listen: errno=%d",
    "Couldn't create thread %d: %d",
    "accept: errno=%d",
    "Rejecting socket %d",
    "Can't make socket %d non-blocking",
    "Error on select: %d",
    "Queueing file descriptor %d",
    "Garbage collecting",
    "File descriptor %d idle AND active! clearing.",
    "Garbage collecting file descriptor %d - last used %d",
    "Garbage collection freed %d file descriptors (%d idle, %d active)",
    "Thread %d dequeued file descriptor %d",
    "Bad read on socket %d",
    "Received request:\n\tsocket\t%d\n\tdb\t%d\n\top\t%d\n",
    "Sending reply:\n\tsocket\t%d\n\tdb\t%d\n\top\t%d\n\tst\t%d\n\tlen\t%d\n",
    "On file descriptor %d, result=\"%s\"",
    "Returning socket %d to the pool",
    "Closing socket %d",
    "sec_login_get_current_context failed: 0x%08x",
    "Setting up registry handle",
    "sec_rgy_site_bind_query: 0x%08x",
    "Returning registry handle",
    "Testing registry handle: 0x%08x",
    "No Single Sign On config file %s",
    "Bad permissions on %s",
    "Default cell is %s",
    "setent",
    "endent",
    "getent",
    "getent w/o setent",
    "cannot allocate state structure",
    "Cannot allocate state",
    "backtracking...",
    "no cursor (getpwent w/o setpwent?)",
    "no cursor (getspent w/o setspent?)",
    "No cursor (getgrent w/o setgrent?)",
    "not found",
    "Not found",
    "Skipping to principal %s",
    "Skipping to %s",
    "End of skip",
    "Bad skip: 0x%08x",
    "nss_dce_passwd_unix_getpwent",
    "nss_dce_passwd_unix_getpwent got %s",
    "nss_dce_passwd_unix_getpwent: 0x%08x",
    "Using entry: %s",
    "Not enough room in temporary buffer",
    "using entry: %s",
    "Not enough room to copy temporary buffer",
    "getbyname(%s)",
    "getbyuid(%d)",
    "getbygid(%d)",
    "getbymember(%s)",
    "sec_rgy_unix_getpwnam returns 0x%08x",
    "sec_rgy_unix_getpwuid returns 0x%08x",
    "sec_rgy_pgo_get_members: 0x%08x",
    "Group %s has %d members",
    "sec_rgy_unix_getgrnam: 0x%08x",
    "sec_rgy_pgo_get_by_unix_num: 0x%08x",
    "Group %d is %s",
    "sec_rgy_unix_getgrgid: 0x%08x",
    "sec_rgy_acct_get_projlist: 0x%08x",
    "Trashed cursor (%d)",
    "Got %d groups (start at %d)",
    "Done (full)",
    "Done (no more DCE)",
    "nss_dce_group_unix_getgrent",
    "nss_dce_group_unix_getgrent got %s",
    "nss_dce_group_unix_getgrent: 0x%08x",
    "Refusing shadow entries to uid %d",
    "Entry %s holds a field separator; not answered",
    "Accept: out of descriptors (errno=%d); waiting",
    "Evicting idle socket %d for a new connection",
};
constexpr unsigned32 kFirstId = 0x15422005;
constexpr size_t kCount = sizeof texts / sizeof texts[0];

dce_svc_handle_t g_handle = nullptr;

unsigned32 id_of(const char *text)
{
    for (size_t i = 0; i < kCount; ++i)
        if (texts[i] == text || std::strcmp(texts[i], text) == 0)
            return kFirstId + static_cast<unsigned32>(i);
    return 0;
}

void vsay(unsigned32 sc, unsigned32 attributes, const char *text, va_list ap)
{
    unsigned32 id = id_of(text);
    if (!g_handle || !id)
        return;
    // the stand-in's printf takes its variable arguments; pass them on through a copy
    char line[2048];
    std::vsnprintf(line, sizeof line, text, ap);
    dce_svc_printf_withfile(g_handle, __FILE__, __LINE__, "%s", sc, attributes, kFirstId + kCount, line);
}

} // namespace

void messages_init(const char *progname)
{
    unsigned32 st;
    dce_svc_set_progname(progname, &st);
    g_handle = dce_svc_register(nss_svc_table, "nss", &st);
    if (!g_handle)
        std::abort(); // nothing can be reported without it
    static dce_msg_table_t table[kCount + 1];
    for (size_t i = 0; i < kCount; ++i)
        table[i] = {kFirstId + static_cast<unsigned32>(i), texts[i]};
    table[kCount] = {kFirstId + kCount, "%s"}; // a line formatted beforehand
    dce_msg_define_msg_table(table, kCount + 1, &st);
}

void say(unsigned32 sc, unsigned32 attributes, const char *text, ...)
{
    va_list ap;
    va_start(ap, text);
    vsay(sc, attributes, text, ap);
    va_end(ap);
}

void debug(unsigned32 sc, int level, const char *text, ...)
{
    // a level the sub-component does not ask for is dropped before its line is formatted:
    // the requests pass a dozen of these each
    if (sc < sizeof nss_svc_table / sizeof nss_svc_table[0] - 1 && level >= 1 &&
        static_cast<unsigned32>(level) > nss_svc_table[sc].sc_level)
        return;
    va_list ap;
    va_start(ap, text);
    vsay(sc, 0x50u + static_cast<unsigned32>(level), text, ap);
    va_end(ap);
}

} // namespace nsscell
