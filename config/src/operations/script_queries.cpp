// The queries, prompts, data-file commands and argument messages of the scripts.
#include "cellconf/config_base.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/dcepath.h"
#include "cellconf/host_info.h"
#include "cellconf/messages.h"
#include "cellconf/records.h"
#include "cellconf/script_commands.h"
#include "text/format_text.h"

#include <dce/dce_prompt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Answers the scripts' questions about hosts, processes and replica state, prompts the operator,
// edits daemon arguments and component states, and prints argument errors. Host lookups work on a
// temporary cell record that CellRecord frees on every return path. The host, process and prompt
// functions clear their outputs before any work that can fail, so a caller does not see stale text
// after an error. Return codes mostly use 0 for success, but cfg_isLocalRepInPropMode returns 1
// for yes.
constexpr size_t kNameSize = 256;
constexpr size_t kAddressSize = 16;
constexpr uint16_t kTemporaryProtocols = 23;

// Memory from AllocCellStruct goes back through FreeCellStruct instead of delete. unique_ptr does
// not call this for a null pointer.
struct CellDeleter {
    void operator()(dce_cell_data *cell) const { FreeCellStruct(cell); }
};
using CellRecord = std::unique_ptr<dce_cell_data, CellDeleter>;

// A cell record whose first host speaks every protocol, for one lookup.
CellRecord TemporaryCell()
{
    // Either the record or its hosts can be null, so callers test both before a lookup.
    CellRecord cell(AllocCellStruct());
    if (cell && cell->hosts)
        cell->hosts->protocols = kTemporaryProtocols;
    return cell;
}

// Cuts text that is too long and still terminates it. The "%s" keeps percent signs in the text
// from being read as a format.
void Copy(char *out, size_t size, const char *text) { std::snprintf(out, size, "%s", text); }

} // namespace

extern "C" int cfg_host(const char *in, char *out)
{
    if (out)
        out[0] = '\0';
    // 255 characters is the longest name that fits with its terminator. The caller's out buffer
    // needs 256 bytes, the limit used for the copy at the end.
    if (!in || !*in || !out || std::strlen(in) >= kNameSize)
        return 1;
    CellRecord cell = TemporaryCell();
    if (!cell || !cell->hosts)
        return 1;
    char name[kNameSize] = "";
    char address[kAddressSize] = "";
    bool dotted = IsIpAddrForm(in);
    if (dotted)
        Copy(address, sizeof address, in);
    else
        Copy(name, sizeof name, in);
    if (int rc = gethostinfo(cell->hosts, name, address))
        return rc;
    Copy(out, kNameSize, dotted ? name : address);
    return 0;
}

extern "C" int cfg_defhostname(char *out)
{
    if (!out)
        return 1;
    out[0] = '\0';
    CellRecord cell = TemporaryCell();
    if (!cell || !cell->hosts)
        return 1;
    char name[kNameSize] = "";
    char address[kAddressSize] = "";
    if (unsigned rc = get_ip_info(cell->hosts, name, address))
        return static_cast<int>(rc);
    Copy(out, kNameSize, name);
    // A lookup can succeed and still leave the name empty; that is reported as failure.
    return out[0] ? 0 : 1;
}

extern "C" int cfg_pids(const char *name, int flag, char **pids, char *count)
{
    if (count)
        std::strcpy(count, "0");
    if (pids)
        *pids = nullptr;
    int *found = nullptr;
    int n = 0;
    if (unsigned rc = PidsAndCount(name, flag, &found, &n))
        return static_cast<int>(rc);
    // Takes ownership at once, so every later return releases the array with delete[].
    std::unique_ptr<int[]> list(found);
    // No matching process is a success: *pids stays null and count stays "0".
    if (n <= 0)
        return 0;
    std::string text;
    // Each number is followed by a blank, the last one too: 12 and 345 give "12 345 ".
    for (int i = 0; i < n; ++i)
        text += std::to_string(list[i]) + " ";
    // The caller's count buffer needs 12 bytes: a 32-bit int takes up to 11 characters with its
    // sign, plus the terminator.
    if (count)
        std::snprintf(count, 12, "%d", n);
    if (pids) {
        *pids = static_cast<char *>(std::malloc(text.size() + 1));
        if (*pids)
            std::memcpy(*pids, text.c_str(), text.size() + 1);
    }
    return 0;
}

