// The data hose: values between the response-file lists and the cell and host records.
#include "cellconf/data_hose.h"

#include "cellconf/host_info.h"
#include "cellconf/host_resolver.h"
#include "cellconf/messages.h"
#include "cellconf/rsp_schema.h"
#include "rsp_text.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <strings.h>

namespace {

constexpr int kConfigured = 2;
constexpr int kReconfigured = 888;
constexpr int kToUnconfigure = 3;
constexpr int kAdmin = 2;
constexpr uint32_t kAdminPrerequisites = 0x80007;
constexpr uint32_t kAdminUnconfigure = 0x38655f;
constexpr int kStrengthBit = COMP_BIT_PW_STRENGTH_SVR;
constexpr uint32_t kStrengthMask = 0x40003;

// A text element's value into a record field: only when it has one, never past the field.
void take(char *field, size_t size, const CStringElement *e)
{
    if (e != nullptr && e->text != nullptr)
        std::snprintf(field, size, "%s", e->text);
}

template <size_t N>
void take(char (&field)[N], const CStringElement *e)
{
    take(field, N, e);
}

// Set while dropUncarriedValues walks a record: a refused value is emptied in the record.
thread_local bool t_scrubbing = false;
// The refusal count of the hose whose record-to-list copy is running.
thread_local int *t_refused = nullptr;

// Points the refusals of one record-to-list copy at its hose.
class CountRefusals {
  public:
    explicit CountRefusals(int *count) : saved_(t_refused) { t_refused = count; }
    ~CountRefusals() { t_refused = saved_; }
    CountRefusals(const CountRefusals &) = delete;
    CountRefusals &operator=(const CountRefusals &) = delete;

