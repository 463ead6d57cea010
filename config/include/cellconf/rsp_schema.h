// The sections and keywords of the response file that describes a cell and its
// hosts. Each section creates its elements in the order they are offered lines,
// appended when missing, and documented.
#pragma once

#include "cellconf/rsp_value_list.h"

class CMachineValueList : public CNamedValueList {
  public:
    explicit CMachineValueList(const char *name);
    ~CMachineValueList() override;
    CStringElement *tcpip_name;
    CStringElement *tcpip_addr;
};

// host_id and cds_replica: matched by tcpip_name, else by tcpip_addr.
class CRepeatedMachineValueList : public CRepeatedValueList {
  public:
    explicit CRepeatedMachineValueList(const char *name);
    ~CRepeatedMachineValueList() override;
    CRepeatedValueList *findMatchingList(CRepeatedValueList *candidate) override;
    CRepeatedValueList *processNoMatch(CRepeatedValueList *candidate) override;
    CRepeatedValueList *newRepeatedObject() override;
    void writeUnwritten() override;
    CRepeatedMachineValueList *appendNewList();

    CStringElement *tcpip_name;
    CStringElement *tcpip_addr;
};

class CKdcValueList : public CNamedValueList {
  public:
    explicit CKdcValueList(const char *name);
    ~CKdcValueList() override;
    CYesNoTableElement *certificate_based_login;
    CStringElement *kdc_ini_file;
    CStringElement *kdc_profile;
    CStringElement *kdc_passphrase;
};

class CLdapValueList : public CNamedValueList {
  public:
    explicit CLdapValueList(const char *name);
    ~CLdapValueList() override;
    // 1 when the file said anything about the LDAP registry.
    int wasSet();
    CStringElement *ldap_server;
    CStringElement *ldap_dn;
    CStringElement *ldap_dn_pw;
    CStringElement *ldap_auth;
    CYesNoTableElement *ldap_ssl;
    CStringElement *ldap_keyring;
    CStringElement *ldap_keyring_pw;
};

class CAccountValueList : public CRepeatedValueList {
  public:
    CAccountValueList();
    ~CAccountValueList() override;
    CRepeatedValueList *findMatchingList(CRepeatedValueList *candidate) override;
    CRepeatedValueList *processNoMatch(CRepeatedValueList *candidate) override;
    CRepeatedValueList *newRepeatedObject() override;
    void writeUnwritten() override;
    CAccountValueList *appendNewList();

    CStringElement *accountName; // keyword "name"
    CNotSetTableElement *protect_level;
};

class CPasswordStrengthServerValueList : public CComponentValueList, public CRepeatedValueList {
  public:
    CPasswordStrengthServerValueList();
    ~CPasswordStrengthServerValueList() override;
    int hasData() override;
    void writeUnwritten() override;
    CRepeatedValueList *findMatchingList(CRepeatedValueList *candidate) override;
    CRepeatedValueList *processNoMatch(CRepeatedValueList *candidate) override;
    CRepeatedValueList *newRepeatedObject() override;
    CPasswordStrengthServerValueList *appendNewList();
    // The name of the first account of this server, or null.
    const char *firstAccountName();

    CStringElement *server_command;
    CStringElement *command_args;
    CAccountValueList *account;
};

// Built but never part of the tree: a section of this name in a file is an
// unexpected keyword.
class CPasswordSyncServerValueList : public CComponentValueList {
  public:
    CPasswordSyncServerValueList();
    ~CPasswordSyncServerValueList() override;
    CYesNoTableElement *enable_sync;
    CNumericElement *retry_interval;
    CTableElement *foreign_protect_level;
    CTableElement *master_protect_level;
    CAccountValueList *account;
};

class CTimeProviderValueList : public CNamedValueList {
  public:
    CTimeProviderValueList();
    ~CTimeProviderValueList() override;
    CMachineValueList *providerName; // section "name"
    CTableElement *type;
};

