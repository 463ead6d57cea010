// cellconf.dat and the cell and host records; single-value updates for the scripts.
#include "cellconf/config_base.h"
#include "cellconf/config_data.h"
#include "cellconf/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Moves settings between ConfigData, the in-memory form of the saved record, and the caller's
// cell, host and password-strength server records. Single-value updates read the record, change
// fields and write it back, while WriteCfgData fills a fresh one from the caller's records. Text
// goes through copy_text, which cuts it to the size of the target array and turns null into an
// empty string. Server commands come from the record first and may then be replaced from
// cfgarg.dat or by GetPassStrnInfoFromDCED.
template <size_t N>
void copy_text(char (&to)[N], const char *from)
{
    std::snprintf(to, N, "%s", from ? from : "");
}

// cfgarg.dat value of a server: "\"<command>\": <arguments>"
void split_server_line(const char *value, STRN_COMP *s)
{
    // The caller has checked that value[0] is the opening quote. Without a closing quote the whole
    // rest counts as the command and the arguments stay empty.
    const char *start = value + 1;
    const char *close = std::strchr(start, '"');
    size_t len = close ? static_cast<size_t>(close - start) : std::strlen(start);
    if (len >= sizeof s->server_command)
        len = sizeof s->server_command - 1;
    std::memcpy(s->server_command, start, len);
    s->server_command[len] = '\0';
    s->command_args[0] = '\0';
    // close points at the quote, so three characters (quote, colon, blank) precede the arguments:
    // for "\"abc\": -v" the tail at close is 5 long and close + 3 gives "-v". A tail of 3 or less
    // has no arguments.
    if (close && std::strlen(close) > 3)
        copy_text(s->command_args, close + 3);
}

// Takes a whole decimal number from 0 to max. Null, empty text, trailing characters and overflow
// give false, and *out then keeps its old value, which update_cfgdata relies on for courier_role.
bool parse_byte(const char *text, unsigned max, unsigned char *out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text ? text : "", &end, 10);
    if (!text || end == text || *end || errno || v < 0 || v > static_cast<long>(max))
        return false;
    *out = static_cast<unsigned char>(v);
    return true;
}

} // namespace

// Overlays the saved record on the caller's: an empty text or a zero number counts as not saved
// and leaves the caller's value alone, so defaults filled in beforehand survive.
int ReadCfgData(dce_cell_data *cell, dce_host_data *host)
{
    ConfigData data;
    data.read();
    if (data.cell_admin[0])
        copy_text(cell->cell_administrator, data.cell_admin);
    if (data.max_unix_id)
        cell->max_unix_id = data.max_unix_id;
    if (data.cell_admin_unix_id)
        cell->cell_admin_unix_id = data.cell_admin_unix_id;
    if (data.min_princ_id)
        cell->min_principal_unix_id = data.min_princ_id;
    if (data.min_group_id)
        cell->min_group_unix_id = data.min_group_id;
    if (data.min_org_id)
        cell->min_organization_unix_id = data.min_org_id;
    if (data.lan_profile[0])
        copy_text(host->lan_profile, data.lan_profile);
    // Unset has its own marker here because 0 is a role that parse_byte accepts.
    if (data.courier_role != CFGDATA_ROLE_UNSET)
        host->role = data.courier_role;
    if (data.sync_clocks)
        host->sync_clock = static_cast<int16_t>(data.sync_clocks);
    if (data.sec_server_name[0])
        copy_text(host->sec_svr_name, data.sec_server_name);
    if (data.clr_house[0])
        copy_text(host->clearinghouse, data.clr_house);
    if (data.timehost[0])
        copy_text(host->sync_server_name, data.timehost);
    // The two kinds have no unset test, so they replace the caller's values even when the record
    // holds none.
    host->dts_type = data.kinds[0];
    host->cds_type = data.kinds[1];
    if (data.master_sec_svr_ip[0])
        copy_text(cell->master_security_server_addr, data.master_sec_svr_ip);
    if (data.proxy)
        host->proxy = static_cast<int16_t>(data.proxy);
    return 0;
}