  private:
    int *saved_;
};

// A record's value into its element. A value the file cannot carry is never written as it
// stands (it would open a section, end the line or lose its blanks): when writing, or
// when a gathering checks its record, it is reported and left out.
void give(CStringElement *e, const char *field)
{
    if ((CResponseFileElement::theMode == 1 || t_scrubbing) && !rspCarriesValue(field)) {
        PutMsg(266, e->secret ? "" : rspPrintable(field).c_str(), e->name, EndMsg);
        if (t_refused != nullptr)
            ++*t_refused;
        if (t_scrubbing)
            const_cast<char *>(field)[0] = '\0'; // a field of the caller's record, or a temporary
        return;
    }
    e->value(field);
}

struct ComponentRow {
    CComponentValueList *CComponentsValueList::*section;
    COMP dce_components::*comp;
    int bit;
    uint32_t mask;
};

// list-to-record order: later sections override the prerequisite marks of earlier ones
const ComponentRow kComponents[] = {
    {&CComponentsValueList::slim_client, &dce_components::slim_client, COMP_BIT_SLIM_CLIENT, 0},
    {&CComponentsValueList::dts_client, &dce_components::dts_client, COMP_BIT_DTS_CLIENT, 0x40003},
    {&CComponentsValueList::dts_local, &dce_components::dts_local, COMP_BIT_DTS_LOCAL, 0x40003},
    {&CComponentsValueList::dts_global, &dce_components::dts_global, COMP_BIT_DTS_GLOBAL, 0x40003},
    {&CComponentsValueList::ems, &dce_components::ems, COMP_BIT_EMS, 0x40003},
    {&CComponentsValueList::gda_svr, &dce_components::gda_svr, COMP_BIT_GDA_SVR, 0x40003},
    {&CComponentsValueList::cds_second, &dce_components::cds_second, COMP_BIT_CDS_SECOND, 0x40003},
    {&CComponentsValueList::sec_audit, &dce_components::sec_audit, COMP_BIT_SEC_AUDIT, 0x40003},
    {nullptr, nullptr, kStrengthBit, kStrengthMask}, // the pw_strength_svr sections
    {&CComponentsValueList::sec_rep, &dce_components::sec_rep, COMP_BIT_SEC_REP, 0x40003},
    {&CComponentsValueList::cds_svr, &dce_components::cds_svr, COMP_BIT_CDS_SVR, 0x40003},
    {&CComponentsValueList::cds_cl, &dce_components::cds_cl, COMP_BIT_CDS_CL, 0x40001},
    {&CComponentsValueList::sec_cl, &dce_components::sec_cl, COMP_BIT_SEC_CL, 0x40000},
    {&CComponentsValueList::sec_svr, &dce_components::sec_svr, COMP_BIT_SEC_SVR, 0x40001},
    {&CComponentsValueList::rpc, &dce_components::rpc, COMP_BIT_RPC, 0},
    {&CComponentsValueList::snmp, &dce_components::snmp, COMP_BIT_SNMP, 0},
    {&CComponentsValueList::idms, &dce_components::idms, COMP_BIT_IDMS, 0x40003},
    {&CComponentsValueList::nsid, &dce_components::nsid, COMP_BIT_NSID, 0x40003},
    {&CComponentsValueList::nsswitch, &dce_components::nsswitch, COMP_BIT_NSSWITCH, 0x40001},
    {&CComponentsValueList::pam, &dce_components::pam, COMP_BIT_PAM, 0x40001},
};

const ComponentRow *row_for(int bit)
{
    for (const ComponentRow &r : kComponents)
        if (r.bit == bit && r.comp != nullptr)
            return &r;
    return nullptr;
}

// The extra keys of a component, list to record (only for the states 2 and 888).
void take_extras(dce_host_data *host, CComponentsValueList *c, int bit)
{
    switch (bit) {
    case COMP_BIT_DTS_LOCAL:
        host->role = static_cast<unsigned char>(c->dts_local_role->intValue());
        break;
    case COMP_BIT_DTS_GLOBAL:
        host->role = static_cast<unsigned char>(c->dts_global_role->intValue());
        break;
    case COMP_BIT_GDA_SVR:
        take(host->ldap_server, c->gda_svr_ldap_server);
        break;
    case COMP_BIT_CDS_SECOND:
        take(host->clearinghouse, c->cds_second_clearinghouse);
        break;
    case COMP_BIT_SEC_REP:
        take(host->sec_svr_name, c->sec_rep_name);
        break;
    case COMP_BIT_SEC_SVR:
        take(host->sec_svr_name, c->sec_svr_name);
        break;
    case COMP_BIT_CDS_CL:
        host->proxy = static_cast<int16_t>(c->cds_cl_proxy->intValue());
        break;
    case COMP_BIT_RPC:
        host->pesite_update_time = static_cast<int16_t>(c->rpc_pesite_update_time->value());
        host->no_pesite_update = static_cast<int16_t>(c->rpc_no_pesite_update->intValue());
        break;
    case COMP_BIT_SNMP:
        take(host->snmp_trap, c->snmp_trap);
        break;
    default:
        break;
    }
}

void give_extras(CComponentsValueList *c, const dce_host_data *host)
{
    const dce_components *comps = host->components;
    c->dts_local_role->intValue(host->role);
    c->dts_global_role->intValue(host->role);
    give(c->gda_svr_ldap_server, host->ldap_server);
    give(c->cds_second_clearinghouse, host->clearinghouse);
    if (comps->sec_rep.state != 0)
        give(c->sec_rep_name, host->sec_svr_name);
    if (comps->sec_svr.state != 0)
        give(c->sec_svr_name, host->sec_svr_name);
    c->cds_cl_proxy->intValue(host->proxy);
    c->rpc_pesite_update_time->value(static_cast<int32_t>(host->pesite_update_time));
    c->rpc_no_pesite_update->intValue(host->no_pesite_update);
    give(c->snmp_trap, host->snmp_trap);
}

// One component section into its COMP.
void update_component(dce_host_data *host, CComponentsValueList *c, const ComponentRow &r)
{
    CComponentValueList *section = c->*r.section;
    COMP &comp = host->components->*r.comp;
    int value = section->config_state->intValue();
    comp.force_unconfig = static_cast<int16_t>(section->force_unconfig->intValue());
    comp.unconfig_depend = static_cast<int16_t>(section->unconfig_depend->intValue());
    if (value == kConfigured || value == kReconfigured)
        take_extras(host, c, r.bit);
    CDataHose::updateComponentInfo2(host, &comp.state, value, &comp.reconfigure, r.bit, r.mask);
}

// The pw_strength_svr sections into the host's chain of strength servers.
void update_strength_servers(dce_host_data *host, CPasswordStrengthServerValueList *first)
{
    STRN_COMP *head = &host->components->pw_strength_svr;
    for (auto *s = static_cast<CPasswordStrengthServerValueList *>(first->firstInstance()); s != nullptr;
         s = static_cast<CPasswordStrengthServerValueList *>(s->nextInstance)) {
        if (!s->config_state->isSet)
            continue;
        const char *account = s->firstAccountName();
        STRN_COMP *entry = nullptr;
        STRN_COMP *last = head;
        for (STRN_COMP *e = head; e != nullptr; e = e->next) {
            last = e;
            if (account == nullptr || !*account || !e->name[0] || std::strcmp(e->name, account) == 0) {
                entry = e;
                break;
            }
        }
        if (entry == nullptr)
            entry = add_strn_svr(last);
        if (entry == nullptr)
            return;
        entry->force_unconfig = static_cast<int16_t>(s->force_unconfig->intValue());
        entry->unconfig_depend = static_cast<int16_t>(s->unconfig_depend->intValue());
        take(entry->server_command, s->server_command);
        take(entry->command_args, s->command_args);
        if (account != nullptr)
            std::snprintf(entry->name, sizeof entry->name, "%s", account);
        int level = s->account->protect_level->intValue();
        if (level != CNotSetTableElement::kNotSet) {
            entry->protect_level = static_cast<unsigned char>(level);
            entry->protect_level_set = 1;
        }
        CDataHose::updateComponentInfo2(host, &entry->state, s->config_state->intValue(), &entry->reconfigure,
                                        kStrengthBit, kStrengthMask);
    }
}

// The addresses of the cds_replica sections, blank-separated, as many as fit the field.
void take_replicas(dce_host_data *host, CRepeatedMachineValueList *first)
{
    std::string joined;
    for (auto *r = static_cast<CRepeatedMachineValueList *>(first->firstInstance()); r != nullptr;
         r = static_cast<CRepeatedMachineValueList *>(r->nextInstance)) {
        std::string address;
        if (r->tcpip_addr->text != nullptr && *r->tcpip_addr->text) {
            address = r->tcpip_addr->text;
        } else if (r->tcpip_name->text != nullptr && *r->tcpip_name->text) {
            std::string official;
            if (!CurrentHostResolver().AddressOf(r->tcpip_name->text, &address, &official))
                address.clear();
        }
        if (address.empty())
            continue;
        std::string next = joined.empty() ? address : joined + " " + address;
        if (next.size() >= sizeof host->cds_replica)
            break; // entries that do not fit are dropped
        joined = next;
    }
    std::snprintf(host->cds_replica, sizeof host->cds_replica, "%s", joined.c_str());
}

// One host section into its host record.
void take_host(dce_host_data *host, CHostValueList *h)
{
    take(host->dce_hostname, h->dce_hostname);
    _adapter_info **node = &host->adapters;
    for (auto *id = static_cast<CRepeatedMachineValueList *>(h->host_id->firstInstance()); id != nullptr;
         id = static_cast<CRepeatedMachineValueList *>(id->nextInstance)) {
        if (*node == nullptr)
            *node = new (std::nothrow) _adapter_info();
        if (*node == nullptr)
            break;
        take((*node)->tcpip_name, id->tcpip_name);
        take((*node)->tcpip_addr, id->tcpip_addr);
        node = &(*node)->next;
    }
    take(host->lan_profile, h->lan_profile);
    CDataHose::selectProtocols(h->protocols->text, &host->protocols);
    host->config_type = static_cast<unsigned char>(h->config_type->intValue());
    host->autostart = static_cast<int16_t>(h->autostart->intValue());
    host->clean_autostart = static_cast<int16_t>(h->clean_autostart->intValue());
    host->sync_clock = static_cast<int16_t>(h->sync_clock->intValue());
    host->wrap_audit_trail = static_cast<int16_t>(h->wrap_audit_trail->intValue());
    take(host->sync_server_name, h->sync_server->tcpip_name);
    take(host->sync_server_addr, h->sync_server->tcpip_addr);
    CComponentsValueList *c = h->components;
    CDataHose::setClientState(host, c->client);
    host->certificate_based_login = static_cast<int16_t>(h->public_key->certificate_based_login->intValue());
    take(host->kdc_ini_file, h->public_key->kdc_ini_file);
    take(host->kdc_profile, h->public_key->kdc_profile);
    take(host->kdc_passphrase, h->public_key->kdc_passphrase);
    take_replicas(host, h->cds_replica);

    for (const ComponentRow &r : kComponents) {
        if (r.section == nullptr) {
            update_strength_servers(host, c->pw_strength_svr);
            continue;
        }
        if ((c->*r.section)->config_state->isSet)
            update_component(host, c, r);
    }

    CLdapValueList *ldap = h->ldap_registry;
    if (ldap->wasSet())
        host->ldap_registry_set = 1;
    take(host->ldap_server, ldap->ldap_server);
    take(host->ldap_dn, ldap->ldap_dn);
    take(host->ldap_dn_pw, ldap->ldap_dn_pw);
    take(host->ldap_auth, ldap->ldap_auth);
    take(host->ldap_keyring, ldap->ldap_keyring);
    take(host->ldap_keyring_pw, ldap->ldap_keyring_pw);
    host->ldap_ssl = static_cast<int16_t>(ldap->ldap_ssl->intValue());

    static std::atomic<bool> conflict_reported{false};
    CStringElement *gda = c->gda_svr_ldap_server;
    CStringElement *reg = ldap->ldap_server;
    if (gda->isSet && reg->isSet && std::strcmp(gda->text ? gda->text : "", reg->text ? reg->text : "") != 0 &&
        !conflict_reported.exchange(true)) {
        PutMsg(278, gda->text ? gda->text : "", "ldap_server", "gda_svr", reg->text ? reg->text : "", "ldap_server",
               "ldap_registry", reg->text ? reg->text : "", "ldap_registry", EndMsg);
    }
}

// One host record into its host section.
void give_host(CHostValueList *h, const dce_host_data *host)
{
    give(h->dce_hostname, host->dce_hostname);
    give(h->lan_profile, host->lan_profile);
    give(h->sync_server->tcpip_name, host->sync_server_name);
    give(h->sync_server->tcpip_addr, host->sync_server_addr);
    give(h->public_key->kdc_ini_file, host->kdc_ini_file);
    give(h->public_key->kdc_profile, host->kdc_profile);
    give(h->public_key->kdc_passphrase, host->kdc_passphrase);
    char *protocols = CDataHose::getProtocols(host->protocols);
    give(h->protocols, protocols);
    delete[] protocols;
    h->config_type->intValue(host->config_type);
    h->autostart->intValue(host->autostart);
    h->clean_autostart->intValue(host->clean_autostart);
    h->sync_clock->intValue(host->sync_clock);
    h->wrap_audit_trail->intValue(host->wrap_audit_trail);
    h->public_key->certificate_based_login->intValue(host->certificate_based_login);

    CRepeatedMachineValueList *id = h->host_id;
    for (const _adapter_info *a = host->adapters; a != nullptr; a = a->next) {
        give(id->tcpip_name, a->tcpip_name);
        give(id->tcpip_addr, a->tcpip_addr);
        if (a->next != nullptr)
            id = id->nextInstance != nullptr ? static_cast<CRepeatedMachineValueList *>(id->nextInstance)
                                             : id->appendNewList();
    }

    if (host->ldap_registry_set) {
        CLdapValueList *ldap = h->ldap_registry;
        give(ldap->ldap_server, host->ldap_server);
        give(ldap->ldap_dn, host->ldap_dn);
        give(ldap->ldap_dn_pw, host->ldap_dn_pw);
        give(ldap->ldap_auth, host->ldap_auth);
        ldap->ldap_ssl->intValue(host->ldap_ssl);
        give(ldap->ldap_keyring_pw, host->ldap_keyring_pw);
        std::string keyring = host->ldap_keyring;
        if (host->keyring_entry[0])
            keyring += std::string(":") + host->keyring_entry;
        give(ldap->ldap_keyring, keyring.c_str());
    }

    if (host->cds_replica[0]) {
        CRepeatedMachineValueList *r = h->cds_replica;
        std::string list = host->cds_replica;
        size_t at = 0;
        bool first = true;
        while ((at = list.find_first_not_of(' ', at)) != std::string::npos) {
            size_t end = list.find(' ', at);
            std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? list.size() : end;
            if (!first)
                r = r->nextInstance != nullptr ? static_cast<CRepeatedMachineValueList *>(r->nextInstance)
                                               : r->appendNewList();
            first = false;
            std::string address = word, official;
            if (!IsIpAddrForm(word.c_str()) && !CurrentHostResolver().AddressOf(word, &address, &official))
                address.clear();
            give(r->tcpip_addr, address.c_str());
        }
    }

    CComponentsValueList *c = h->components;
    const dce_components *comps = host->components;
    for (const ComponentRow &r : kComponents) {
        if (r.section == nullptr)
            continue;
        CComponentValueList *s = c->*r.section;
        const COMP &comp = comps->*r.comp;
        s->config_state->intValue(CDataHose::translateConfigState(comp.state, comp.reconfigure));
        s->force_unconfig->intValue(comp.force_unconfig);
        s->unconfig_depend->intValue(comp.unconfig_depend);
    }
    give_extras(c, host);

    CPasswordStrengthServerValueList *s = c->pw_strength_svr;
    for (const STRN_COMP *e = &comps->pw_strength_svr; e != nullptr; e = e->next) {
        s->config_state->intValue(CDataHose::translateConfigState(e->state, e->reconfigure));
        s->force_unconfig->intValue(e->force_unconfig);
        s->unconfig_depend->intValue(e->unconfig_depend);
        give(s->server_command, e->server_command);
        give(s->command_args, e->command_args);
        give(s->account->accountName, e->name);
        if (e->protect_level_set)
            s->account->protect_level->intValue(e->protect_level);
        if (e->next != nullptr)
            s = s->nextInstance != nullptr ? static_cast<CPasswordStrengthServerValueList *>(s->nextInstance)
                                           : s->appendNewList();
    }
}

} // namespace

