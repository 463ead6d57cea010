// Key-table files on disk: how callers name them, reading them within bounds, and
// changing them one writer at a time.
#pragma once

#include "sec/keytab_format.h"

#include <functional>

namespace dce_sec {

// The file a key-table argument names: NULL or "" is the host's default table
// <DCELOCAL>/krb5/v5srvtab; "FILE:<path>" and a plain path name that path. Another
// "<type>:" prefix gives sec_key_mgmt_e_ktname_invalid.
error_status_t keytab_path(const void *arg, std::string &path);

// Reads a table: sec_key_mgmt_e_ktfile_access when it is missing, a symbolic link or
// unreadable, sec_key_mgmt_e_ktfile_damaged when it does not decode.
error_status_t keytab_read(const std::string &path, KeytabEntries &out);

// Reads the table (a missing one is empty), lets edit change the entries and, when
// edit returns error_status_ok, writes the table back whole (mode 0600). Then commit
// (when given) runs; when it fails the table is put back as it was. Writers of tables
// in one directory take turns under a lock of that directory, held throughout.
// A damaged table, or anything but a regular file at the path, is left alone.
error_status_t keytab_update(const std::string &path, const std::function<error_status_t(KeytabEntries &)> &edit,
                             const std::function<error_status_t()> &commit = {});

} // namespace dce_sec
