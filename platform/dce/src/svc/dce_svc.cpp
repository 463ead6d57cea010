// Serviceability: component registration, routing by severity, debug levels and printing.
#include <dce/dce_svc.h>
#include <dce/utc.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "../msg/msg_lookup.h"
#include "svc_binlog.h"

// Formats serviceability messages and sends each one to the destination set for its severity.
// Registration builds a handle with a debug level per sub-component, and both print calls pass
// through vprint, which filters debug messages, looks up the text, picks the route, writes, and
// then carries out any abort or exit the attributes ask for. Routes and the program name are
// process-wide and guarded by one lock; the levels are read without it, which holds only while
// they stay unchanged after registration. The component's table is referenced, not copied, so it
// must outlive the handle.
struct dce_svc_handle_s {
    std::string component;
    const dce_svc_subcomp_t *table;
    unsigned32 count;
    // the debug level per sub-component: the table's, or what SVC_<COMP>_DBG asks for
    std::unique_ptr<unsigned32[]> levels; // set at registration only
};

namespace {

struct State {
    std::mutex lock;
    std::string progname;
    std::string route[7]; // per severity index; empty: environment, then stderr
};

State &state()
{
    // Never deleted, so a message printed while static objects are being destroyed still finds a
    // live lock and routes.
    static State *s = new State;
    return *s;
}

// The order must match sev_index and State::route. The closing null ends the loops that search by
// name.
const char *const kSevNames[7] = {"FATAL", "ERROR", "WARNING", "NOTICE", "NOTICE_VERBOSE", "DEBUG", nullptr};

// Maps the severity bits to an index into kSevNames: 0x30 gives 3 - 1 = 2, WARNING. Verbose
// notices share one value with debug messages, and a nonzero debug level in the low four bits
// makes the difference. Anything unrecognised is treated as NOTICE.
int sev_index(unsigned32 attributes)
{
    unsigned32 sev = attributes & 0xf0;
    if (sev == svc_c_sev_notice_verbose)
        return (attributes & 0x0f) ? 5 : 4;
    if (sev >= svc_c_sev_fatal && sev <= svc_c_sev_notice)
        return static_cast<int>(sev / 0x10) - 1;
    return 3;
}

bool valid_route(const std::string &r)
{
    // The size checks reject a bare "FILE:" or "BINFILE:" with no path after it.
    return r == "STDERR:-" || r == "STDOUT:-" || r == "DISCARD:-" || (r.rfind("FILE:", 0) == 0 && r.size() > 5) ||
           (r.rfind("BINFILE:", 0) == 0 && r.size() > 8);
}

// A route set by dce_svc_routing wins over SVC_<severity> in the environment, and a malformed
// variable is ignored. The string is returned by value, so it stays valid if another thread
// changes the route.
std::string route_for(int sev)
{
    State &s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.route[sev].empty())
            return s.route[sev];
    }
    std::string var = std::string("SVC_") + kSevNames[sev];
    const char *env = std::getenv(var.c_str());
    if (env && valid_route(env))
        return env;
    return "STDERR:-";
}

void emit(const std::string &route, const std::string &line)
{
    if (route == "DISCARD:-")
        return;
    if (route.rfind("FILE:", 0) == 0) {
        // The file is opened anew for each line, so one that was moved or removed is created again
        // at the next message. O_NOFOLLOW makes a symbolic link as the last component fail, and a
        // failed open falls through to stderr.
        int fd = open(route.c_str() + 5, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            // one write per line: lines of several processes never mix
            ssize_t w = write(fd, line.data(), line.size());
            (void)w;
            close(fd);
            return;
        }
    }
    FILE *f = route == "STDOUT:-" ? stdout : stderr;
    // Keeps lines from several threads whole. The mutex is not recursive, so emit must not be
    // called with the state lock held; vprint copies the program name in a short scope for this
    // reason.
    std::lock_guard<std::mutex> g(state().lock);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
}

// Runs after the message is out, since it may not return. Abort wins over a bad exit, and a bad
// exit over a good one.
void finish(unsigned32 attributes)
{
    if (attributes & svc_c_action_abort)
        std::abort();
    if (attributes & svc_c_action_exit_bad)
        std::exit(1);
    if (attributes & svc_c_action_exit_ok)
        std::exit(0);
}