void CDataHose::copy(dce_cell_data *cell, CCellValueList *list)
{
    take(cell->cell_name, list->cell_name);
    take(cell->cell_administrator, list->cell_administrator);
    cell->max_unix_id = list->max_unix_id->value();
    cell->cell_admin_unix_id = list->cell_admin_unix_id->value();
    cell->min_principal_unix_id = list->min_principal_unix_id->value();
    cell->min_group_unix_id = list->min_group_unix_id->value();
    cell->min_organization_unix_id = list->min_organization_unix_id->value();
    take(cell->master_security_server_name, list->master_security_server->tcpip_name);
    take(cell->master_security_server_addr, list->master_security_server->tcpip_addr);
    take(cell->cds_server_name, list->cds_server->tcpip_name);
    take(cell->cds_server_addr, list->cds_server->tcpip_addr);
}

void CDataHose::copy(CCellValueList *list, dce_cell_data *cell)
{
    CountRefusals counting(&refused_);
    give(list->cell_name, cell->cell_name);
    give(list->cell_administrator, cell->cell_administrator);
    list->max_unix_id->value(cell->max_unix_id);
    list->cell_admin_unix_id->value(cell->cell_admin_unix_id);
    list->min_principal_unix_id->value(cell->min_principal_unix_id);
    list->min_group_unix_id->value(cell->min_group_unix_id);
    list->min_organization_unix_id->value(cell->min_organization_unix_id);
    give(list->master_security_server->tcpip_name, cell->master_security_server_name);
    give(list->master_security_server->tcpip_addr, cell->master_security_server_addr);
    give(list->cds_server->tcpip_name, cell->cds_server_name);
    give(list->cds_server->tcpip_addr, cell->cds_server_addr);
}

