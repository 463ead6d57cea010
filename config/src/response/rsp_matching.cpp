// Which instance a repeated section describes: hosts by DCE host name or network
// name, host_id and cds_replica by address, accounts and password-strength
// servers by account name; and the host section's global and local handling.
#include <cstring>

#include "cellconf/data_hose.h"
#include "cellconf/messages.h"
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_schema.h"
#include "rsp_text.h"

namespace {

// Both texts set and equal without regard to case.
bool sameText(const CStringElement *a, const CStringElement *b)
{
    // Two texts that are empty but not null compare equal, so callers first check that the
    // instance's own text is not empty.
    if (a->text == nullptr || b->text == nullptr)
        return false;
    return a->lowerText() == b->lowerText();
}

// The name-based rule shared by accounts and password-strength servers: a named
// instance takes the section of its name; an unnamed one takes it when no named
// instance came before it, or when the section names nobody.
template <typename List, typename NameOf>
List *matchByName(List *first, List *candidate, NameOf nameOf)
{
    // Records whether a named instance has been passed. With the chain "a", unnamed: section "A"
    // takes the first, section "b" takes none because "a" came before the unnamed one, and a
    // section without a name takes the second. With only an unnamed instance, section "b" takes
    // that.
    bool fetched = false;
    for (List *inst = first; inst != nullptr; inst = static_cast<List *>(inst->nextInstance)) {
        CStringElement *own = nameOf(inst);
        CStringElement *theirs = nameOf(candidate);
        if (rspHasText(own)) {
            fetched = true;
            if (sameText(own, theirs))
                return inst;
        } else if (!fetched || !rspHasText(theirs)) {
            return inst;
        }
    }
    return nullptr;
}

} // namespace

// ---- host_id and cds_replica ----

CRepeatedValueList *CRepeatedMachineValueList::findMatchingList(CRepeatedValueList *candidateList)
{
    auto *candidate = dynamic_cast<CRepeatedMachineValueList *>(candidateList);
    if (candidate == nullptr)
        return nullptr;
    // An instance with a name is compared by name alone, and its address is consulted only when it
    // has no name. So a section giving just an address does not match an instance that has both,
    // even if the addresses agree.
    bool compared = false;
    for (auto *inst = static_cast<CRepeatedMachineValueList *>(firstInstance()); inst != nullptr;
         inst = static_cast<CRepeatedMachineValueList *>(inst->nextInstance)) {
        if (rspHasText(inst->tcpip_name)) {
            compared = true;
            if (sameText(inst->tcpip_name, candidate->tcpip_name))
                return inst;
        } else if (rspHasText(inst->tcpip_addr)) {
            compared = true;
            if (sameText(inst->tcpip_addr, candidate->tcpip_addr))
                return inst;
        } else if (!compared) {
            // A blank instance is taken only if nothing before it had a name or address. This is
            // how the first section fills the instance made along with its parent, instead of
            // appending another.
            return inst;
        }
    }
    return nullptr;
}

// The new instance receives the candidate's values at once, and processFile() then reads the
// section's lines into it again as the returned target.
CRepeatedValueList *CRepeatedMachineValueList::processNoMatch(CRepeatedValueList *candidate)
{
    CRepeatedMachineValueList *created = appendNewList();
    created->copyData(candidate);
    return created;
}

// The candidate is made under this section's own name, so that first-pass
// reports about a cds_replica section name cds_replica.
CRepeatedValueList *CRepeatedMachineValueList::newRepeatedObject() { return new CRepeatedMachineValueList(name); }

CRepeatedMachineValueList *CRepeatedMachineValueList::appendNewList()
{
    // The cast relies on newRepeatedObject() being overridden to create this same type, since the
    // base appendNewList() makes its instance through it.
    auto *created = static_cast<CRepeatedMachineValueList *>(CRepeatedValueList::appendNewList());
    // Makes the text empty instead of null and raises isSet. It has to come before the caller's
    // copyData(), which then overwrites it if the candidate has a name.
    created->tcpip_name->value("");
    return created;
}

void CRepeatedMachineValueList::writeUnwritten()
{
    // The qualified call bypasses virtual dispatch. An ordinary call would enter this function
    // again for the same instance and never end. Writing starts at this instance, so calling it on
    // a later one skips those before it.
    for (CRepeatedValueList *inst = this; inst != nullptr; inst = inst->nextInstance)
        inst->CResponseFileValueList::writeUnwritten();
}

