// The component status table: the host's component states, the daemons' listening
// probes, one row per configured component, the DFS part from its hook, and the
// processes that carry DCE daemon names from outside the installation.
#include "cellconf/component_display.h"

#include "cellconf/comp_state.h"
#include "cellconf/config_data.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/dcepath.h"
#include "cellconf/dfs_hooks.h"
#include "cellconf/listening.h"
#include "cellconf/messages.h"
#include "cellconf/strutil.h"
#include "cellconf/system_info.h"

#include <dce/dce_cf.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

extern "C" int dff_display_component_states(const char *hostName, int listOnly, int flag);

namespace {

const int kLabelColumn = 38; // bytes of the label buffer, terminator included
const int kPadTo = 37;       // display columns of the label column
const int kNoStatus = -1;

std::string message_text(int number, const char *argument = nullptr)
{
    char *text = argument ? cfg_sprintf(number, argument, EndMsg) : cfg_sprintf(number, EndMsg);
    std::string out = text ? text : "";
    cfg_free_msg(text);
    return out;
}

// The label cut by display width: whole characters only, below the column's width.
std::string cut_label(const std::string &label, bool has_argument)
{
    wchar_t *wide = GetWcsString(label.c_str());
    std::wstring kept = has_argument ? L"   " : L"";
    int width = static_cast<int>(kept.size());
    for (const wchar_t *p = wide; p && *p; ++p) {
        int w = wcwidth(*p);
        // At most 37 columns are kept: a two-column character that would start after 36 is left
        // out whole, and a character with no printable width ends the label.
        if (w <= 0 || width + w >= kLabelColumn)
            break;
        kept += *p;
        width += w;
    }
    delete[] wide;
    std::string out;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t c : kept) {
        size_t n = std::wcrtomb(buf, c, &state);
        // The byte limit can bite before the width does: with three-byte, two-column characters,
        // 12 make 36 bytes and 24 columns, and a 13th would reach 39 bytes, above 37.
        if (n == static_cast<size_t>(-1) || out.size() + n > static_cast<size_t>(kLabelColumn - 1))
            break;
        out.append(buf, n);
    }
    return out;
}

int display_width(const std::string &text)
{
    wchar_t *wide = GetWcsString(text.c_str());
    int width = 0;
    for (const wchar_t *p = wide; p && *p; ++p) {
        int w = wcwidth(*p);
        width += w > 0 ? w : 1;
    }
    delete[] wide;
    return width;
}

// The running column of a daemon bit, first match wins.
int running_message(unsigned bit, unsigned running, unsigned notListening, unsigned unconfirmed)
{
    if (running & bit)
        return 284;
    if (notListening & bit)
        return 293;
    if (unconfirmed & bit)
        return 290;
    return 285;
}

// The first three hold DAEMON_ bits; the strn ones hold one bit per position in the strength
// server list. All stay 0 in a list-only run, where nothing is probed.
struct Maps {
    unsigned running = 0, notListening = 0, unconfirmed = 0;
    unsigned strnRunning = 0, strnNotListening = 0, strnUnconfirmed = 0;
};

// The member pointer lets the tables be written once and applied to the host's components. Rows
// may share a bit, since one daemon can serve several components.
struct Row {
    int label;
    COMP dce_components::*entry;
    unsigned bit;
};

// The integrated login daemon serves no RPC and no probing mask covers it: its row
// asks the process listing directly.
int dceunixd_message()
{
    std::string program = std::string(GetDCEPath()) + "/bin/dceunixd";
    int state = DAEMON_ABSENT;
    CheckDaemon(program.c_str(), &state);
    return state == DAEMON_RUNNING ? 284 : state == DAEMON_UNCONFIRMED ? 290 : 285;
}