void CDataHose::copy(dce_cell_data *cell, CHostValueList *first)
{
    dce_host_data *host = cell->hosts;
    for (auto *h = static_cast<CHostValueList *>(first->firstInstance()); h != nullptr && host != nullptr;
         h = static_cast<CHostValueList *>(h->nextInstance)) {
        take_host(host, h);
        if (h->nextInstance == nullptr)
            break;
        // a record read before is filled again, never appended a second time
        host = host->next != nullptr ? host->next : CreateAdminHost(cell);
    }
}

void CDataHose::copy(CHostValueList *first, dce_host_data *host)
{
    CountRefusals counting(&refused_);
    CHostValueList *h = first;
    for (const dce_host_data *r = host; r != nullptr; r = r->next) {
        if (r != host)
            h = h->nextInstance != nullptr ? static_cast<CHostValueList *>(h->nextInstance)
                                           : static_cast<CHostValueList *>(h->appendNewList());
        give_host(h, r);
    }
}

void CDataHose::selectProtocols(const char *text, uint16_t *set)
{
    if (text == nullptr || std::strspn(text, " ,\t") == std::strlen(text))
        return;
    *set = 0;
    std::string all = text;
    size_t at = 0;
    while ((at = all.find_first_not_of(", \t", at)) != std::string::npos) {
        size_t end = all.find_first_of(", \t", at);
        std::string word = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? all.size() : end;
        const char *w = word.c_str();
        if (strcasecmp(w, "tcpip") == 0 || strcasecmp(w, "all") == 0)
            *set |= PROTOCOL_TCP | PROTOCOL_UDP;
        else if (strcasecmp(w, "tcpip_connection_oriented") == 0)
            *set |= PROTOCOL_TCP;
        else if (strcasecmp(w, "tcpip_connectionless") == 0)
            *set |= PROTOCOL_UDP;
    }
}

