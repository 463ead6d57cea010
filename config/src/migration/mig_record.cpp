// The migration record: what the previous release had configured, and its dump
// into the extra log.
#include "cellconf/messages.h"
#include "cellconf/migration.h"
#include "text/format_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The label is the name DumpInfo prints, while daemon is the key under which SetArgs stores the
// arguments.
void label(COMPONENT &c, const char *name, const char *daemon, const char *v1 = "", const char *v2 = "")
{
    c.label = name;
    c.daemon = daemon;
    c.variant_1 = v1;
    c.variant_2 = v2;
}

} // namespace

// Several components share a daemon: secd serves sec_srv and sec_rep, dtsd serves dts_cl and
// dts_srv, and dced serves sec_cl and rpc. The daemon's name alone therefore does not identify a
// component.
MigrateData::MigrateData()
{
    label(sec_srv, "sec_srv", "secd");
    label(sec_rep, "sec_rep", "secd");
    label(dts_cl, "dts_cl", "dtsd");
    label(sec_cl, "sec_cl", "dced");
    label(cds_cl, "cds_cl", "cdsadv");
    label(rpc, "rpc", "dced");
    label(gda, "gda", "gdad");
    label(cds_srv, "cds_srv", "cdsd", "initial", "2nd");
    label(dts_srv, "dts_srv", "dtsd", "local", "global");
    label(audit, "audit", "auditd");
    label(dceunixd, "dceunixd", "dceunixd");
    label(pwdstr, "pwdstr", "pwd_strengthd");
    label(nsswitch, "nsswitch", "nsscelld");
    label(pam, "pam", "");
    label(nsid, "nsid", "nsid");
    for (char *t : {cell_name, host_name, sec_srv_name, cds_srv_name, sec_srv_ip, cds_srv_ip, time_provider_name,
                    cds_cache_ip, pwdstr_principal})
        t[0] = 0;
    // Must follow the loop, which clears this field too. The default goes into configuration keys
    // and the keytab's file name, so it must not be left empty.
    std::strcpy(pwdstr_principal, "pwd_strength");
}

MigrateData::~MigrateData()
{
    // The arguments come from strdup and so need free, not delete; a null pointer is harmless. A
    // component added to the class has to be added to this list, or its arguments leak.
    for (COMPONENT *c : {&sec_srv, &sec_rep, &dts_cl, &sec_cl, &cds_cl, &rpc, &gda, &cds_srv, &dts_srv, &audit,
                         &dceunixd, &pwdstr, &nsswitch, &pam, &nsid})
        std::free(c->old_args);
}

void MigrateData::DumpInfo()
{
    // The dump is made once. The mark is set only after this test, so a call made while both logs
    // are off does not use it up.
    if (dumped || (!trace_enabled && !extra_log_enabled))
        return;
    dumped = 1;
    std::string t = "\n";
    auto flag = [&t](const COMPONENT &c) { t += FormatText("%s = %d\n", c.label, c.found); };
    for (const COMPONENT *c : {&sec_cl, &sec_srv, &sec_rep, &cds_cl})
        flag(*c);
    // A found server shows its kind instead of the flag. GetSetupStateInfo records kind 2, which
    // prints as "2nd".
    if (cds_srv.found)
        t += FormatText("%s = %s\n", cds_srv.label, cds_server_kind == 1 ? "initial" : "2nd");
    else
        flag(cds_srv);
    flag(dts_cl);
    // GetSetupStateInfo stores 2 for a local and 3 for a global server, so here whatever is not 2
    // prints as global.
    if (dts_srv.found)
        t += FormatText("%s = %s\n", dts_srv.label, dts_server_kind == 2 ? "local" : "global");
    else
        flag(dts_srv);
    for (const COMPONENT *c : {&gda, &rpc, &audit, &dceunixd, &nsid, &pwdstr, &nsswitch, &pam})
        flag(*c);
    // Only components that were found and have arguments get a line. pam is absent, having no
    // daemon to take any.
    for (const COMPONENT *c : {&sec_cl, &sec_srv, &sec_rep, &cds_cl, &cds_srv, &dts_cl, &dts_srv, &gda, &rpc, &audit,
                               &dceunixd, &pwdstr, &nsswitch, &nsid})
        if (c->found && c->old_args)
            t += FormatText("%s args = \"%s\"\n", c->label, c->old_args);
    // These numbers differ from those in courier_role, where GetSetupStateInfo stores 0 for
    // noncourier, 1 for courier and 2 when neither was named.
    if (dts_srv.found)
        t += std::string("dts_role = ") + (dts_role == 1 ? "Courier\n" : dts_role == 2 ? "NonCourier\n" : "Backup\n");
    if (time_type)
        t += std::string("time_type = ") + (time_type == 2 ? "NTP\n" : "null\n");
    auto text = [&t](const char *name, const char *value) { t += FormatText("%s = \"%s\"\n", name, value); };
    text("cell_name", cell_name);
    text("host_name", host_name);
    text("sec_srv_name", sec_srv_name);
    text("sec_srv_ip", sec_srv_ip);
    text("cds_srv_name", cds_srv_name);
    text("cds_srv_ip", cds_srv_ip);
    text("cds_cache_ip", cds_cache_ip);
    if (pwdstr.found)
        text("pwdstr_principal", pwdstr_principal);
    if (time_type)
        text("time_provider_name", time_provider_name);
    t += FormatText("%s = %d\n", "wrap_audit_trail", wrap_audit_trail);
    // The text is collected first and logged in one call, so the record stays together in the
    // extra log.
    PrintLogMsg(MSG_PASS_THROUGH, MSG_EXTRA, t.c_str(), EndMsg);
}
