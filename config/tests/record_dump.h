// A readable dump of the cell record and its first host, for golden comparisons and
// for looking at what a gathering found. Only fields that hold something are shown;
// passwords show only whether they are set. The installation directory is shown as
// $DCELOCAL so dumps compare across runs.
#pragma once

#include "cellconf/records.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace record_dump {

// Turns a cell record into text with one line per field, in a fixed order, so that two dumps can
// be compared directly. cell_and_first_host goes through the cell, its first host, that host's
// lists and finally its components, and a null host or component pointer ends the dump with what
// has been collected so far. Simple fields go through the small methods of Dump, which decide
// whether a value is worth a line, while rows that join several fields are appended straight to
// out_. The home path is replaced in each text field and once more over the finished text.
class Dump {
  public:
    explicit Dump(const std::string &home) : home_(home) {}

    void text(const char *key, const char *value)
    {
        // Null and empty look the same in a dump: neither gives a line.
        if (!value || !*value)
            return;
        std::string v = value;
        // An empty home would be found at position 0 again and again, so the loop must not start
        // with one. Each search begins anew at the front and ends once no home is left, since an
        // absolute path does not occur in the replacement. With home /tmp/x, /tmp/x/etc/cfg.dat
        // becomes $DCELOCAL/etc/cfg.dat.
        if (!home_.empty())
            for (size_t at; (at = v.find(home_)) != std::string::npos;)
                v.replace(at, home_.size(), "$DCELOCAL");
        out_ += std::string(key) + " " + v + "\n";
    }
    void secret(const char *key, const char *value)
    {
        // Only the presence of the value is used; its characters never reach the output.
        if (value && *value)
            out_ += std::string(key) + " (set)\n";
    }
    // Zero gives no line, so a field set to 0 cannot be told from one never set. Negative values
    // are shown.
    void number(const char *key, long value)
    {
        if (value)
            out_ += std::string(key) + " " + std::to_string(value) + "\n";
    }
    void hex(const char *key, unsigned long value)
    {
        // Large enough for 0x, the 16 digits of a 64-bit value and the terminator, 19 characters
        // in all.
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", value);
        if (value)
            out_ += std::string(key) + " " + buf + "\n";
    }
    // The character is printed as it is, not as a number; a zero character means unset.
    void kind(const char *key, char value)
    {
        if (value)
            out_ += std::string(key) + " " + value + "\n";
    }
    void comp(const char *name, const COMP &c)
    {
        // Any one of the three is enough for a row, so a component with arguments but no state
        // appears as state 0. args may be null and is tested before it is read.
        if (c.state || c.reconfigure || (c.args && *c.args))
            out_ += std::string("comp ") + name + " state " + std::to_string(c.state) +
                    (c.reconfigure ? " reconfigure" : "") + (c.args && *c.args ? std::string(" args ") + c.args : "") +
                    "\n";
    }
    // Public so that rows made of several fields can be appended in place, in their proper order.
    std::string out_;

  private:
    std::string home_;
};