// The record is built from the two arguments alone, with no read() first, so the caller's
// structures must already hold the values that are to be saved.
int WriteCfgData(dce_cell_data *cell, dce_host_data *host)
{
    ConfigData data;
    copy_text(data.cell_admin, cell->cell_administrator);
    data.max_unix_id = cell->max_unix_id;
    data.cell_admin_unix_id = cell->cell_admin_unix_id;
    data.min_princ_id = cell->min_principal_unix_id;
    data.min_group_id = cell->min_group_unix_id;
    data.min_org_id = cell->min_organization_unix_id;
    copy_text(data.lan_profile, host->lan_profile);
    data.courier_role = host->role;
    data.sync_clocks = static_cast<uint16_t>(host->sync_clock);
    copy_text(data.sec_server_name, host->sec_svr_name);
    copy_text(data.clr_house, host->clearinghouse);
    copy_text(data.timehost, host->sync_server_name);
    data.kinds[0] = host->dts_type;
    data.kinds[1] = host->cds_type;
    copy_text(data.master_sec_svr_ip, cell->master_security_server_addr);
    data.proxy = static_cast<uint16_t>(host->proxy);
    // The first server is embedded in components and the others hang off its next pointer, so only
    // components itself needs a null test.
    for (STRN_COMP *e = host->components ? &host->components->pw_strength_svr : nullptr; e; e = e->next) {
        // State 0 marks an entry that is not in use; GetPassStrnInfo skips such entries in the
        // same way.
        if (e->state == 0)
            continue;
        STRN_COMP *s = data.add_server();
        if (!s)
            break;
        copy_text(s->server_command, e->server_command);
        copy_text(s->command_args, e->command_args);
        copy_text(s->name, e->name);
        s->protect_level = e->protect_level;
        s->protect_level_set = e->protect_level_set;
    }
    return data.write();
}

int GetCellAdminFromCfgData(dce_cell_data *cell)
{
    ConfigData data;
    data.read();
    if (data.path_found && data.cell_admin[0])
        copy_text(cell->cell_administrator, data.cell_admin);
    return 0;
}

// Fills in servers that the host record already lists as in use. A saved server without such an
// entry is passed over, and a host entry without a saved server keeps its values.
int GetPassStrnInfo(dce_cell_data *, dce_host_data *host)
{
    ConfigData data;
    data.read();
    for (STRN_COMP *s = data.servers; s; s = s->next) {
        STRN_COMP *h = host->components ? &host->components->pw_strength_svr : nullptr;
        for (; h; h = h->next)
            if (h->state != 0 && std::strcmp(h->name, s->name) == 0)
                break;
        if (!h)
            continue;
        copy_text(h->name, s->name);
        copy_text(h->server_command, s->server_command);
        copy_text(h->command_args, s->command_args);
        h->protect_level = s->protect_level;
        h->protect_level_set = s->protect_level_set;
        ConfigArg args(MSG_SCREEN | MSG_LOG);
        char *value = nullptr;
        // GetItem sets value to null when there is no line or nothing after the key. A quoted
        // value overrides the command and arguments just copied, null leads to the query below,
        // and an unquoted value leaves the record's copy in place.
        args.GetItem(s->name, &value);
        if (value && value[0] == '"')
            split_server_line(value, h);
        else if (!value)
            GetPassStrnInfoFromDCED(h); // a failure is logged there; the command stays empty
        // The text belongs to this loop once GetItem returns; deleting null is harmless.
        delete[] value;
    }
    return 0;
}

// Refreshes the host's list first, then copies the first entry named like server->principal. When
// none matches, *server is unchanged and the return value does not show it.
int GetPassStrnInfoByPrinc(dce_cell_data *cell, dce_host_data *host, strn_server *server)
{
    int rc = GetPassStrnInfo(cell, host);
    for (STRN_COMP *h = host->components ? &host->components->pw_strength_svr : nullptr; h; h = h->next) {
        if (std::strcmp(h->name, server->principal) != 0)
            continue;
        copy_text(server->server_command, h->server_command);
        copy_text(server->command_args, h->command_args);
        server->protect_level = h->protect_level;
        server->protect_level_set = h->protect_level_set;
        break;
    }
    return rc;
}

int UpdateCDStype(char kind)
{
    ConfigData data;
    // Reading first keeps the other saved values, since write() puts out the whole record.
    data.read();
    data.kinds[1] = kind;
    return data.write();
}

