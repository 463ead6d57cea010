// The fixed host paths of the backup components: named here and nowhere else.
#pragma once

// Names the paths that make up each component, as data for the engine, which copies the arrays
// into its path list and opens some of the single files itself. The prefix is joined to each path
// by the compiler as adjacent string literals, so it has to stay a macro holding a literal. Every
// array ends in nullptr, because the engine's copy loop stops there and takes no length. The
// definitions are inline, so several sources can include them without clashing at link time.
#define DCE_INSTALL "/opt/dcelocal"

// Read for the version of the cache file, and archived beside that file when a version is found.
inline const char *const vaultio_backup_cdsCacheVersion = DCE_INSTALL "/var/adm/directory/cds/cds_cache.version";
// Ends in a dot because the version text is appended directly: "12" gives cds_cache.12.
inline const char *const vaultio_backup_cdsCachePrefix = DCE_INSTALL "/var/adm/directory/cds/cds_cache.";
// Opened to find the clearinghouses, one to a line; the same path stands in the server list below,
// so it is archived too.
inline const char *const vaultio_backup_cdsFiles = DCE_INSTALL "/var/directory/cds/cds_files";
// Read below the restore root during a restore, by putting the root in front, so it must stay an
// absolute path.
inline const char *const vaultio_backup_secAddCommonListFile = DCE_INSTALL "/etc/cellsavesec.add";
// A symbolic link to the path below, made after a misc restore when nothing exists under this
// name.
inline const char *const vaultio_backup_cfLink = DCE_INSTALL "/dce_cf.db";
inline const char *const vaultio_backup_cfTarget = DCE_INSTALL "/etc/dce_cf.db";

// The fixed names only; the versioned cache file is added by the engine at run time.
inline const char *const vaultio_backup_cdsCommonList[] = {
    DCE_INSTALL "/var/adm/directory/cds/clerk_mgmt_acl.dat",
    DCE_INSTALL "/var/adm/directory/cds/clerk_mgmt_acl_v1.dat",
    DCE_INSTALL "/var/adm/directory/cds/cds_cache.wan",
    DCE_INSTALL "/etc/cds_attributes",
    DCE_INSTALL "/etc/cds_globalnames",
    DCE_INSTALL "/etc/cds.conf",
    DCE_INSTALL "/etc/cds_serv_pref",
    nullptr,
};

inline const char *const vaultio_backup_cdsServerList[] = {
    DCE_INSTALL "/var/directory/cds/cds_files",
    DCE_INSTALL "/var/directory/cds/server_mgmt_acl.dat",
    DCE_INSTALL "/var/directory/cds/server_mgmt_acl_v1.dat",
    DCE_INSTALL "/var/directory/cds/adm/cdsd/cds_aud_trail",
    nullptr,
};

inline const char *const vaultio_backup_gdaServerList[] = {
    DCE_INSTALL "/var/directory/cds/gda_mgmt_acl_v1.dat",
    nullptr,
};

// A restore names the two CDS directories instead of the files in them, since names such as
// cds_cache.12 are not known beforehand. The four files under etc lie outside both directories and
// are therefore repeated from the common list; another backup path outside them would need its own
// entry here.
inline const char *const vaultio_backup_cdsTarExtractionArgs[] = {
    DCE_INSTALL "/var/directory/cds",
    DCE_INSTALL "/var/adm/directory/cds",
    DCE_INSTALL "/etc/cds_attributes",
    DCE_INSTALL "/etc/cds_globalnames",
    DCE_INSTALL "/etc/cds.conf",
    DCE_INSTALL "/etc/cds_serv_pref",
    nullptr,
};

// the same paths are archived and restored
inline const char *const vaultio_backup_miscTarArgs[] = {
    DCE_INSTALL "/etc/dce_cf.db",
    DCE_INSTALL "/etc/rc.dce.conf",
    DCE_INSTALL "/etc/setup_state",
    DCE_INSTALL "/etc/cfg.dat",
    DCE_INSTALL "/etc/cfgarg.dat",
    DCE_INSTALL "/etc/usrstime.tcl",
    DCE_INSTALL "/etc/dce_modules/local_envf",
    DCE_INSTALL "/etc/dce_modules/local_envl",
    "/opt/dce/tcl/user_cmd.tcl",
    DCE_INSTALL "/var/adm/time/mgt_acl",
    DCE_INSTALL "/var/adm/time/configState",
    DCE_INSTALL "/var/audit",
    DCE_INSTALL "/var/dced/Acl.db",
    DCE_INSTALL "/var/dced/Hostdata.db",
    DCE_INSTALL "/var/dced/Keytab.db",
    DCE_INSTALL "/var/dced/Llb.db",
    DCE_INSTALL "/var/dced/Srvrconf.db",
    DCE_INSTALL "/var/dced/Srvrexec.db",
    DCE_INSTALL "/var/dced/Xattrschema.db",
    DCE_INSTALL "/var/dced/cell_aliases",
    DCE_INSTALL "/var/dced/cell_name",
    DCE_INSTALL "/var/dced/dced.log",
    DCE_INSTALL "/var/dced/host_name",
    DCE_INSTALL "/var/dced/objectuuid.txt",
    DCE_INSTALL "/var/dced/post_processors",
    DCE_INSTALL "/var/adm/time/dtsd.acl",
    DCE_INSTALL "/var/adm/time/dts_aud_trail",
    DCE_INSTALL "/var/adm/time/dts_aud_trail.md_index",
    DCE_INSTALL "/etc/web",
    DCE_INSTALL "/var/directory/cds/adm/nsid/nsid.binding",
    DCE_INSTALL "/etc/ieee_802_addr",
    DCE_INSTALL "/etc/protseqs.rpc",
    DCE_INSTALL "/etc/cellconf.dat",
    DCE_INSTALL "/var/dced/cdscache.inf",
    DCE_INSTALL "/var/dced/cds_replicas.inf",
    DCE_INSTALL "/etc/cdscache.ipcid",
    DCE_INSTALL "/etc/gda_id",
    nullptr,
};

// Chosen by comp_sec_common, for backup and restore alike; the words of the additional list follow
// these paths. The /krb5 entries lie outside the install prefix and are written in full.
inline const char *const vaultio_backup_secCommonList[] = {
    "/krb5/krb.conf",
    "/krb5/v5srvtab",
    "/krb5/pwd_strength_tab",
    "/krb5/pwd_strengthd",
    DCE_INSTALL "/etc/security/pe_site",
    DCE_INSTALL "/var/security/lrgy_data",
    DCE_INSTALL "/var/security/lrgy_tgts",
    DCE_INSTALL "/var/security/sec_audit_trail",
    DCE_INSTALL "/var/security/sec_audit_trail.md_index",
    DCE_INSTALL "/etc/security/sso_cell",
    DCE_INSTALL "/var/security/pk_file",
    DCE_INSTALL "/var/security/pkc_data/.pkc_data",
    DCE_INSTALL "/var/security/pwhist.db",
    DCE_INSTALL "/var/security/pwd_strength",
    DCE_INSTALL "/var/security/ldap_data/.ldap_data",
    DCE_INSTALL "/var/security/ldap_data/.ldap_options",
    nullptr,
};

// Chosen by comp_sec_master and added after the common files when both are asked for.
inline const char *const vaultio_backup_secMasterList[] = {
    DCE_INSTALL "/var/security/.mkey",
    DCE_INSTALL "/var/security/rgy_data",
    nullptr,
};