// Prints the rows in a fixed order. Components with no state are dropped by show_component_info,
// which sets *shown for the others; a null strnList skips the password strength servers.
void show_rows(dce_host_data *host, int listOnly, const Maps &m, char **strnList, int *shown)
{
    const dce_components &c = *host->components;
    bool ldap = host->ldap_registry_set != 0;
    // dual needs both LDAP values set and picks labels 167 and 169; the registry flag alone gives
    // 166 and 168, and without it the labels are 43 and 44.
    bool dual = ldap && host->ldap_word != 0;
    auto status = [&](unsigned bit) {
        return listOnly ? kNoStatus : running_message(bit, m.running, m.notListening, m.unconfirmed);
    };
    auto show = [&](int label, const COMP &e, int message) {
        show_component_info(label, shown, e.state, message, nullptr, 0, nullptr);
    };

    show(dual ? 167 : ldap ? 166 : 43, c.sec_svr, status(DAEMON_SECD));
    const Row before[] = {
        {38, &dce_components::sec_cl, DAEMON_DCED},
        {37, &dce_components::rpc, DAEMON_RPC},
        {36, &dce_components::snmp, DAEMON_CELLMIBD},
    };
    for (const Row &r : before)
        show(r.label, c.*r.entry, status(r.bit));
    // Tested here although show_component_info would drop the row, so that a host without the
    // component isn't asked for its process listing.
    if (c.dceunixd.state)
        show(53, c.dceunixd, listOnly ? kNoStatus : dceunixd_message());
    const Row middle[] = {
        {155, &dce_components::idms, DAEMON_CERTMAPD},
        {48, &dce_components::cds_svr, DAEMON_CDSD},
        {39, &dce_components::cds_cl, DAEMON_CDSADV},
    };
    for (const Row &r : middle)
        show(r.label, c.*r.entry, status(r.bit));
    show(dual ? 169 : ldap ? 168 : 44, c.sec_rep, status(DAEMON_SECD));
    const Row after_replica[] = {
        {49, &dce_components::cds_second, DAEMON_CDSD},
        {42, &dce_components::dts_global, DAEMON_DTSD},
        {41, &dce_components::dts_local, DAEMON_DTSD},
        {40, &dce_components::dts_client, DAEMON_DTSD},
    };
    for (const Row &r : after_replica)
        show(r.label, c.*r.entry, status(r.bit));

    if (strnList) {
        PrintAndLog(message_text(46).c_str(), MSG_SCREEN | MSG_LOG | MSG_NO_WRAP);
        const STRN_COMP *s = &c.pw_strength_svr;
        // strnList and the component chain are walked in step, so entry i, its state and bit i of
        // the strn maps belong together: the third server uses bit 1 << 2 = 4. The limit of 32
        // keeps the shift within a 32-bit map.
        for (size_t i = 0; strnList[i] && s && i < 32; ++i, s = s->next) {
            unsigned bit = 1u << i;
            int message =
                listOnly ? kNoStatus : running_message(bit, m.strnRunning, m.strnNotListening, m.strnUnconfirmed);
            show_component_info(281, shown, s->state, message, strnList[i], 1, nullptr);
        }
    }

    const Row last[] = {
        {50, &dce_components::gda_svr, DAEMON_GDAD}, {47, &dce_components::sec_audit, DAEMON_AUDITD},
        {51, &dce_components::ems, DAEMON_EMSD},     {52, &dce_components::slim_client, DAEMON_CDSCLERK},
        {126, &dce_components::nsid, DAEMON_NSID},   {163, &dce_components::nsswitch, DAEMON_NSSCELLD},
    };
    for (const Row &r : last)
        show(r.label, c.*r.entry, status(r.bit));
    // PAM is available while dced or the directory clerk runs
    int pam = listOnly ? kNoStatus : (m.running & (DAEMON_DCED | DAEMON_CDSCLERK)) ? 300 : 293;
    show(164, c.pam, pam);
}

} // namespace

// Prints one row: the label padded to 37 columns, the configuration, then the running state if one
// is given. *shown is only set to 1 and not cleared, so a caller can pass the same flag for many
// rows and learn whether something was printed. A state whose low 16 bits are 0 prints nothing and
// leaves the flag alone.
unsigned short show_component_info(int labelMessage, int *shown, int state, int statusMessage,
                                   const char *labelArgument, int indented, const char *suffix)
{
    if ((state & 0xffff) == 0)
        return 0;
    *shown = 1;
    std::string label = message_text(labelMessage, labelArgument);
    std::string tail = suffix ? suffix : "";
    int s = static_cast<int>(tail.size());
    int len = static_cast<int>(label.size());
    std::string column;
    // Sizes are in bytes here. With no suffix a plain label fits up to 37 bytes and an indented
    // one up to 33, since 4 blanks go before it; a longer label is cut and gets no suffix.
    if (!indented && len < kLabelColumn - s)
        column = label + tail;
    else if (indented && len < kLabelColumn - 4 - s)
        column = "    " + label + tail;
    else
        column = cut_label(label, labelArgument != nullptr);
    int width = display_width(column);
    // Padding goes by columns, not bytes, so that the next column lines up: 12 two-column
    // characters fill 24 and get 13 blanks.
    if (width < kPadTo)
        column.append(static_cast<size_t>(kPadTo - width), ' ');
    // Only the exact value COMP_CONFIGURED gives 282; other states that reach this point show as
    // 283.
    column += message_text(state == COMP_CONFIGURED ? 282 : 283);
    if (statusMessage != kNoStatus)
        column += message_text(statusMessage);
    PrintAndLog(column.c_str(), MSG_SCREEN | MSG_LOG | MSG_NO_WRAP);
    return 0;
}

