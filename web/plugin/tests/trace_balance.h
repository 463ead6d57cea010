// The entry and exit records of a plug-in trace, function by function: how often each
// function was entered and left, under which component and source module, every record
// that leaves a function other than the innermost one open (requests are made one after
// the other, so records nest), and every other record of a function written outside it.
#ifndef WEB_PLUGIN_TESTS_TRACE_BALANCE_H
#define WEB_PLUGIN_TESTS_TRACE_BALANCE_H

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tracebalance {

// One record's fields; origin is "component module", data the rest of the line.
struct Record {
    std::string type, function, origin, data;
};

inline Record record_of(const std::string &line)
{
    std::istringstream fields(line);
    std::string number, time, object, thread, component, where;
    Record r;
    fields >> number >> time >> object >> thread >> r.type >> component >> r.function >> where;
    r.origin = component + " " + where.substr(0, where.find(':'));
    std::getline(fields, r.data);
    return r;
}

struct Balance {
    std::map<std::string, int> entries, exits;
    std::map<std::string, std::set<std::string>> origins; // of the entries and exits
    std::vector<std::string> misplaced;                   // exits that do not close the innermost entry
    std::vector<std::string> open;                        // entries never left, innermost last
    std::vector<std::string> stray;                       // records of an entered function written outside it
};

inline Balance balance_of(const std::string &trace)
{
    Balance b;
    std::vector<std::pair<std::string, std::string>> others; // function, line
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        Record r = record_of(line);
        if (r.type == "entry") {
            ++b.entries[r.function];
            b.origins[r.function].insert(r.origin);
            b.open.push_back(r.function);
        } else if (r.type == "exit") {
            ++b.exits[r.function];
            b.origins[r.function].insert(r.origin);
            if (b.open.empty() || b.open.back() != r.function)
                b.misplaced.push_back(line);
            else
                b.open.pop_back();
        } else if (b.open.empty() || b.open.back() != r.function) {
            others.emplace_back(r.function, line);
        }
    }
    // a record under another name (the request dump's labels) is nobody's
    for (auto &[function, line] : others)
        if (b.entries.count(function))
            b.stray.push_back(line);
    return b;
}

// Whether the trace holds a record of type, function and origin whose data holds text.
inline bool has_record(const std::string &trace, const std::string &type, const std::string &function,
                       const std::string &origin, const std::string &text)
{
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        Record r = record_of(line);
        if (r.type == type && r.function == function && r.origin == origin && r.data.find(text) != std::string::npos)
            return true;
    }
    return false;
}

struct Traced {
    const char *function;
    const char *origin; // "component module"
};

// Every function of the plug-in that traces its entry and exit.
inline const std::vector<Traced> &plugin_functions()
{
    static const std::vector<Traced> all{
        {"auth_init", "skw.spi Init"},
        {"start_sessmgr", "skw.spi Init"},
        {"waitForSessMgrInit", "skw.spi Init"},
        {"get_handle", "skw.spi pcheckAuth"},
        {"get_bh", "skw.spi pcheckAuth"},
        {"common_getsem", "skw.spi pcheckAuth"},
        {"common_relsem", "skw.spi pcheckAuth"},
        {"skyhold_getsem", "skw.spi pcheckAuth"},
        {"skyhold_relsem", "skw.spi pcheckAuth"},
        {"dce_authentication", "skw.spi auth"},
        {"dce_restrict", "skw.spi pcheck"},
        {"do_dce_restrict", "skw.spi pcheck"},
        {"dce_relogon", "skw.spi pcheck"},
        {"CheckUnauthAccess", "skw.spi pcheck"},
        {"dce_r_auth", "skw.spi pcheckAuth"},
        {"getsmRoutine", "skw.spi pcheckAuth"},
        {"valid_failureId", "skw.spi pcheckAuth"},
        {"getsmErrTxt", "skw.spi pcheckAuth"},
        {"skyhold_send_cgi", "skw.spi service"},
        {"dce_log", "skw.spi dce_log"},
        {"skyhold_log_all_pbs", "skw.slog dce_log"},
        {"skyhold_uri_clean", "skw.spi fixuriclean"},
    };
    return all;
}

} // namespace tracebalance

#endif
