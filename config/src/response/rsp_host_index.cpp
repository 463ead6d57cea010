// Matching of host sections through an index of the hosts read so far.
//
// A host section matches the first earlier host with the same dce_hostname or with a
// network name that names the same machine (CDataHose::isSameTCPIPName). Asked of
// every earlier host, a file of n hosts costs n(n-1)/2 comparisons, each resolving a
// short name again. Here every host's names are turned once into the lower-case texts
// a name of another section would have to equal (the name itself, its short form, and
// for a short name the official name it resolves to), and a section looks its own
// names up: the same first host, one lookup per name, each short name resolved once.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <map>
#include <vector>

#include "cellconf/data_hose.h"
#include "cellconf/rsp_schema.h"
#include "rsp_text.h"

struct NameIndex {
    struct Entry {
        CHostValueList *host;
        std::string name;                    // lower-case dce_hostname, empty when none
        std::vector<std::string> net;        // the texts a network name must equal
        std::vector<std::string> unresolved; // short names not yet asked of the resolver
        bool hasNet = false;
    };
    // Node-based containers only: no single allocation grows with the file.
    std::map<size_t, Entry> entries; // by ordinal: the position in the chain
    std::map<const CHostValueList *, size_t> ordinal;
    std::map<std::string, std::set<size_t>> byName, byNet;
    std::map<std::string, std::string> official; // short name -> lower official, "" unresolved
    std::set<size_t> pending;                    // entries with unresolved names
    size_t named = 0, withNet = 0, unnamedWithNet = 0;
    CHostValueList *touched = nullptr; // matched last: its names may have grown since

    // What Hostname_comp(a, b) accepts as b, in lower case, but for the official name of
    // a short name, which is asked only once a section compares network names.
    void keysOf(const char *a, Entry *e)
    {
        e->net.push_back(rspLower(a));
        std::string shortName(a, std::strcspn(a, ".\t\n"));
        if (shortName.empty())
            return;
        e->net.push_back(rspLower(shortName.c_str()));
        if (shortName == a)
            e->unresolved.push_back(shortName);
    }

    void count(const Entry &e, int by)
    {
        if (!e.name.empty())
            named += by;
        if (e.hasNet)
            withNet += by;
        if (e.hasNet && e.name.empty())
            unnamedWithNet += by;
    }

    void drop(size_t at)
    {
        Entry &e = entries[at];
        count(e, -1);
        if (!e.name.empty())
            byName[e.name].erase(at);
        for (const std::string &k : e.net)
            byNet[k].erase(at);
        e.name.clear();
        e.net.clear();
        e.unresolved.clear();
        e.hasNet = false;
        pending.erase(at);
    }

    void index(size_t at)
    {
        Entry &e = entries[at];
        if (rspHasText(e.host->dce_hostname))
            e.name = e.host->dce_hostname->lowerText();
        for (CRepeatedValueList *id = e.host->host_id; id != nullptr; id = id->nextInstance) {
            auto *machine = static_cast<CRepeatedMachineValueList *>(id);
            if (!rspHasText(machine->tcpip_name))
                continue;
            e.hasNet = true;
            keysOf(machine->tcpip_name->text, &e);
        }
        if (!e.name.empty())
            byName[e.name].insert(at);
        for (const std::string &k : e.net)
            byNet[k].insert(at);
        if (!e.unresolved.empty())
            pending.insert(at);
        count(e, +1);
    }

    // The official names of the short names indexed so far: each asked once a pass.
    void resolvePending()
    {
        for (size_t at : pending) {
            Entry &e = entries[at];
            for (const std::string &shortName : e.unresolved) {
                auto found = official.find(shortName);
                if (found == official.end()) {
                    std::string name;
                    bool known = CDataHose::officialTCPIPName(shortName.c_str(), &name);
                    found = official.emplace(shortName, known ? rspLower(name.c_str()) : "").first;
                }
                if (found->second.empty())
                    continue;
                e.net.push_back(found->second);
                byNet[found->second].insert(at);
            }
            e.unresolved.clear();
        }
        pending.clear();
    }

    // Brings the index up to the chain: the host matched last again, and hosts appended.
    void refresh(CHostValueList *first)
    {
        if (touched != nullptr) {
            size_t at = ordinal.at(touched);
            drop(at);
            index(at);
            touched = nullptr;
        }
        CHostValueList *next =
            entries.empty() ? first : static_cast<CHostValueList *>(entries.rbegin()->second.host->nextInstance);
        for (; next != nullptr; next = static_cast<CHostValueList *>(next->nextInstance)) {
            size_t at = entries.size();
            ordinal[next] = at;
            entries.emplace(at, Entry{next, {}, {}, {}, false});
            index(at);
        }
    }
};

NameIndex &CHostValueList::index()
{
    CHostValueList *first = findLocalHost();
    if (first->nameIndex == nullptr)
        first->nameIndex = new NameIndex();
    return *first->nameIndex;
}

void CHostValueList::resetNameIndex() { findLocalHost()->dropNameIndex(); }

void CHostValueList::dropNameIndex()
{
    delete nameIndex;
    nameIndex = nullptr;
}

CRepeatedValueList *CHostValueList::findMatchingList(CRepeatedValueList *candidateList)
{
    auto *candidate = dynamic_cast<CHostValueList *>(candidateList);
    if (candidate == nullptr)
        return nullptr;
    NameIndex &idx = index();
    idx.refresh(findLocalHost());

    size_t best = SIZE_MAX;
    bool named = rspHasText(candidate->dce_hostname);
    bool compared = false;
    if (named) {
        // named hosts are told apart by dce_hostname alone
        compared = idx.named > 0;
        auto hit = idx.byName.find(candidate->dce_hostname->lowerText());
        if (hit != idx.byName.end() && !hit->second.empty())
            best = *hit->second.begin();
    }
    bool candidateNet = false;
    for (CRepeatedValueList *id = candidate->host_id; id != nullptr && !candidateNet; id = id->nextInstance)
        candidateNet = rspHasText(static_cast<CRepeatedMachineValueList *>(id)->tcpip_name);
    if (candidateNet)
        idx.resolvePending();
    for (CRepeatedValueList *id = candidate->host_id; id != nullptr; id = id->nextInstance) {
        auto *machine = static_cast<CRepeatedMachineValueList *>(id);
        if (!rspHasText(machine->tcpip_name))
            continue;
        auto hit = idx.byNet.find(machine->tcpip_name->lowerText());
        if (hit == idx.byNet.end())
            continue;
        for (size_t at : hit->second) {
            if (at >= best)
                break;
            if (named && !idx.entries[at].name.empty())
                continue;
            best = at;
            break;
        }
    }
    if (candidateNet && (named ? idx.unnamedWithNet : idx.withNet) > 0)
        compared = true;
    if (best != SIZE_MAX) {
        idx.touched = idx.entries[best].host;
        return idx.touched;
    }
    if (localHasDCEHostname() || compared)
        return nullptr;
    idx.touched = findLocalHost();
    return idx.touched;
}
