// The values a new configuration starts from, and what the package database tells of
// the password-strength privacy option and the LDAP client.
#include "cellconf/cfg_popen.h"
#include "cellconf/current_config.h"
#include "cellconf/dcepath.h"
#include "cellconf/process_runner.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

// "<dce path>/<rel>"; a host gathered without its installation directory (mode O for
// a host elsewhere) takes the local one rather than the root directory.
std::string installed(const dce_host_data *host, const char *rel)
{
    std::string base = host->dce_path[0] ? host->dce_path : GetDCEPath();
    return base + "/" + rel;
}

// Runs the package query for `package` and hands each output line (at most 254
// characters) to `take` until it answers true. False when nothing took a line.
template <typename Take>
bool query_package(const char *package, Take take)
{
    cfgPopen query;
    std::string command = "LC_ALL=C pkginfo -l " + ShellQuote(package) + " 2>/dev/null";
    FILE *out = query.run(command.c_str());
    if (!out)
        return false;
    char line[255];
    while (std::fgets(line, sizeof line, out)) {
        if (take(line))
            return true;
        // the rest of a line longer than the buffer is not a line of its own
        size_t n = std::strlen(line);
        int c = 0;
        while (n && line[n - 1] != '\n' && (c = std::fgetc(out)) != EOF && c != '\n') {
        }
    }
    return false;
}

bool has_install_line(const char *line) { return std::strstr(line, "PKGINST") != nullptr; }

} // namespace

unsigned Set_Cell_Defs(dce_cell_data *cell, dce_host_data *)
{
    put(cell->cell_administrator, "cell_admin");
    cell->cell_admin_unix_id = 100;
    cell->max_unix_id = 2147483647;
    cell->min_principal_unix_id = 100;
    cell->min_group_unix_id = 100;
    cell->min_organization_unix_id = 100;
    return 0;
}

unsigned Set_Host_Defs(dce_cell_data *, dce_host_data *host, int local)
{
    put(host->lan_profile, "lan-profile");
    host->config_type = 0;
    host->autostart = 0;
    host->clean_autostart = 0;
    host->sync_clock = 0;
    host->proxy = 0;
    host->no_pesite_update = 0;
    host->pesite_update_time = 1440;
    host->dceunixd_n = 1;
    host->dceunixd_l = 2;
    host->ldap_registry_set = 0;
    host->ldap_ssl = 0;
    put(host->ldap_auth, "simple");
    host->dcemasterkeyloc = 0;
    put(host->dcemasterkeyfile, installed(host, "var/security/.mkey"));

    STRN_COMP &strn = host->components->pw_strength_svr;
    put(strn.server_command, installed(host, "bin/pwd_strengthd"));
    strn.command_args[0] = '\0';
    put(strn.name, "pwd_strengthd");

    GetInstalledPwdstrPrivacyOption(host, local);
    strn.protect_level = host->pwdstr_privacy;
    if (host->cellwide_strn_servers)
        host->cellwide_strn_servers->privacy = host->pwdstr_privacy;
    IsLDAPClInstalled(host, local);
    return 0;
}

void GetInstalledPwdstrPrivacyOption(dce_host_data *host, int local)
{
    host->pwdstr_privacy = 1; // packet integrity
    if (!local)
        return;
    if (query_package("QDCEpriv", has_install_line))
        host->pwdstr_privacy = 0; // packet privacy
    else if (query_package("QDCEcdmf", has_install_line))
        host->pwdstr_privacy = 2; // cdmf
}

extern "C" void IsLDAPClInstalled(dce_host_data *host, int local)
{
    if (!local)
        return;
    query_package("VANTORldapc", [host](const char *line) {
        if (!std::strstr(line, "VERSION"))
            return false;
        const char *sep = " \t\n";
        const char *first = line + std::strspn(line, sep);
        const char *after = first + std::strcspn(first, sep);
        const char *second = after + std::strspn(after, sep);
        size_t n = std::strcspn(second, sep);
        std::snprintf(host->ldap_client_version, sizeof host->ldap_client_version, "%.*s", static_cast<int>(n), second);
        return true;
    });
}