void vprint(dce_svc_handle_t h, const char *file, int line, const char *argtypes, unsigned32 subcomp,
            unsigned32 attributes, unsigned32 msgid, va_list ap)
{
    int sev = sev_index(attributes);
    const char *subname = "-";
    if (h && subcomp < h->count) {
        subname = h->table[subcomp].sc_name;
        // With the level at 3, messages of debug level 1 to 3 pass and 4 is dropped. The return
        // comes before finish, so a dropped message's action bits have no effect.
        if (sev == 5 && (attributes & 0x0f) > h->levels[subcomp])
            return; // debug level above what the sub-component asks for
    } else if (sev == 5) {
        return;
    }
    auto fmt = dce_msg::lookup(msgid);
    std::string route = route_for(sev);
    if (route.rfind("BINFILE:", 0) == 0) {
        // the message goes to the bin log as an event: its format and typed arguments
        char missing[64];
        std::snprintf(missing, sizeof missing, "message 0x%08lx not found", static_cast<unsigned long>(msgid));
        std::string prog;
        {
            std::lock_guard<std::mutex> g(state().lock);
            prog = state().progname;
        }
        // Holds bare pointers into fmt, missing and prog, which must therefore live until append
        // returns. Without a format the argument types are left empty, so no arguments are read.
        dce_svc_binlog::Message m{h ? h->component.c_str() : "",
                                  h && subcomp < h->count ? subname : "",
                                  subcomp,
                                  attributes,
                                  sev + 1,
                                  msgid,
                                  fmt ? fmt->c_str() : missing,
                                  file,
                                  line,
                                  fmt ? argtypes : "",
                                  prog.c_str()};
        va_list ap2;
        // append consumes the list it is given; the copy leaves ap untouched for the text path if
        // the log cannot be written.
        va_copy(ap2, ap);
        bool written = dce_svc_binlog::append(route.substr(8), m, ap2);
        va_end(ap2);
        if (written) {
            finish(attributes);
            return;
        }
        route = "STDERR:-"; // a log that cannot be written loses no message
    }
    std::string text;
    if (fmt) {
        va_list ap2;
        // The first pass only measures and the second writes, and each needs a list of its own.
        // One byte extra is reserved for the terminator and then trimmed off. If formatting fails,
        // the text stays empty and only a newline follows the header.
        va_copy(ap2, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = std::vsnprintf(nullptr, 0, fmt->c_str(), ap2);
        va_end(ap2);
        if (n > 0) {
            text.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(text.data(), text.size(), fmt->c_str(), ap);
            text.resize(static_cast<size_t>(n));
        }
#pragma GCC diagnostic pop
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "message 0x%08lx not found", static_cast<unsigned long>(msgid));
        text = buf;
    }
    if (text.empty() || text.back() != '\n')
        text += '\n';
    std::string out;
    if (!(attributes & svc_c_action_brief)) {
        char when[64];
        if (utc_asclocaltime(when, sizeof when, nullptr) != 0)
            when[0] = 0;
        std::string prog;
        {
            std::lock_guard<std::mutex> g(state().lock);
            prog = state().progname;
        }
        const char *base = file ? std::strrchr(file, '/') : nullptr;
        char head[512];
        // The header is cut off at 511 characters; the message text is appended separately and is
        // never shortened.
        std::snprintf(head, sizeof head, "%s %s(%ld) %s %s %s %s %d ", when, prog.empty() ? "-" : prog.c_str(),
                      static_cast<long>(getpid()), kSevNames[sev], h ? h->component.c_str() : "-",
                      subname ? subname : "-", base ? base + 1 : (file ? file : "-"), line);
        out = head;
    }
    out += text;
    emit(route, out);
    finish(attributes);
}

