// nsscelld's command line: "hst:g:i:p:f:T:r:", each value checked against its bound.
#include "nsscelld.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace nsscell {

// Turns the argument vector into a settings structure in one getopt pass. Each value goes through
// interpret_int or interpret_unsigned, then through BOUND, which prints the message of a broken
// limit and yields false. The pass goes on after an error, so one run can report several bad
// values. Values are stored before their bound is checked, so a structure from a failed parse must
// not be used. The parser writes only to the structure it is given, which need not be g_settings.
settings g_settings;

namespace {

// base-prefixed integers; an empty text fails silently, a text that reads as 0 with
// characters left over fails with a message, anything else succeeds (trailing
// characters ignored), as the older daemon took its numbers
bool interpret_int(const char *text, long *out)
{
    // *out keeps its former value on this and the other failing paths.
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "0x20" is 32 and "010" is 8. "12abc" gives 12, while "08"
    // reads as octal 0 with the 8 left over and is refused below.
    long v = std::strtol(text, &end, 0);
    if (errno == ERANGE || (v == 0 && *end != '\0')) {
        NSS_SAY(SC_GENERAL, 0x8010, "Can't interpret '%s' as an integer.", text);
        return false;
    }
    *out = v;
    return true;
}

bool interpret_unsigned(const char *text, unsigned long *out)
{
    if (!text || !*text)
        return false;
    // strtoul does not fail on a minus sign but wraps: "-1" would become ULONG_MAX and pass a
    // lower bound such as poll_ms >= 50.
    if (text[0] == '-') {
        NSS_SAY(SC_GENERAL, 0x8010, "Can't interpret '%s' as an integer.", text);
        return false;
    }
    char *end = nullptr;
    // strtoul sets errno only on failure, so an old ERANGE would otherwise be taken for an
    // overflow of this value.
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno == ERANGE || (v == 0 && *end != '\0')) {
        NSS_SAY(SC_GENERAL, 0x8010, "Can't interpret '%s' as an integer.", text);
        return false;
    }
    *out = v;
    return true;
}

} // namespace

// ok, or false after the bound's message
#define BOUND(ok, message) ((ok) || (NSS_SAY(SC_GENERAL, 0x8010, message), false))

void print_usage(FILE *to, const char *prog)
{
    std::fprintf(to,
                 "Usage: %s [-h] [-t <nthreads>] [-p <port-range>]\n"
                 "    [-g <garbage-collect frequency>] [-i <idle-time>] [-f <poll-frequency>]\n"
                 "    [-T <comm-timeout>] [-r <reserved-group>]\n"
                 "    <nthreads> is the number of worker threads (default 20).\n"
                 "    <port-range> controls port usage (default 256-343).\n"
                 "    <garbage-collect frequency> is in seconds (default 15).\n"
                 "    <idle-time> is in seconds (default 60).\n"
                 "    <poll-frequency> is in milliseconds (default 250).\n"
                 "    <reserved-group> is the number of reserved group slots (default 0).\n"
                 "    <comm-timeout> is the socket timeout value in seconds (default 30).\n"
                 "Each option may be specified only once.\n"
                 "%s must be run by root.\n",
                 prog, prog);
}

bool parse_options(int argc, char **argv, settings *s, bool *help)
{
    bool ok = true;
    std::string seen;
    *help = false;
    // getopt keeps its position in this global; setting it makes the scan start at argv[1]
    // whatever ran before.
    optind = 1;
    // With opterr set, getopt itself prints the message for an unknown option or a missing
    // argument, so the default case below only has to clear ok.
    opterr = 1;
    int c;
    while ((c = getopt(argc, argv, "hst:g:i:p:f:T:r:")) != -1) {
        // Only options with a value are tracked; -h and -s just set a flag, and '?' is getopt's
        // error result. A second -t fails the parse and leaves the first value in place.
        if (c != 's' && c != 'h' && c != '?') {
            if (seen.find(static_cast<char>(c)) != std::string::npos) {
                ok = false;
                continue;
            }
            seen += static_cast<char>(c);
        }
        switch (c) {
        case 'h':
            *help = true;
            break;
        case 's':
            s->slim_client = true;
            break;
        case 't':
            // ok stands last in the chain so that this value is still read and checked after an
            // earlier error, while that error is kept.
            ok = interpret_int(optarg, &s->threads) &&
                 BOUND(s->threads >= 1, "You must specify a positive number of threads.") && ok;
            break;
        case 'g':
            ok = interpret_int(optarg, &s->gc_frequency) &&
                 BOUND(s->gc_frequency >= 5, "You must set garbage-collect interval >= 5.") && ok;
            break;
        case 'i':
            ok = interpret_int(optarg, &s->idle_time) && BOUND(s->idle_time >= 5, "You must set idle-time >= 5.") && ok;
            break;
        case 'f':
            ok = interpret_unsigned(optarg, &s->poll_ms) &&
                 BOUND(s->poll_ms >= 50, "You must set poll-interval >= 50.") && ok;
            break;
        case 'T':
            // the port file holds it in 16 bits
            ok = interpret_int(optarg, &s->comm_timeout) &&
                 BOUND(s->comm_timeout >= 5 && s->comm_timeout <= 65535, "You must specify a comm-timeout >= 5.") && ok;
            break;
        case 'r':
            ok = interpret_unsigned(optarg, &s->reserved_groups) &&
                 BOUND(s->reserved_groups <= 31, "You must specify a reserved-group between 0 and NGROUPS_UMAX.") && ok;
            break;
        case 'p': {
            std::string v = optarg;
            // The search starts at index 1, so a leading minus stays with the number: "-5-10"
            // splits into "-5" and "10" and fails the port bound. "256-343" splits at index 3, and
            // "300" has no dash and serves as both ends.
            size_t dash = v.find('-', 1);
            std::string lo = v.substr(0, dash), hi = dash == std::string::npos ? lo : v.substr(dash + 1);
            long a = 0, b = 0;
            // Both ends are read into locals first, so an unreadable one, such as the empty upper
            // end of "256-", leaves the stored range alone.
            if (!interpret_int(lo.c_str(), &a) || !interpret_int(hi.c_str(), &b)) {
                ok = false;
                break;
            }
            s->port_min = a;
            s->port_max = b;
            // port 0 would ask the kernel for any port: a port file would then name a port
            // nobody chose
            ok = BOUND(a >= 1 && b >= 1 && a < 1024 && b < 1024, "You must specify privileged ports (<1024).") &&
                 BOUND(a <= b, "You must specify a non empty port range (min <= max).") && ok;
            break;
        }
        default:
            ok = false;
        }
    }
    // Arguments that are not options are refused, as none are taken.
    if (optind < argc)
        ok = false;
    return ok;
}

} // namespace nsscell