char *CDataHose::getProtocols(uint16_t set)
{
    std::string text;
    if (set == 0) {
        text = "none";
    } else {
        if (set & PROTOCOL_TCP)
            text += "tcpip_connection_oriented,";
        if (set & PROTOCOL_UDP)
            text += "tcpip_connectionless,";
        if (!text.empty())
            text.pop_back();
    }
    char *out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void CDataHose::updateComponentInfo(dce_host_data *host, CComponentValueList *section, int bit)
{
    // the section's own values; its extra keys need its components list (copy() does that)
    const ComponentRow *r = row_for(bit);
    if (r == nullptr || host == nullptr || section == nullptr)
        return;
    COMP &comp = host->components->*r->comp;
    int value = section->config_state->intValue();
    comp.force_unconfig = static_cast<int16_t>(section->force_unconfig->intValue());
    comp.unconfig_depend = static_cast<int16_t>(section->unconfig_depend->intValue());
    updateComponentInfo2(host, &comp.state, value, &comp.reconfigure, bit, section->config_state->isSet ? r->mask : 0);
}

void CDataHose::updateComponentInfo2(dce_host_data *host, int16_t *state, int value, int16_t *reconfigure, int bit,
                                     uint32_t mask)
{
    bool admin = host->config_type == kAdmin;
    if (value == 0) {
        if (!admin)
            *state = 0;
        else if (static_cast<uint32_t>(bit) & kAdminUnconfigure)
            *state = kToUnconfigure;
        return;
    }
    if (value != kConfigured && value != kReconfigured)
        return;
    if (value == kReconfigured)
        *reconfigure = 1;
    *state = kConfigured;
    if (admin)
        mask &= kAdminPrerequisites;
    dce_components *c = host->components;
    for (const ComponentRow &r : kComponents) {
        if (!(mask & static_cast<uint32_t>(r.bit)))
            continue;
        if (r.comp != nullptr) {
            (c->*r.comp).state = kConfigured;
        } else {
            for (STRN_COMP *e = &c->pw_strength_svr; e != nullptr; e = e->next)
                e->state = kConfigured;
        }
    }
}

int CDataHose::translateConfigState(int state, int reconfigure)
{
    if (state == kConfigured && reconfigure == 1)
        return kReconfigured;
    if (state == kToUnconfigure)
        return 0;
    return state;
}

void CDataHose::setClientState(dce_host_data *host, CComponentValueList *client)
{
    if (client == nullptr)
        return;
    int value = client->config_state->intValue();
    dce_components *c = host->components;
    COMP *entries[] = {&c->sec_cl, &c->cds_cl, &c->dts_client};
    const int bits[] = {COMP_BIT_SEC_CL, COMP_BIT_CDS_CL, COMP_BIT_DTS_CLIENT};
    if (value != CNotSetTableElement::kNotSet)
        for (int i = 0; i < 3; ++i)
            updateComponentInfo2(host, &entries[i]->state, value, &entries[i]->reconfigure, bits[i], 0);
    for (COMP *e : entries) {
        e->unconfig_depend = static_cast<int16_t>(client->unconfig_depend->intValue());
        e->force_unconfig = static_cast<int16_t>(client->force_unconfig->intValue());
    }
}

int CDataHose::dropUncarriedValues(dce_cell_data *cell)
{
    if (cell == nullptr || cell->hosts == nullptr)
        return 0;
    CCellValueList list;
    t_scrubbing = true;
    CDataHose hose;
    hose.copy(&list, cell);
    hose.copy(list.host, cell->hosts);
    t_scrubbing = false;
    return hose.refused();
}
