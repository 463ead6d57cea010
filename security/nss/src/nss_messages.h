// nsscelld's message texts. The message at index i of kTexts has the id kFirstId + i; a
// message goes out under its id with its arguments, so the catalogue dce15422.cat (set 1,
// message number id & 0xfff) can translate it. msg_id finds a text's id at compile time:
// a text that is not in the table does not compile.
#pragma once

#include <dce/nbase.h>

#include <cstddef>

namespace nsscell {

// Gives message texts their ids while the compiler runs, so a caller writes only the text. NSS_SAY
// passes its literal to msg_id, which walks kTexts with same_text and yields the id that goes to
// the serviceability call; NSS_DEBUG_ID goes the other way and takes the text at id - kFirstId.
// Both directions rest on the position in the table, and no state is kept at run time.
inline constexpr unsigned32 kFirstId = 0x15422005;

// The order is part of the interface: a text put in or taken out in the middle shifts the ids
// after it, and a catalogue made for the old order would then translate the wrong messages. New
// texts belong at the end. Case counts, so "not found" and "Not found" are two entries with two
// ids.
inline constexpr const char *kTexts[] = {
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
    "Refusing shadow entries to a peer whose uid cannot be told",
};
inline constexpr size_t kMessageCount = sizeof kTexts / sizeof kTexts[0];
// The 88 texts end at 0x1542205c, which leaves 16 ids before the bound; a longer table stops the
// build.
static_assert(kFirstId + kMessageCount - 1 <= 0x1542206c, "the ids of nsscelld's table end at 0x1542206c");

consteval bool same_text(const char *a, const char *b)
{
    // Stops at the first difference or at the end of a; a shorter b stops it too, as its NUL
    // differs from the character in a.
    for (; *a && *a == *b; ++a, ++b) {
    }
    // Equal here means that both texts ended together: "getent" against "getent w/o setent" stops
    // at NUL and a space, which gives false.
    return *a == *b;
}

// The first match wins, so a text entered twice would have its second id unused. "Can't interpret
// '%s' as an integer." is at index 8 and yields 0x1542200d.
consteval unsigned32 msg_id(const char *text)
{
    for (size_t i = 0; i < kMessageCount; ++i)
        if (same_text(kTexts[i], text))
            return kFirstId + static_cast<unsigned32>(i);
    // Reaching a throw is not allowed in a constant evaluation, so an unknown text becomes a
    // compile error here and no exception exists at run time.
    throw "not a text of nsscelld's message table";
}

} // namespace nsscell
