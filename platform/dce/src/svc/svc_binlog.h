// The bin-log target of serviceability routing: a message becomes an event record
// appended to the log in one write, with its arguments as typed items.
#pragma once

#include <dce/nbase.h>

#include <cstdarg>
#include <string>

namespace dce_svc_binlog {

struct Message {
    const char *component;
    const char *subcomp_name;
    unsigned32 subcomp;
    unsigned32 attributes;
    int severity; // 1 fatal ... 6 debug
    unsigned32 msgid;
    const char *format; // the message's text as defined
    const char *file;
    int line;
    const char *argtypes;
    const char *progname;
};

// Appends the message to the log at path; args are read as argtypes names them.
// Returns false when the log could not be written.
bool append(const std::string &path, const Message &m, va_list args);

} // namespace dce_svc_binlog