// "<comp>:<sub>.<level>[,<sub>.<level>...]", <sub> a sub-component's name or "*": the levels
// asked of h's component; a part that does not parse, or names another component or an
// unknown sub-component, changes nothing
void apply_debug_levels(dce_svc_handle_t h, const std::string &spec)
{
    size_t colon = spec.find(':');
    // The whole component name must match, so levels for "sec" do not touch "secd".
    if (colon == std::string::npos || spec.compare(0, colon, h->component) != 0)
        return;
    size_t at = colon + 1;
    while (at < spec.size()) {
        size_t comma = spec.find(',', at);
        std::string item = spec.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? spec.size() : comma + 1;
        // Searching from the right allows dots in a sub-component's name. Exactly one digit must
        // follow: "server.4" is taken, "server.12" is skipped and the parts after it are still
        // read.
        size_t dot = item.rfind('.');
        if (dot == std::string::npos || dot + 2 != item.size() || item[dot + 1] < '0' || item[dot + 1] > '9')
            continue;
        std::string sub = item.substr(0, dot);
        unsigned32 level = static_cast<unsigned32>(item[dot + 1] - '0');
        // Parts apply from left to right, so "*.1,server.4" sets all to 1 and then raises server
        // to 4; in the other order server would end at 1.
        for (unsigned32 i = 0; i < h->count; ++i)
            if (sub == "*" || sub == h->table[i].sc_name)
                h->levels[i] = level;
    }
}

std::string debug_variable(const std::string &component)
{
    std::string var = "SVC_";
    for (char c : component)
        var += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return var + "_DBG";
}

} // namespace

extern "C" {

dce_svc_handle_t dce_svc_register(const dce_svc_subcomp_t *table, const char *component, unsigned32 *status)
{
    // The table ends at the first entry with a null name. A null or empty table leaves n at 0 and
    // is refused.
    unsigned32 n = 0;
    while (table && table[n].sc_name)
        ++n;
    if (n == 0 || !component) {
        if (status)
            *status = svc_s_bad_table;
        return nullptr;
    }
    auto *h = new dce_svc_handle_s{component, table, n, std::make_unique<unsigned32[]>(n)};
    for (unsigned32 i = 0; i < n; ++i)
        h->levels[i] = table[i].sc_level;
    // Read after the table's levels are copied, so the environment overrides just the
    // sub-components it names.
    if (const char *spec = std::getenv(debug_variable(h->component).c_str()))
        apply_debug_levels(h, spec);
    if (status)
        *status = svc_s_ok;
    return h;
}

void dce_svc_unregister(dce_svc_handle_t handle, unsigned32 *status)
{
    delete handle;
    if (status)
        *status = svc_s_ok;
}

void dce_svc_set_progname(const char *progname, unsigned32 *status)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().progname = progname ? progname : "";
    if (status)
        *status = svc_s_ok;
}

void dce_svc_routing(const char *where, unsigned32 *status)
{
    std::string w = where ? where : "";
    // Only the first colon splits, because the route has one of its own: "ERROR:FILE:/tmp/log"
    // gives "ERROR" and "FILE:/tmp/log".
    size_t colon = w.find(':');
    std::string sev = colon == std::string::npos ? "" : w.substr(0, colon);
    std::string route = colon == std::string::npos ? "" : w.substr(colon + 1);
    // -2 means no severity matched, -1 means all of them, and 0 or more is an index. Validation
    // finishes before the lock is taken, so a bad request changes no route.
    int which = -2;
    if (sev == "*")
        which = -1;
    for (int i = 0; kSevNames[i]; ++i)
        if (sev == kSevNames[i])
            which = i;
    if (which == -2 || !valid_route(route)) {
        if (status)
            *status = svc_s_bad_routing;
        return;
    }
    std::lock_guard<std::mutex> g(state().lock);
    for (int i = 0; kSevNames[i]; ++i)
        if (which == -1 || which == i)
            state().route[i] = route;
    if (status)
        *status = svc_s_ok;
}

void dce_svc_printf(dce_svc_handle_t handle, const char *file, int line, const char *argtypes, unsigned32 subcomp,
                    unsigned32 attributes, unsigned32 msgid, ...)
{
    va_list ap;
    va_start(ap, msgid);
    vprint(handle, file, line, argtypes, subcomp, attributes, msgid, ap);
    va_end(ap);
}

void dce_svc_printf_withfile(dce_svc_handle_t handle, const char *file, int line, const char *argtypes,
                             unsigned32 subcomp, unsigned32 attributes, unsigned32 msgid, ...)
{
    va_list ap;
    va_start(ap, msgid);
    vprint(handle, file, line, argtypes, subcomp, attributes, msgid, ap);
    va_end(ap);
}

} // extern "C"
