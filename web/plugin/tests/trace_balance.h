// The entry and exit records of a plug-in trace, function by function: how often each
// function was entered and left, and every record that leaves a function other than the
// innermost one open (requests are made one after the other, so records nest).
#ifndef WEB_PLUGIN_TESTS_TRACE_BALANCE_H
#define WEB_PLUGIN_TESTS_TRACE_BALANCE_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tracebalance {

struct Balance {
    std::map<std::string, int> entries, exits;
    std::vector<std::string> misplaced; // exits that do not close the innermost entry
    std::vector<std::string> open;      // entries never left, innermost last
};

inline Balance balance_of(const std::string &trace)
{
    Balance b;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, time, object, thread, type, component, function;
        fields >> number >> time >> object >> thread >> type >> component >> function;
        if (type == "entry") {
            ++b.entries[function];
            b.open.push_back(function);
        } else if (type == "exit") {
            ++b.exits[function];
            if (b.open.empty() || b.open.back() != function)
                b.misplaced.push_back(line);
            else
                b.open.pop_back();
        }
    }
    return b;
}

// Every function of the start-up, the binding, the login and the path check.
inline const std::vector<std::string> &plugin_functions()
{
    static const std::vector<std::string> all{
        "auth_init",     "start_sessmgr",   "waitForSessMgrInit", "get_handle",     "get_bh",
        "common_getsem", "common_relsem",   "skyhold_getsem",     "skyhold_relsem", "dce_authentication",
        "dce_restrict",  "do_dce_restrict", "dce_relogon",        "dce_r_auth",     "CheckUnauthAccess",
        "getsmRoutine",  "valid_failureId", "getsmErrTxt"};
    return all;
}

} // namespace tracebalance

#endif
