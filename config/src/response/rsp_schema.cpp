// The sections of the response file and their keywords, in the order in which
// lines are offered to them, missing keywords are appended and docs are written.
#include "cellconf/rsp_schema.h"

#include <climits>

#include "cellconf/rsp_file.h"

namespace {

// Creates the element, registers it with the list and returns it for the caller to keep. The class
// that stores the pointer must delete it in its destructor; the same holds for the helpers below.
CStringElement *text(CResponseFileValueList *list, const char *name, int maxLength, bool secret = false)
{
    auto *e = new CStringElement(name, maxLength, secret);
    list->addElement(e);
    return e;
}

CNumericElement *number(CResponseFileValueList *list, const char *name, int32_t min, int32_t max, int32_t def)
{
    // The default is the starting number only: isSet is not raised, so copyData() ignores the
    // element until a value is accepted.
    auto *e = new CNumericElement(name, min, max, def);
    list->addElement(e);
    return e;
}

CYesNoTableElement *yesNo(CResponseFileValueList *list, const char *name)
{
    auto *e = new CYesNoTableElement(name);
    list->addElement(e);
    return e;
}

// Returns the child under its own type, so the constructors can store it in a typed member without
// a cast.
template <typename T>
T *section(CResponseFileValueList *list, T *child)
{
    list->addElement(child);
    return child;
}

} // namespace

// ---- machine sections ----

CMachineValueList::CMachineValueList(const char *listName) : CNamedValueList(listName)
{
    tcpip_name = text(this, "tcpip_name", 256);
    // The length includes the terminating null, so 16 leaves room for 15 characters, the longest
    // dotted-decimal IPv4 address. The 256 above allows 255.
    tcpip_addr = text(this, "tcpip_addr", 16);
}

CMachineValueList::~CMachineValueList()
{
    delete tcpip_name;
    delete tcpip_addr;
}

CRepeatedMachineValueList::CRepeatedMachineValueList(const char *listName)
    : CNamedValueList(listName), CRepeatedValueList(listName)
{
    // The same two keywords and limits as in CMachineValueList, but held in this class's own
    // members, so a change to one has to be made in the other as well.
    tcpip_name = text(this, "tcpip_name", 256);
    tcpip_addr = text(this, "tcpip_addr", 16);
}

CRepeatedMachineValueList::~CRepeatedMachineValueList()
{
    delete tcpip_name;
    delete tcpip_addr;
}

// ---- public_key and ldap_registry ----

CKdcValueList::CKdcValueList(const char *listName) : CNamedValueList(listName)
{
    certificate_based_login = yesNo(this, "certificate_based_login");
    kdc_ini_file = text(this, "kdc_ini_file", 512);
    kdc_profile = text(this, "kdc_profile", 256);
    // The last argument marks the text as secret: it is left out of the message about an overlong
    // value, and its buffers are released with rspFreeSecret.
    kdc_passphrase = text(this, "kdc_passphrase", 512, true);
}

CKdcValueList::~CKdcValueList()
{
    delete certificate_based_login;
    delete kdc_ini_file;
    delete kdc_profile;
    delete kdc_passphrase;
}

CLdapValueList::CLdapValueList(const char *listName) : CNamedValueList(listName)
{
    ldap_server = text(this, "ldap_server", 256);
    ldap_dn = text(this, "ldap_dn", 256);
    ldap_dn_pw = text(this, "ldap_dn_pw", 512, true);
    // Accepts at most 10 characters.
    ldap_auth = text(this, "ldap_auth", 11);
    ldap_ssl = yesNo(this, "ldap_ssl");
    ldap_keyring = text(this, "ldap_keyring", 1024);
    ldap_keyring_pw = text(this, "ldap_keyring_pw", 512, true);
}

CLdapValueList::~CLdapValueList()
{
    delete ldap_server;
    delete ldap_dn;
    delete ldap_dn_pw;
    delete ldap_auth;
    delete ldap_ssl;
    delete ldap_keyring;
    delete ldap_keyring_pw;
}

int CLdapValueList::wasSet()
{
    // Being set is what counts, not having text: an empty "ldap_server=" is enough to return 1.
    if (ldap_server->isSet || ldap_dn->isSet || ldap_dn_pw->isSet || ldap_auth->isSet)
        return 1;
    // ldap_ssl counts only when it is "yes", and the two keyring values do not count at all. A
    // section with just "ldap_ssl=no" and a keyring therefore returns 0.
    return (ldap_ssl->isSet && ldap_ssl->intValue() == 1) ? 1 : 0;
}

// ---- accounts and password-strength servers ----

