// Small helpers of the plug-in: flags, header names, trace records.
#include "skyhold.h"

#include <web/ras_trace.h>

#include <dce/dce_clock.h>

#include <cctype>
#include <cstring>

namespace skyhold {

bool flag_on(const char *value) { return value && std::strncmp(value, "true", std::strlen(value)) == 0; }

namespace {

// The name as a CGI variable would show it ('-' and '_' are one, any case), compared over
// the plug-in's name only: whatever follows it ("Kestra-User-Name=" becomes
// HTTP_KESTRA_USER_NAME==...) still poses as the plug-in's header.
bool poses_as(const char *header, const char *name)
{
    for (; *name; ++header, ++name) {
        char x = *header == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*header)));
        if (*header == '\0' || x != *name)
            return false;
    }
    return true;
}

} // namespace

void remove_header(pblock *headers, const char *name)
{
    if (!headers)
        return;
    for (int i = 0; pb_param *p = pblock_nth(headers, i);) {
        if (poses_as(p->name, name)) {
            std::string exact = p->name;
            // the first of that exact spelling is this one or an earlier match, already gone
            if (pb_param *gone = pblock_remove(exact.c_str(), headers))
                param_free(gone);
            continue;
        }
        ++i;
    }
}

void remove_plugin_headers(pblock *headers)
{
    for (const char *name : {kContextCred, kContextGenid, kUserName, kCgiPath})
        remove_header(headers, name);
}

void remove_entry(pblock *pb, const char *name)
{
    if (pb_param *p = pblock_remove(name, pb))
        param_free(p);
}

void replace_entry(pblock *pb, const char *name, const char *value)
{
    remove_entry(pb, name);
    pblock_nvinsert(name, value, pb);
}

long now_seconds() { return static_cast<long>(dce_clock_time()); }

} // namespace skyhold