// words holds 2 * pairs strings, key then value. A refused value is reported and skipped while the
// remaining pairs still take effect, so one bad entry does not lose the others.
extern "C" int update_cfgdata(int pairs, char **words)
{
    ConfigData data;
    data.read();
    int refused = 0;
    auto refuse = [&](const char *what) {
        PutMsg(1601, what, "update_cfgdata", EndMsg);
        refused = 1601;
    };
    // Lenient, unlike parse_byte: text without leading digits gives 0 and anything after the
    // number is ignored.
    auto number = [](const char *v) { return static_cast<int32_t>(std::strtol(v ? v : "", nullptr, 10)); };
    for (int i = 0; i < pairs; ++i) {
        // A null key becomes empty text, which matches no branch below; unknown keys are likewise
        // passed over without a message.
        const char *key = words[2 * i] ? words[2 * i] : "";
        const char *value = words[2 * i + 1] ? words[2 * i + 1] : "";
        std::string k = key;
        if (k == "cell_admin")
            copy_text(data.cell_admin, value);
        else if (k == "max_unix_id")
            data.max_unix_id = number(value);
        else if (k == "cell_admin_unix_id")
            data.cell_admin_unix_id = number(value);
        else if (k == "min_princ_id")
            data.min_princ_id = number(value);
        else if (k == "min_group_id")
            data.min_group_id = number(value);
        else if (k == "min_org_id")
            data.min_org_id = number(value);
        else if (k == "lan_profile")
            copy_text(data.lan_profile, value);
        else if (k == "timehost")
            copy_text(data.timehost, value);
        else if (k == "courier_role") {
            if (!parse_byte(value, CFGDATA_MAX_COURIER_ROLE, &data.courier_role))
                refuse("courier_role");
        } else if (k == "sync_clocks")
            data.sync_clocks = static_cast<uint16_t>(number(value));
        else if (k == "sec_server_name")
            copy_text(data.sec_server_name, value);
        else if (k == "clr_house")
            copy_text(data.clr_house, value);
        else if (k == "autostart")
            data.autostart = static_cast<uint16_t>(number(value));
        else if (k == "clean_autostart")
            data.clean_autostart = static_cast<uint16_t>(number(value));
        else if (k == "proxy")
            data.proxy = static_cast<uint16_t>(number(value));
        else if (k == "master_sec_svr_ip")
            copy_text(data.master_sec_svr_ip, value);
        else if (k.find("dts_cl") != std::string::npos || k.find("dts_local") != std::string::npos ||
                 k.find("dts_global") != std::string::npos)
            data.kinds[0] = value[0];
        else if (k.find("cds_svr") != std::string::npos || k.find("cds_2nd") != std::string::npos)
            data.kinds[1] = value[0];
        else if (k.rfind("pwdstr_principal", 0) == 0) {
            // The next key decides the meaning: followed by pwdstr_cmd the principal is added,
            // otherwise it is removed.
            bool adding = i + 1 < pairs && words[2 * i + 2] && std::strcmp(words[2 * i + 2], "pwdstr_cmd") == 0;
            if (!adding) {
                data.remove_server(value);
                continue;
            }
            const char *cmd = words[2 * i + 3];
            // From pair i, the values of the next three pairs sit at 2i+3, 2i+5 and 2i+7. The last
            // two pairs may be missing at the end of the list and then default to no arguments and
            // level 0.
            const char *args = i + 2 < pairs ? words[2 * i + 5] : "";
            const char *level = i + 3 < pairs ? words[2 * i + 7] : "0";
            // The loop's own ++i steps past the last pair taken. With i = 2 and pairs = 6, i
            // becomes 5 and the loop ends; with i = 3 and pairs = 5 it becomes 4, the last pair.
            // This comes before the level check so that a refused group is still skipped whole.
            i += (pairs - i >= 4) ? 3 : pairs - i - 1; // the group's other pairs
            unsigned char protect = 0;
            if (!parse_byte(level, CFGDATA_MAX_PROTECT_LEVEL, &protect)) {
                refuse("protect_level");
                continue;
            }
            STRN_COMP *s = data.add_server();
            if (!s)
                continue;
            copy_text(s->name, value);
            copy_text(s->server_command, cmd);
            copy_text(s->command_args, args);
            s->protect_level = protect;
        }
    }
    int rc = data.write();
    // A write failure outranks a refused value; 1601 is returned only when the write itself
    // succeeded.
    return rc ? rc : refused;
}