CAccountValueList::CAccountValueList() : CNamedValueList("account"), CRepeatedValueList("account")
{
    // The keyword in the file is "name"; matchByName() uses this member to tell accounts apart.
    accountName = text(this, "name", 256);
    // Row 0 is a real level here, so the element starts at kNotSet to tell "pktprivacy" from no
    // level given.
    protect_level = new CNotSetTableElement("protect_level");
    protect_level->addRow("pktprivacy", 0);
    protect_level->addRow("pktinteg", 1);
    protect_level->addRow("cdmf", 2);
    addElement(protect_level);
}

CAccountValueList::~CAccountValueList()
{
    delete accountName;
    delete protect_level;
}

CPasswordStrengthServerValueList::CPasswordStrengthServerValueList()
    : CNamedValueList("pw_strength_svr"), CComponentValueList("pw_strength_svr"), CRepeatedValueList("pw_strength_svr")
{
    // The base constructors run first, so config_state, unconfig_depend and force_unconfig come
    // before these keywords in the section.
    server_command = text(this, "server_command", 256);
    command_args = text(this, "command_args", 256);
    // This nested account supplies the name by which findMatchingList() recognises the server.
    account = section(this, new CAccountValueList());
}

CPasswordStrengthServerValueList::~CPasswordStrengthServerValueList()
{
    delete server_command;
    delete command_args;
    delete account;
}

int CPasswordStrengthServerValueList::hasData() { return CComponentValueList::hasData(); }

// The pointer belongs to the account's element: it may be null, must not be freed, and becomes
// invalid once the name is replaced.
const char *CPasswordStrengthServerValueList::firstAccountName() { return account->accountName->text; }

CPasswordSyncServerValueList::CPasswordSyncServerValueList()
    : CNamedValueList("pw_sync_svr"), CComponentValueList("pw_sync_svr")
{
    enable_sync = yesNo(this, "enable_sync");
    // Takes 30 or more and starts at 300. "29" is refused with status 1 and the number stays as it
    // was.
    retry_interval = number(this, "retry_interval", 30, INT32_MAX, 300);
    // "cdmf" is deliberately absent from these rows only in the sense that it is refused here,
    // while master_protect_level below accepts it; the numbers of the two shared words agree.
    foreign_protect_level = new CTableElement("foreign_protect_level");
    foreign_protect_level->addRow("pktprivacy", 0);
    foreign_protect_level->addRow("pktinteg", 1);
    addElement(foreign_protect_level);
    master_protect_level = new CTableElement("master_protect_level");
    master_protect_level->addRow("pktprivacy", 0);
    master_protect_level->addRow("pktinteg", 1);
    master_protect_level->addRow("cdmf", 2);
    addElement(master_protect_level);
    account = section(this, new CAccountValueList());
}

CPasswordSyncServerValueList::~CPasswordSyncServerValueList()
{
    delete enable_sync;
    delete retry_interval;
    delete foreign_protect_level;
    delete master_protect_level;
    delete account;
}

CTimeProviderValueList::CTimeProviderValueList() : CNamedValueList("time_provider")
{
    // Here "name" is a section with tcpip_name and tcpip_addr inside it, not a single text as in
    // an account.
    providerName = section(this, new CMachineValueList("name"));
    type = new CTableElement("type");
    type->addRow("none", 0);
    type->addRow("dts_null", 1);
    type->addRow("dts_ntp", 2);
    addElement(type);
}

CTimeProviderValueList::~CTimeProviderValueList()
{
    delete providerName;
    delete type;
}

// ---- components ----

namespace {

// Gives the component its three common keywords; those special to one component are added to the
// returned list afterwards.
CComponentValueList *component(CResponseFileValueList *list, const char *name)
{
    return section(list, new CComponentValueList(name));
}

} // namespace

CComponentsValueList::CComponentsValueList() : CNamedValueList("components")
{
    client = component(this, "client");
    slim_client = component(this, "slim_client");
    rpc = component(this, "rpc");
    // Added to rpc and not to this list, so the keyword belongs to the rpc section although the
    // pointer is kept here. The same split lets sec_svr and sec_rep each have a "name" without a
    // clash.
    rpc_no_pesite_update = yesNo(rpc, "no_pesite_update");
    // Accepts 10 to 1440 and starts at the upper limit.
    rpc_pesite_update_time = number(rpc, "pesite_update_time", 10, 1440, 1440);
    sec_cl = component(this, "sec_cl");
    sec_svr = component(this, "sec_svr");
    sec_svr_name = text(sec_svr, "name", 256);
    sec_rep = component(this, "sec_rep");
    sec_rep_name = text(sec_rep, "name", 256);
    cds_cl = component(this, "cds_cl");
    cds_cl_proxy = yesNo(cds_cl, "proxy");
    cds_svr = component(this, "cds_svr");
    cds_second = component(this, "cds_second");
    cds_second_clearinghouse = text(cds_second, "clearinghouse", 256);
    gda_svr = component(this, "gda_svr");
    gda_svr_ldap_server = text(gda_svr, "ldap_server", 256);
    dts_client = component(this, "dts_client");
    dts_local = component(this, "dts_local");
    // Each role is an element with its own number; only the rows behind them are shared with
    // dts_global_role.
    dts_local_role = section(dts_local, new CRoleTableElement());
    dts_global = component(this, "dts_global");
    dts_global_role = section(dts_global, new CRoleTableElement());
    sec_audit = component(this, "sec_audit");
    ems = component(this, "ems");
    snmp = component(this, "snmp");
    snmp_trap = text(snmp, "snmp_trap", 512);
    // The member points to the first server. Servers from further sections are chained behind it
    // and deleted with it.
    pw_strength_svr = section(this, new CPasswordStrengthServerValueList());
    idms = component(this, "idms");
    nsid = component(this, "nsid");
    nsswitch = component(this, "nsswitch");
    pam = component(this, "pam");
}

