// Small helpers of the plug-in: flags, header names, trace records.
#include "skyhold.h"

#include <web/ras_trace.h>

#include <dce/dce_clock.h>

#include <cctype>
#include <cstring>

namespace skyhold {

bool flag_on(const char *value) { return value && std::strncmp(value, "true", std::strlen(value)) == 0; }

namespace {

// '-' and '_' are one: a client's "Kestra-User-Name" becomes HTTP_KESTRA_USER_NAME too
bool same_header_name(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*a)));
        char y = *b == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*b)));
        if (x != y)
            return false;
    }
    return *a == *b;
}

} // namespace

void remove_header(pblock *headers, const char *name)
{
    if (!headers)
        return;
    for (int i = 0; pb_param *p = pblock_nth(headers, i);) {
        if (same_header_name(p->name, name)) {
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

void trace(const char *type, const char *function, const char *module, unsigned line, const char *text)
{
    if (!RAS_trace_file.load())
        return;
    RAS_data_item item{reinterpret_cast<std::uintptr_t>(text), 0, RAS_STRING};
    RAS_data data{text ? 1u : 0u, &item};
    RAS_trace(type, text ? &data : nullptr, 0, 5, "skw.spi", function, module, line);
}

void trace_number(const char *type, const char *function, const char *module, unsigned line, const char *text,
                  long number)
{
    if (!RAS_trace_file.load())
        return;
    RAS_data_item items[2] = {{reinterpret_cast<std::uintptr_t>(text), 0, RAS_STRING},
                              {static_cast<std::uintptr_t>(number), 0, RAS_SIGNED}};
    RAS_data data{2, items};
    RAS_trace(type, &data, 0, 5, "skw.spi", function, module, line);
}

long now_seconds() { return static_cast<long>(dce_clock_time()); }

} // namespace skyhold