class CComponentsValueList : public CNamedValueList {
  public:
    CComponentsValueList();
    ~CComponentsValueList() override;

    CComponentValueList *client;
    CComponentValueList *slim_client;
    CComponentValueList *rpc;
    CYesNoTableElement *rpc_no_pesite_update;
    CNumericElement *rpc_pesite_update_time;
    CComponentValueList *sec_cl;
    CComponentValueList *sec_svr;
    CStringElement *sec_svr_name;
    CComponentValueList *sec_rep;
    CStringElement *sec_rep_name;
    CComponentValueList *cds_cl;
    CYesNoTableElement *cds_cl_proxy;
    CComponentValueList *cds_svr;
    CComponentValueList *cds_second;
    CStringElement *cds_second_clearinghouse;
    CComponentValueList *gda_svr;
    CStringElement *gda_svr_ldap_server;
    CComponentValueList *dts_client;
    CComponentValueList *dts_local;
    CRoleTableElement *dts_local_role;
    CComponentValueList *dts_global;
    CRoleTableElement *dts_global_role;
    CComponentValueList *sec_audit;
    CComponentValueList *ems;
    CComponentValueList *snmp;
    CStringElement *snmp_trap;
    CPasswordStrengthServerValueList *pw_strength_svr;
    CComponentValueList *idms;
    CComponentValueList *nsid;
    CComponentValueList *nsswitch;
    CComponentValueList *pam;
};

class CHostValueList : public CRepeatedValueList {
  public:
    CHostValueList();
    ~CHostValueList() override;

    CRepeatedValueList *findMatchingList(CRepeatedValueList *candidate) override;
    CRepeatedValueList *processNoMatch(CRepeatedValueList *candidate) override;
    CRepeatedValueList *newRepeatedObject() override;
    void processMatch(CRepeatedValueList *candidate) override;
    void seedData(CRepeatedValueList *target) override;
    int preProcessList(CRepeatedValueList *candidate) override;

    // A section that names no host: no dce_hostname, and no tcpip_name or
    // tcpip_addr in its first host_id.
    int isGlobalSection();
    CHostValueList *findLocalHost();
    int localHasDCEHostname();

    CStringElement *dce_hostname;
    CStringElement *lan_profile;
    CStringElement *protocols;
    CTableElement *config_type;
    CYesNoTableElement *autostart;
    CYesNoTableElement *clean_autostart;
    CYesNoTableElement *sync_clock;
    CYesNoTableElement *wrap_audit_trail;
    CRepeatedMachineValueList *host_id;
    CMachineValueList *sync_server;
    CKdcValueList *public_key;
    CRepeatedMachineValueList *cds_replica;
    CLdapValueList *ldap_registry;
    CComponentsValueList *components;

    // Holds the values of the global host section; made once, kept for the process.
    static CHostValueList *globalHost();
    static int readGlobalSection;
    static int firstHostSection;

    static constexpr int kConfigFull = 0;
    static constexpr int kConfigLocal = 1;
    static constexpr int kConfigAdmin = 2;

  private:
    // The chain's host names indexed for matching, kept by the first instance for one
    // pass (rsp_host_index.cpp).
    struct NameIndex *nameIndex = nullptr;
    NameIndex &index();
    void resetNameIndex();
    void dropNameIndex();
};

// The top list: the whole response file.
class CCellValueList : public CResponseFileValueList {
  public:
    CCellValueList();
    ~CCellValueList() override;

    CStringElement *cell_name;
    CNumericElement *max_unix_id;
    CNumericElement *cell_admin_unix_id;
    CStringElement *cell_administrator;
    CNumericElement *min_group_unix_id;
    CNumericElement *min_organization_unix_id;
    CNumericElement *min_principal_unix_id;
    CMachineValueList *master_security_server;
    CMachineValueList *cds_server;
    CHostValueList *host;
};

// Writes a documentation response file for one value list or element: 0 when
// written whole, 1 when the file could not be opened, written or closed.
int printDocs(const char *path, CResponseFileElement *element);