// ---- account ----

CRepeatedValueList *CAccountValueList::findMatchingList(CRepeatedValueList *candidateList)
{
    auto *candidate = dynamic_cast<CAccountValueList *>(candidateList);
    if (candidate == nullptr)
        return nullptr;
    // Accounts are told apart by name alone; protect_level plays no part in the choice.
    return matchByName(static_cast<CAccountValueList *>(firstInstance()), candidate,
                       [](CAccountValueList *a) { return a->accountName; });
}

CRepeatedValueList *CAccountValueList::processNoMatch(CRepeatedValueList *candidate)
{
    CAccountValueList *created = appendNewList();
    created->copyData(candidate);
    return created;
}

CRepeatedValueList *CAccountValueList::newRepeatedObject() { return new CAccountValueList(); }

CAccountValueList *CAccountValueList::appendNewList()
{
    auto *created = static_cast<CAccountValueList *>(CRepeatedValueList::appendNewList());
    // Gives an appended account a non-null name, which copyData() replaces when the candidate's
    // name was set.
    created->accountName->value("");
    return created;
}

void CAccountValueList::writeUnwritten()
{
    for (CRepeatedValueList *inst = this; inst != nullptr; inst = inst->nextInstance)
        inst->CResponseFileValueList::writeUnwritten();
}

// ---- pw_strength_svr ----

CRepeatedValueList *CPasswordStrengthServerValueList::findMatchingList(CRepeatedValueList *candidateList)
{
    auto *candidate = dynamic_cast<CPasswordStrengthServerValueList *>(candidateList);
    if (candidate == nullptr)
        return nullptr;
    // A server has no name of its own, so the name in its nested account identifies it. Two
    // sections with the same command but different account names are different servers.
    return matchByName(static_cast<CPasswordStrengthServerValueList *>(firstInstance()), candidate,
                       [](CPasswordStrengthServerValueList *s) { return s->account->accountName; });
}

CRepeatedValueList *CPasswordStrengthServerValueList::processNoMatch(CRepeatedValueList *candidate)
{
    CPasswordStrengthServerValueList *created = appendNewList();
    created->copyData(candidate);
    return created;
}

CRepeatedValueList *CPasswordStrengthServerValueList::newRepeatedObject()
{
    return new CPasswordStrengthServerValueList();
}

CPasswordStrengthServerValueList *CPasswordStrengthServerValueList::appendNewList()
{
    auto *created = static_cast<CPasswordStrengthServerValueList *>(CRepeatedValueList::appendNewList());
    // These three texts start as empty and set. As with the other lists, this must precede
    // copyData() or it would erase the copied values.
    created->server_command->value("");
    created->command_args->value("");
    created->account->accountName->value("");
    return created;
}

void CPasswordStrengthServerValueList::writeUnwritten()
{
    for (CRepeatedValueList *inst = this; inst != nullptr; inst = inst->nextInstance)
        inst->CResponseFileValueList::writeUnwritten();
}

// ---- host ----

int CHostValueList::readGlobalSection = 0;
// Both flags are shared by all hosts, so they describe one pass over one tree at a time. The
// CCellValueList constructor puts them back to their starting values.
int CHostValueList::firstHostSection = 1;

CHostValueList *CHostValueList::globalHost()
{
    // made on first use and kept for the life of the process
    static CHostValueList *const global = new CHostValueList();
    // This host belongs to no chain. It only holds the values of the global section, for
    // seedData() to copy into the other hosts.
    return global;
}

CHostValueList::CHostValueList() : CNamedValueList("host"), CRepeatedValueList("host")
{
    dce_hostname = new CStringElement("dce_hostname", 256);
    lan_profile = new CStringElement("lan_profile", 256);
    protocols = new CStringElement("protocols", 80);
    config_type = new CTableElement("config_type");
    // The rows must be in place before any line is read, because value() rejects a word that has
    // no row.
    config_type->addRow("full", kConfigFull);
    config_type->addRow("local", kConfigLocal);
    config_type->addRow("admin", kConfigAdmin);
    autostart = new CYesNoTableElement("autostart");
    clean_autostart = new CYesNoTableElement("clean_autostart");
    sync_clock = new CYesNoTableElement("sync_clock");
    wrap_audit_trail = new CYesNoTableElement("wrap_audit_trail");
    host_id = new CRepeatedMachineValueList("host_id");
    sync_server = new CMachineValueList("sync_server");
    public_key = new CKdcValueList("public_key");
    cds_replica = new CRepeatedMachineValueList("cds_replica");
    ldap_registry = new CLdapValueList("ldap_registry");
    components = new CComponentsValueList();
    // A member has to appear both here and in the destructor's array: left out here its keyword is
    // not part of the section, left out there it leaks.
    CResponseFileElement *order[] = {dce_hostname,    lan_profile, protocols,        config_type, autostart,
                                     clean_autostart, sync_clock,  wrap_audit_trail, host_id,     sync_server,
                                     public_key,      cds_replica, ldap_registry,    components};
    for (CResponseFileElement *e : order)
        addElement(e);
}