inline std::string cell_and_first_host(const dce_cell_data *cell, const std::string &home)
{
    Dump d(home);
    d.text("cell_name", cell->cell_name);
    d.text("cell_administrator", cell->cell_administrator);
    d.number("cell_admin_unix_id", cell->cell_admin_unix_id);
    d.secret("cell_admin_pw", cell->cell_admin_pw);
    d.secret("cell_admin_pw2", cell->cell_admin_pw2);
    d.text("master_security_server_name", cell->master_security_server_name);
    d.text("master_security_server_addr", cell->master_security_server_addr);
    d.text("cds_server_name", cell->cds_server_name);
    d.text("cds_server_addr", cell->cds_server_addr);
    d.number("max_unix_id", cell->max_unix_id);
    d.number("min_principal_unix_id", cell->min_principal_unix_id);
    d.number("min_group_unix_id", cell->min_group_unix_id);
    d.number("min_organization_unix_id", cell->min_organization_unix_id);
    const dce_host_data *h = cell->hosts;
    // cell itself must not be null, but it may have no hosts; the cell's own fields are then the
    // whole dump.
    if (!h)
        return d.out_;
    d.text("host dce_hostname", h->dce_hostname);
    d.number("host config_type", h->config_type);
    d.text("host dce_path", h->dce_path);
    d.hex("host protocols", h->protocols);
    d.hex("host installed", h->installed);
    // Nodes with neither name nor address are skipped. If only the name is missing, its place
    // stays empty and two spaces stand before the address.
    for (const _adapter_info *a = h->adapters; a; a = a->next)
        if (a->tcpip_addr[0] || a->tcpip_name[0])
            d.out_ += std::string("host adapter ") + a->tcpip_name + " " + a->tcpip_addr + "\n";
    d.text("host lan_profile", h->lan_profile);
    d.number("host autostart", h->autostart);
    d.number("host clean_autostart", h->clean_autostart);
    d.number("host sync_clock", h->sync_clock);
    d.text("host sync_server_name", h->sync_server_name);
    d.text("host sync_server_addr", h->sync_server_addr);
    d.text("host sec_svr_name", h->sec_svr_name);
    d.text("host clearinghouse", h->clearinghouse);
    d.kind("host dts_type", h->dts_type);
    d.kind("host cds_type", h->cds_type);
    d.number("host proxy", h->proxy);
    d.number("host no_pesite_update", h->no_pesite_update);
    d.number("host pesite_update_time", h->pesite_update_time);
    d.text("host ldap_server", h->ldap_server);
    d.number("host pwdstr_privacy", h->pwdstr_privacy);
    d.number("host dceunixd_n", h->dceunixd_n);
    d.number("host dceunixd_l", h->dceunixd_l);
    d.number("host certificate_based_login", h->certificate_based_login);
    d.text("host kdc_ini_file", h->kdc_ini_file);
    d.text("host kdc_profile", h->kdc_profile);
    d.secret("host kdc_passphrase", h->kdc_passphrase);
    d.number("host wrap_audit_trail", h->wrap_audit_trail);
    d.number("host pam_installed", h->pam_installed);
    d.number("host ldap_ssl", h->ldap_ssl);
    d.text("host ldap_auth", h->ldap_auth);
    d.text("host ldap_keyring", h->ldap_keyring);
    d.secret("host ldap_keyring_pw", h->ldap_keyring_pw);
    d.text("host keyring_entry", h->keyring_entry);
    d.text("host ldap_dn", h->ldap_dn);
    d.secret("host ldap_dn_pw", h->ldap_dn_pw);
    d.number("host dcemasterkeyloc", h->dcemasterkeyloc);
    d.text("host dcemasterkeyfile", h->dcemasterkeyfile);
    d.text("host ldap_client_version", h->ldap_client_version);
    // Entries without a name are left out, even if their privacy is set.
    for (const cellwide_strn_server *s = h->cellwide_strn_servers; s; s = s->next)
        if (s->name[0])
            d.out_ +=
                std::string("host cellwide_strn_server ") + s->name + " privacy " + std::to_string(s->privacy) + "\n";
    const dce_components *c = h->components;
    if (!c)
        return d.out_;
    d.hex("configured", c->configured);
// The field name serves as both label and member, so the two cannot drift apart: COMP_ROW(rpc)
// becomes d.comp("rpc", c->rpc).
#define COMP_ROW(f) d.comp(#f, c->f)
    COMP_ROW(rpc);
    COMP_ROW(sec_cl);
    COMP_ROW(sec_svr);
    COMP_ROW(sec_rep);
    COMP_ROW(pw_sync_svr);
    COMP_ROW(sec_audit);
    COMP_ROW(cds_cl);
    COMP_ROW(cds_svr);
    COMP_ROW(cds_second);
    COMP_ROW(gda_svr);
    COMP_ROW(dts_client);
    COMP_ROW(dts_local);
    COMP_ROW(dts_global);
    COMP_ROW(slim_client);
    COMP_ROW(ems);
    COMP_ROW(snmp);
    COMP_ROW(dceunixd);
    COMP_ROW(nsid);
    COMP_ROW(idms);
    COMP_ROW(nsswitch);
    COMP_ROW(pam);
    COMP_ROW(dfs);
#undef COMP_ROW
    // The first server is embedded in the components, so the walk starts at its address and
    // follows next from there. It exists even when unused, hence the test for a state or a name.
    for (const STRN_COMP *s = &c->pw_strength_svr; s; s = s->next)
        if (s->state || s->name[0])
            d.out_ += std::string("strength ") + s->name + " state " + std::to_string(s->state) + " command " +
                      s->server_command + (s->command_args[0] ? std::string(" args ") + s->command_args : "") +
                      " protect " + std::to_string(s->protect_level) + "\n";
    // the strength command names the installation too
    std::string result = d.out_;
    // The rows appended straight to out_ did not pass through text(), so the path is replaced here
    // over the whole result. Fields already rewritten no longer contain it and stay as they are.
    if (!home.empty())
        for (size_t at; (at = result.find(home)) != std::string::npos;)
            result.replace(at, home.size(), "$DCELOCAL");
    return result;
}

} // namespace record_dump