// Fills the host data, then the masks, for display_component_states and get_tarvo_status. Returns
// 1 before touching the mask if the component states can't be read; a failed host name query is
// only reported.
unsigned short get_comp_status(const char *hostName, char letter, int listOnly, unsigned *mask, dce_cell_data *cell,
                               char ***strnList, unsigned *running, unsigned *notListening, unsigned *unconfirmed,
                               unsigned *strnRunning, unsigned *strnNotListening, unsigned *strnUnconfirmed)
{
    dce_host_data *host = cell->hosts;
    if (hostName) {
        std::snprintf(host->dce_hostname, sizeof host->dce_hostname, "%s", hostName);
    } else {
        char *name = nullptr;
        unsigned32 status = 0;
        dce_cf_get_host_name(&name, &status);
        if (status != 0 || !name)
            PutMsg(196, EndMsg);
        else if (std::strlen(name) > 6)
            std::snprintf(host->dce_hostname, sizeof host->dce_hostname, "%s", name + 6);
        cfg_dce_free(name);
    }
    GetInitialInfo(cell, host);
    ReadCfgData(cell, host);
    if (get_comp_state(host) != 0) {
        PutMsg(1, EndMsg);
        return 1;
    }
    // An unknown letter leaves the mask as passed in, and 0 then selects no part.
    if (letter == 'A')
        *mask = DAEMONS_ALL;
    else if (letter == 'D')
        *mask = DAEMONS_DCE;
    else if (letter == 'F')
        *mask = DAEMONS_DFS;
    // A list-only run reads the strength server names without probing, which leaves the maps at
    // the caller's values.
    if (listOnly)
        CreateStrnList(host->components, strnList);
    else
        listening_map(*mask, cell, strnList, running, notListening, unconfirmed, strnRunning, strnNotListening,
                      strnUnconfirmed);
    return 0;
}

extern "C" unsigned short display_component_states(const char *hostName, char letter, int listOnly)
{
    PutMsg(288, EndMsg);
    dce_cell_data *cell = AllocCellStruct();
    if (!cell)
        return 1;
    Maps m;
    // Stays 0 if get_comp_status fails, so neither part below runs and its 1 is what the function
    // returns.
    unsigned mask = 0;
    char **strnList = nullptr;
    unsigned short result =
        get_comp_status(hostName, letter, listOnly, &mask, cell, &strnList, &m.running, &m.notListening, &m.unconfirmed,
                        &m.strnRunning, &m.strnNotListening, &m.strnUnconfirmed);
    PrintAndLog("\n", MSG_SCREEN | MSG_LOG | MSG_NO_WRAP);
    if (cell->hosts->dce_hostname[0])
        PutMsg(289, cell->hosts->dce_hostname, EndMsg);
    else
        PutMsg(292, EndMsg);
    PutMsg(listOnly ? 299 : 286, EndMsg);
    int shown = 0;
    if (mask & DAEMONS_DCE) {
        show_rows(cell->hosts, listOnly, m, strnList, &shown);
        result = 0;
    }
    delete[] strnList;
    if (mask & DAEMONS_DFS) {
        result = static_cast<unsigned short>(dff_display_component_states(hostName, listOnly, 1));
        // The hook doesn't report whether it printed rows, so the DFS configuration is asked when
        // no DCE row set the flag.
        if (!shown)
            shown = IsDfsConfigured();
    }
    if (shown) {
        PrintAndLog("\n", MSG_SCREEN | MSG_LOG | MSG_NO_WRAP);
        PutMsg(291, EndMsg);
    } else if (mask & DAEMONS_DCE) {
        // Only for a run that included DCE; a DFS run with nothing shown ends without either
        // message.
        PutMsg(298, "DCE", EndMsg);
    }
    CheckExtraDaemons(mask);
    FreeCellStruct(cell);
    return result;
}

// Bits are only added to *configured and *partial, so the caller must clear them first. Those two
// use COMP_BIT_ values, while the three daemon maps use the DAEMON_ bits of the probing.
unsigned short get_tarvo_status(unsigned *configured, unsigned *partial, unsigned *running, unsigned *notListening,
                                unsigned *unconfirmed)
{
    PutMsg(288, EndMsg);
    dce_cell_data *cell = AllocCellStruct();
    if (!cell)
        return 1;
    unsigned mask = 0;
    char **strnList = nullptr;
    unsigned sr = 0, snl = 0, su = 0;
    unsigned short rc =
        get_comp_status(nullptr, 'D', 0, &mask, cell, &strnList, running, notListening, unconfirmed, &sr, &snl, &su);
    delete[] strnList;
    if (rc == 0) {
        const dce_components &c = *cell->hosts->components;
        const std::pair<const COMP *, unsigned> entries[] = {
            {&c.rpc, COMP_BIT_RPC},
            {&c.sec_cl, COMP_BIT_SEC_CL},
            {&c.cds_cl, COMP_BIT_CDS_CL},
            {&c.dts_global, COMP_BIT_DTS_GLOBAL},
            {&c.dts_local, COMP_BIT_DTS_LOCAL},
            {&c.dts_client, COMP_BIT_DTS_CLIENT},
        };
        for (const auto &[e, bit] : entries) {
            if (e->state == COMP_CONFIGURED)
                *configured |= bit;
            else if (e->state == COMP_PARTIALLY_CONFIGURED)
                *partial |= bit;
        }
    }
    FreeCellStruct(cell);
    return rc;
}