CHostValueList::~CHostValueList()
{
    CResponseFileElement *owned[] = {dce_hostname,    lan_profile, protocols,        config_type, autostart,
                                     clean_autostart, sync_clock,  wrap_audit_trail, host_id,     sync_server,
                                     public_key,      cds_replica, ldap_registry,    components};
    for (CResponseFileElement *e : owned)
        delete e;
    // The index hangs on the first instance of the chain, so for the other hosts this deletes a
    // null pointer.
    dropNameIndex();
}

// The first instance in the chain stands for the local host; hosts from other sections are
// appended behind it.
CHostValueList *CHostValueList::findLocalHost() { return static_cast<CHostValueList *>(firstInstance()); }

int CHostValueList::localHasDCEHostname() { return rspHasText(findLocalHost()->dce_hostname) ? 1 : 0; }

int CHostValueList::isGlobalSection()
{
    // Only the first host_id instance is looked at. One name or address there, or a dce_hostname,
    // makes the section an ordinary host.
    return !rspHasText(dce_hostname) && !rspHasText(host_id->tcpip_name) && !rspHasText(host_id->tcpip_addr);
}

// Returns 0 for a global section, which makes processFile() skip matching, and 1 for an ordinary
// one. Only a global section that comes before every other host section is copied to globalHost().
// One that comes later, or a second one, gets a message and status 2.
int CHostValueList::preProcessList(CRepeatedValueList *candidateList)
{
    auto *candidate = dynamic_cast<CHostValueList *>(candidateList);
    // a new pass reads the names afresh
    if (firstHostSection)
        resetNameIndex();
    int global = candidate != nullptr && candidate->isGlobalSection();
    if (global) {
        if (readGlobalSection) {
            PutMsg(262, EndMsg);
            // Status 1 is kept in preference to 2. processFile() reads status after this call, so
            // a 2 set here becomes the section's result.
            if (status != 1)
                status = 2;
        } else if (firstHostSection) {
            PutMsg(261, EndMsg);
            // The values have to be copied now, since processFile() deletes the candidate at its
            // end.
            globalHost()->copyData(candidate);
        } else {
            PutMsg(263, EndMsg);
            if (status != 1)
                status = 2;
        }
        readGlobalSection = 1;
    }
    // Cleared after any host section, global or not, so a global section that follows an ordinary
    // one falls into the last case above.
    firstHostSection = 0;
    return global ? 0 : 1;
}

void CHostValueList::seedData(CRepeatedValueList *target)
{
    // processFile() calls this before the second read, so the section's own lines overwrite the
    // global values.
    if (readGlobalSection && target != nullptr)
        target->copyData(globalHost());
}

CRepeatedValueList *CHostValueList::processNoMatch(CRepeatedValueList *candidateList)
{
    auto *candidate = dynamic_cast<CHostValueList *>(candidateList);
    if (candidate == nullptr)
        return nullptr;
    // The type is changed on the candidate to settle the test below: a "full" section is treated
    // as "admin" and can get a new host, while a "local" one cannot.
    if (candidate->config_type->intValue() == kConfigFull)
        candidate->config_type->value("admin");
    // processFile() has already restored theMode, so this tests the caller's mode and not the 0
    // used in the first pass. The new host is returned without the candidate's values; seedData()
    // and the second read fill it.
    if (candidate->config_type->intValue() == kConfigAdmin && theMode == 0)
        return appendNewList();
    return nullptr;
}

// Reached when a section matches a host that an earlier section has already matched. As elsewhere,
// status 1 is not lowered to 2.
void CHostValueList::processMatch(CRepeatedValueList *)
{
    PutMsg(267, EndMsg);
    if (status != 1)
        status = 2;
}

CRepeatedValueList *CHostValueList::newRepeatedObject() { return new CHostValueList(); }
