// Processes that carry a DCE daemon's name but do not run from the installation.
#include "cellconf/cfg_popen.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/dcepath.h"
#include "cellconf/messages.h"
#include "cellconf/startup.h"
#include "cellconf/system_commands.h"
#include "text/format_text.h"
#include "processes/process_listing.h"

#include <cstring>
#include <string>

namespace {

// Reports processes whose last path component is in a name table but whose command is not directly
// under the installation's bin directory. CheckExtraDaemons picks the table by mask, and
// CheckExtraDaemonsWorker scans the full listing, printing the heading before the first match and
// then a line for each match.
bool InTable(const char *const *table, const char *name)
{
    for (; table && *table; ++table)
        if (std::strcmp(*table, name) == 0)
            return true;
    return false;
}

// "\n<first>  <second>" of two formatted messages
std::string TwoMessages(char *first, char *second)
{
    // Both messages are copied into the text before they are freed, so the caller gives them up; a
    // null one shows as empty.
    std::string text = FormatText("\n%s  %s", first ? first : "", second ? second : "");
    cfg_free_msg(first);
    cfg_free_msg(second);
    return text;
}

} // namespace

void DisplayExtraDaemonsMsg(const char *label)
{
    std::string dcebin = FormatText("%s/bin", GetDCEPath());
    const char *program = sp.program_name ? sp.program_name : "";
    PrintAndLog(
        TwoMessages(cfg_sprintf(296, program, label, label, dcebin.c_str(), EndMsg), cfg_sprintf(297, EndMsg)).c_str(),
        MSG_SCREEN);
    PrintAndLog(TwoMessages(cfg_sprintf(1425, label, EndMsg), cfg_sprintf(1426, label, dcebin.c_str(), EndMsg)).c_str(),
                MSG_LOG);
}

// Returns nonzero only when the listing could not be obtained; finding extra daemons is still 0.
extern "C" int CheckExtraDaemonsWorker(const char *const *table, const char *label)
{
    if (unsigned rc = CheckForSystemFunctions())
        return static_cast<int>(rc);
    cfgPopen runner;
    FILE *out = nullptr;
    if (unsigned rc = RunPsCommand(process_listing::ListingCommand(nullptr).c_str(), &out, &runner))
        return static_cast<int>(rc);
    const std::string bin = FormatText("%s/bin/", GetDCEPath());
    bool shown = false;
    process_listing::Entry entry;
    while (process_listing::NextEntry(out, &entry)) {
        const char *last = stripCommand(entry.command.c_str());
        // Rebuilding the path from the last component accepts only files directly in bin: with bin
        // "/d/bin/", "/d/bin/dced" is skipped, while "/d/bin/old/dced" and a bare "dced" go on to
        // the table.
        if (entry.command == bin + last)
            continue; // runs from the installation: a confirmed daemon
        if (!InTable(table, last))
            continue;
        if (!shown) {
            DisplayExtraDaemonsMsg(label);
            shown = true;
        }
        std::string line = FormatText("%s\t%s", entry.pid.c_str(), entry.command.c_str());
        PutMsg(79, line.c_str(), EndMsg);
    }
    return 0;
}

// Purely a report: the worker's result is dropped and the return is 0 in every case.
unsigned CheckExtraDaemons(unsigned mask)
{
    if (mask & DAEMONS_DCE)
        CheckExtraDaemonsWorker(DceExes, "DCE");
    return 0;
}
