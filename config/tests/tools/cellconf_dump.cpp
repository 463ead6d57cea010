// Test tool: prints a decoded cellconf.dat (the one under DCELOCAL, or the path given)
// as "name: value" lines, texts shown as C strings. Exit status: ConfigData::read's result.
// "cellconf_dump update KEY VALUE ..." first applies the pairs as the scripts do.
#include "cellconf/config_data.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string quoted(const char *text)
{
    std::string out = "\"";
    // Bytes are read as unsigned, so those from 0x80 up are not taken for negative values below
    // 0x20 and pass through unchanged.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '"' || *p == '\\')
            out += '\\';
        // A control byte becomes a backslash, an x and two hex digits; a tab gives \x09. That
        // keeps each value on one output line.
        if (*p < 0x20 || *p == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", *p);
            out += esc;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "update") == 0) {
        // The words after "update" are counted in pairs: KEY VALUE KEY VALUE makes argc 6 and a
        // count of 2. A nonzero result ends the run before anything is dumped.
        if (int rc = update_cfgdata((argc - 2) / 2, argv + 2))
            return rc & 0xff;
        // With argc back at 1, "update" is not mistaken for a path and the default file is read.
        argc = 1;
    }
    ConfigData data;
    if (argc > 1)
        data.path = argv[1];
    int rc = data.read();
    // The fields are printed whatever the result, so a failed read still shows what the record
    // holds.
    std::printf("result: %d\n", rc);
    std::printf("write_time: %lu\n", static_cast<unsigned long>(data.write_time));
    std::printf("cell_admin: %s\n", quoted(data.cell_admin).c_str());
    std::printf("max_unix_id: %d\nmin_princ_id: %d\nmin_group_id: %d\nmin_org_id: %d\n", data.max_unix_id,
                data.min_princ_id, data.min_group_id, data.min_org_id);
    std::printf("lan_profile: %s\n", quoted(data.lan_profile).c_str());
    std::printf("time_host_flag: %u\ncourier_role: %u\nsync_clocks: %u\n", data.time_host_flag, data.courier_role,
                data.sync_clocks);
    std::printf("sec_server_name: %s\n", quoted(data.sec_server_name).c_str());
    std::printf("clr_house: %s\n", quoted(data.clr_house).c_str());
    std::printf("reserved_addr: %s\n", quoted(data.reserved_addr).c_str());
    std::printf("timehost: %s\n", quoted(data.timehost).c_str());
    // One string carries both kinds: the first character is the DTS kind and the rest the CDS
    // kind, so "xy" prints "x" and "y". If it is empty, nothing after its terminator is read.
    std::printf("dts_kind: %s\ncds_kind: %s\n", quoted(std::string(1, data.kinds[0]).c_str()).c_str(),
                quoted(data.kinds[0] ? data.kinds + 1 : "").c_str());
    std::printf("master_sec_svr_ip: %s\n", quoted(data.master_sec_svr_ip).c_str());
    std::printf("proxy: %u\nserver_count: %u\n", data.proxy, data.server_count);
    int n = 0;
    for (STRN_COMP *s = data.servers; s; s = s->next, ++n)
        std::printf("server %d: name=%s command=%s args=%s protect_level=%u protect_level_set=%d\n", n,
                    quoted(s->name).c_str(), quoted(s->server_command).c_str(), quoted(s->command_args).c_str(),
                    s->protect_level, s->protect_level_set);
    std::printf("clean_autostart: %u\ncell_admin_unix_id: %d\n", data.clean_autostart, data.cell_admin_unix_id);
    // An exit status holds only eight bits; the result line above has the full number.
    return rc & 0xff;
}