extern "C" int cfg_isLocalRepInPropMode(void)
{
    std::string path = FormatText("%s/var/security/rgy_data/rgy_state", GetDCEPath());
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    uint32_t words[2] = {0, 0};
    size_t got = std::fread(words, sizeof words[0], 2, f);
    std::fclose(f);
    // Only the second 32-bit word decides, read in the host's byte order. A file that is missing
    // or shorter than 8 bytes gives 0.
    return got == 2 && words[1] == 2 ? 1 : 0;
}

extern "C" int cfg_prompt(int msg, const char *arg, int echo, char *reply, int size)
{
    if (!reply || size <= 0)
        return 1;
    reply[0] = '\0';
    // With echo the reply is a yes-or-no answer, and 0 is returned only when dce_rpmatch gives 1.
    // Without echo the typed text itself is the result and is not judged here.
    if (echo) {
        PutMsg(msg, arg ? arg : "", EndMsg);
        // A prompt without a newline could otherwise sit in the stdio buffer while fgets waits.
        std::fflush(stdout);
        if (!std::fgets(reply, size, stdin)) {
            reply[0] = '\0';
            return 1;
        }
        size_t len = std::strlen(reply);
        // With size 8, "yes" arrives with its newline, which is cut off. "yesterday" is stored as
        // "yesterd", and the loop below consumes "ay" and the newline.
        if (len > 0 && reply[len - 1] == '\n') {
            reply[len - 1] = '\0';
        } else {
            // the rest of a long line must not become the answer to the next question
            for (int c; (c = std::getchar()) != EOF && c != '\n';) {
            }
        }
        return dce_rpmatch(reply) == 1 ? 0 : 1;
    }
    char *text = cfg_sprintf(msg, arg ? arg : "", EndMsg);
    if (!text)
        return 1;
    // the prompt stays on the line the reply is typed on
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == '\n')
        text[--len] = '\0';
    std::fflush(stdout);
    int status = _dce_TsOdHqnVWp(text, 0, reply, size);
    cfg_free_msg(text);
    return status;
}

extern "C" int cfg_add_daemon_args(const char *daemon, const char *args, int flags)
{
    ConfigArg file(flags);
    return file.SetItem(daemon, args);
}

extern "C" int cfg_delete_daemon_args(const char *daemon, int flags)
{
    ConfigArg file(flags);
    return file.DeleteItem(daemon);
}

extern "C" int cfg_get_daemon_args(const char *daemon, char **args, int flags)
{
    ConfigArg file(flags);
    return file.GetItem(daemon, args);
}

extern "C" int cfg_set_comp_in_cfg_dat(const char *component, int state, int flags)
{
    ConfigDat file(flags);
    return file.SetItem(component, state);
}

extern "C" int cfg_get_comp_from_cfg_dat(const char *component, int *state, int flags)
{
    ConfigDat file(flags);
    // Opening is a step of its own so that a failure comes back as the return code. The
    // component's value travels only through *state.
    if (int rc = file.openFile())
        return rc;
    int value = file.GetItem(component);
    if (state)
        *state = value;
    return 0;
}

extern "C" int cfgmsg_parm_count_wrong(const char *func, int expected, int found)
{
    PutMsg(1597, func, expected, found, EndMsg);
    return 0;
}

extern "C" int cfgmsg_parm_count_too_high(const char *func, int max, int found)
{
    PutMsg(1598, func, max, found, EndMsg);
    return 0;
}

extern "C" int cfgmsg_parm_count_too_low(const char *func, int min, int found)
{
    PutMsg(1599, func, min, found, EndMsg);
    return 0;
}

extern "C" int cfgmsg_expected_hex(const char *func, const char *text)
{
    PutMsg(1596, func, text, EndMsg);
    return 0;
}

extern "C" int cfgmsg_expected_numeric(const char *func, const char *text)
{
    PutMsg(1602, func, text, EndMsg);
    return 0;
}

extern "C" int cfgmsg_expected_octal(const char *func, const char *text)
{
    PutMsg(1604, func, text, EndMsg);
    return 0;
}

extern "C" int cfgmsg_invalid_operator(const char *func, const char *op)
{
    // The operator goes before the function name here, the reverse of the other argument messages;
    // swapping the two would exchange them in the printed text.
    PutMsg(1606, op, func, EndMsg);
    return 0;
}

extern "C" int cfgmsg_parm_not_provided(const char *func, const char *keywords)
{
    PutMsg(1607, func, keywords, EndMsg);
    return 0;
}

extern "C" int MigrateDfs(void) { return 0; }
extern "C" int ScrapeDfs(void) { return 0; }