CComponentsValueList::~CComponentsValueList()
{
    // The first ten entries are the keywords added to individual components. The component
    // destructor deletes only its own three elements, so each extra one has to be listed here or
    // it leaks.
    CResponseFileElement *owned[] = {rpc_no_pesite_update,
                                     rpc_pesite_update_time,
                                     sec_svr_name,
                                     sec_rep_name,
                                     cds_cl_proxy,
                                     cds_second_clearinghouse,
                                     gda_svr_ldap_server,
                                     dts_local_role,
                                     dts_global_role,
                                     snmp_trap,
                                     client,
                                     slim_client,
                                     rpc,
                                     sec_cl,
                                     sec_svr,
                                     sec_rep,
                                     cds_cl,
                                     cds_svr,
                                     cds_second,
                                     gda_svr,
                                     dts_client,
                                     dts_local,
                                     dts_global,
                                     sec_audit,
                                     ems,
                                     snmp,
                                     pw_strength_svr,
                                     idms,
                                     nsid,
                                     nsswitch,
                                     pam};
    for (CResponseFileElement *e : owned)
        delete e;
}

// ---- the top list ----

CCellValueList::CCellValueList() : CResponseFileValueList("", nullptr, " ", nullptr)
{
    // The limit is 255 and not 256, so a cell name has at most 254 characters.
    cell_name = text(this, "cell_name", 255);
    // The highest permitted number is also the default for these two, whereas the three minimum
    // ids below start at 100.
    max_unix_id = number(this, "max_unix_id", 0, INT32_MAX, INT32_MAX);
    cell_admin_unix_id = number(this, "cell_admin_unix_id", 0, INT32_MAX, INT32_MAX);
    cell_administrator = text(this, "cell_administrator", 256);
    min_group_unix_id = number(this, "min_group_unix_id", 0, INT32_MAX, 100);
    min_organization_unix_id = number(this, "min_organization_unix_id", 0, INT32_MAX, 100);
    min_principal_unix_id = number(this, "min_principal_unix_id", 0, INT32_MAX, 100);
    master_security_server = section(this, new CMachineValueList("master_security_server"));
    cds_server = section(this, new CMachineValueList("cds_server"));
    // every tree starts a new pass over host sections
    CHostValueList::readGlobalSection = 0;
    // Besides allowing a global section again, this makes the next host section drop the name
    // index. The flags are shared, so building another tree while one is being read would restart
    // that tree's pass too.
    CHostValueList::firstHostSection = 1;
    // This first host stands for the local machine, and hosts appended while reading hang behind
    // it.
    host = section(this, new CHostValueList());
}

CCellValueList::~CCellValueList()
{
    delete cell_name;
    delete max_unix_id;
    delete cell_admin_unix_id;
    delete cell_administrator;
    delete min_group_unix_id;
    delete min_organization_unix_id;
    delete min_principal_unix_id;
    delete master_security_server;
    delete cds_server;
    // Deletes the appended hosts as well, each through the nextInstance of the one before it.
    delete host;
}

// Returns 0 when everything was written and 1 on any failure. If the file cannot be opened,
// nothing is written.
int printDocs(const char *path, CResponseFileElement *element)
{
    CResponseFile file;
    if (file.open(path, "w") != 0)
        return 1;
    file.write("#");
    file.write("# Brix DCE 2.1 Config Response File Code Diagnostic");
    file.write("#");
    file.write("#");
    file.write("");
    // Without an element only the heading is written, and that still counts as success.
    if (element != nullptr)
        element->printDocs(&file);
    // Read before closing. A failed close counts as well, because buffered output may first fail
    // when it is flushed there.
    int failed = file.hadWriteError();
    if (file.close() != 0)
        failed = 1;
    return failed;
}
