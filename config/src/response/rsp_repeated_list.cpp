// Repeated sections (read twice: to identify the instance, then into it) and
// component sections.
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_value_list.h"

CRepeatedValueList::CRepeatedValueList(const char *listName) : CNamedValueList(listName) {}

// Each instance owns the one after it, so deleting the first deletes the whole chain. The previous
// instance is not told, which is why deletion goes through its nextInstance pointer, set to null
// by deleteRepeatedObject().
CRepeatedValueList::~CRepeatedValueList()
{
    if (nextInstance != nullptr)
        deleteRepeatedObject(nextInstance);
}

CRepeatedValueList *CRepeatedValueList::firstInstance()
{
    CRepeatedValueList *first = this;
    while (first->prevInstance != nullptr)
        first = first->prevInstance;
    return first;
}

CRepeatedValueList *CRepeatedValueList::lastInstance()
{
    CRepeatedValueList *last = this;
    // The first instance remembers the one appended last, so the forward walk starts there instead
    // of crossing the whole chain at each append.
    CRepeatedValueList *first = firstInstance();
    if (first->lastAppended != nullptr)
        last = first->lastAppended;
    while (last->nextInstance != nullptr)
        last = last->nextInstance;
    return last;
}

CRepeatedValueList *CRepeatedValueList::appendNewList()
{
    // The end must be found before the new instance is linked. The shortcut is then stored on the
    // first instance, the only place lastInstance() looks for it.
    CRepeatedValueList *last = lastInstance();
    CRepeatedValueList *created = newRepeatedObject();
    last->nextInstance = created;
    created->prevInstance = last;
    firstInstance()->lastAppended = created;
    return created;
}

CRepeatedValueList *CRepeatedValueList::findMatchingList(CRepeatedValueList *) { return nullptr; }

CRepeatedValueList *CRepeatedValueList::processNoMatch(CRepeatedValueList *) { return nullptr; }

void CRepeatedValueList::deleteRepeatedObject(CRepeatedValueList *&instance)
{
    delete instance;
    instance = nullptr;
}

void CRepeatedValueList::processMatch(CRepeatedValueList *) {}

void CRepeatedValueList::seedData(CRepeatedValueList *) {}

int CRepeatedValueList::preProcessList(CRepeatedValueList *) { return 1; }

int CRepeatedValueList::processFile()
{
    // The candidate is not linked into the chain, so the search cannot find it and deleting it
    // takes no other instance along.
    CRepeatedValueList *candidate = newRepeatedObject();
    int savedMode = theMode;
    theMode = 0;
    theInFile->setMark();
    // When the enclosing section is itself on its second read, even this first pass has to stay
    // silent.
    if (isSecondRead)
        candidate->setSecondRead();

    // first pass: the section's own values, with their reports
    status = candidate->readList();
    theInFile->gotoMark();
    // Restored before the matching calls, because an override of processNoMatch() may test
    // theMode.
    theMode = savedMode;

    CRepeatedValueList *target = nullptr;
    if (preProcessList(candidate) == 1) {
        target = findMatchingList(candidate);
        if (target != nullptr) {
            // The first section to match an instance only clears its flag; a later one for the
            // same instance goes to processMatch().
            if (target->firstMatch)
                target->firstMatch = 0;
            else
                processMatch(candidate);
        } else {
            target = processNoMatch(candidate);
        }
    }

    // second pass over the same lines, silent, into the instance it describes;
    // the section's result is the first pass's, also when the target is this one
    int result = status;
    if (target != nullptr) {
        target->setSecondRead();
        seedData(target);
        target->readList();
    } else {
        // Without a target the lines still have to be read, since gotoMark() went back to the
        // start of the section. The values go into the candidate and are dropped with it.
        candidate->setSecondRead();
        candidate->readList();
    }
    deleteRepeatedObject(candidate);
    status = result;
    return result;
}

CComponentValueList::CComponentValueList(const char *listName) : CNamedValueList(listName)
{
    static const CResponseTable states = CResponseTable::of({{"configured", 2},
                                                             {"not_configured", 0},
                                                             {"reconfigured", 888},
                                                             {"partially_configured", 1},
                                                             {"not_set", 999}});
    // Starts as kNotSet, so the state has no data until one is read, which keeps it distinct from
    // "not_configured" with its number 0.
    config_state = new CNotSetTableElement("config_state");
    config_state->table = states;
    unconfig_depend = new CYesNoTableElement("unconfig_depend");
    force_unconfig = new CYesNoTableElement("force_unconfig");
    addElement(config_state);
    addElement(unconfig_depend);
    addElement(force_unconfig);
}

CComponentValueList::~CComponentValueList()
{
    delete config_state;
    delete unconfig_depend;
    delete force_unconfig;
}

int CComponentValueList::hasData() { return CResponseFileValueList::hasData(); }
