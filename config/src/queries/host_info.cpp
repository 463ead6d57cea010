// Name and address pairs of host records.
#include "cellconf/host_info.h"
#include "cellconf/host_resolver.h"
#include "cellconf/messages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

// Completes a host's name and address from whichever of them is known, and gathers the local
// addresses into the host's adapter lists. gethostinfo is the way in: fix_ip_info first moves an
// address given as a name into the address buffer, then get_ip_info picks a lookup by which
// buffers are empty. Lookups go through CurrentHostResolver, and a failure comes back as the
// number of a message already put out. Callers must pass writable buffers of 256 bytes for the
// name and 16 for the address, because the bounded copies rely on these sizes.
constexpr size_t kNameSize = 256;
constexpr size_t kAddressSize = 16;

void put(char *dst, size_t size, const std::string &src)
{
    // One byte is kept for the terminator, so a 16-byte address buffer takes at most 15 characters
    // and longer text is cut. size must be at least 1, since size - 1 would wrap round at 0.
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

void put(char *dst, size_t size, const char *src) { put(dst, size, std::string(src ? src : "")); }

bool node_empty(const _adapter_info *n) { return !n->tcpip_addr[0] && !n->tcpip_name[0]; }

} // namespace

int IsIpAddrForm(const char *text)
{
    if (!text || !*text)
        return 0;
    // Decoding by the current locale keeps a byte inside a multibyte character from being taken
    // for a digit or a dot. An invalid or incomplete character makes the whole text a non-address.
    std::mbstate_t state{};
    int dots = 0;
    const char *p = text;
    size_t left = std::strlen(text);
    while (left > 0) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, p, left, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0)
            return 0;
        if (wc == L'.')
            ++dots;
        else if (wc < L'0' || wc > L'9')
            return 0;
        p += n;
        left -= n;
    }
    return dots >= 4 ? 0 : 1;
}

unsigned fix_ip_info(char *name, char *address)
{
    if (name && address && IsIpAddrForm(name)) {
        put(address, kAddressSize, name);
        // The empty name sends get_ip_info into its address-to-name branch; otherwise the digits
        // would be resolved as a name.
        name[0] = '\0';
    }
    return 0;
}

int InsertIPinfoInList(const char *name, const char *address, _adapter_info **list)
{
    if (!list || !address)
        return 0;
    _adapter_info *head = *list;
    // A first node without an address is filled in place, so the list does not keep a blank head.
    // A name it already has is kept.
    if (head && !head->tcpip_addr[0]) {
        put(head->tcpip_addr, sizeof head->tcpip_addr, address);
        if (!head->tcpip_name[0])
            put(head->tcpip_name, sizeof head->tcpip_name, name);
        return 0;
    }
    _adapter_info **link = list;
    // link stops at the null pointer that ends the list, or at *list itself when the list is
    // empty, so one assignment appends in both cases. Entries are told apart by address alone; a
    // known address with a new name changes nothing.
    for (; *link; link = &(*link)->next)
        if (std::strcmp((*link)->tcpip_addr, address) == 0)
            return 0;
    _adapter_info *node = new (std::nothrow) _adapter_info();
    if (!node)
        return 0;
    put(node->tcpip_addr, sizeof node->tcpip_addr, address);
    put(node->tcpip_name, sizeof node->tcpip_name, name);
    *link = node;
    return 0;
}

int FoundMatchingEntry(_adapter_info *list, const char *name)
{
    for (; list && name; list = list->next)
        if (std::strcmp(list->tcpip_name, name) == 0)
            return 1;
    return 0;
}

int CopyAvAdptrInfoToCfgedAdptr(_adapter_info *adapters, _adapter_info *configured)
{
    if (!configured)
        return 0;
    // Taken before the loop because the first copy makes the head non-empty. A list that starts
    // blank takes every adapter, even two addresses under one name, while a list with entries
    // skips names it already holds.
    bool had_entries = !node_empty(configured);
    for (const _adapter_info *a = adapters; a; a = a->next) {
        if (had_entries && FoundMatchingEntry(configured, a->tcpip_name))
            continue;
        _adapter_info *last = configured;
        while (last->next)
            last = last->next;
        // An incomplete last node is overwritten rather than left as a gap in the middle of the
        // list.
        if (!last->tcpip_name[0] || !last->tcpip_addr[0]) {
            put(last->tcpip_addr, sizeof last->tcpip_addr, a->tcpip_addr);
            put(last->tcpip_name, sizeof last->tcpip_name, a->tcpip_name);
            continue;
        }
        _adapter_info *copy = new (std::nothrow) _adapter_info();
        if (!copy)
            return 0;
        std::memcpy(copy->tcpip_addr, a->tcpip_addr, sizeof copy->tcpip_addr);
        std::memcpy(copy->tcpip_name, a->tcpip_name, sizeof copy->tcpip_name);
        last->next = copy;
    }
    return 0;
}

// Returns the first local address that has a name, as a new[] array the caller must delete[], or
// null when none has. Addresses without a name are reported and passed over; the named ones also
// go into the host's lists when there is a host.
char *get_local_IP_host(dce_host_data *host)
{
    PutMsg(242, EndMsg);
    const HostResolver &resolver = CurrentHostResolver();
    std::string first;
    for (const std::string &address : resolver.LocalAddresses()) {
        std::string official;
        if (!resolver.NameOf(address, &official)) {
            PutMsg(113, "gethostbyaddr()", -1, 0, EndMsg);
            continue;
        }
        if (host)
            InsertIPinfoInList(official.c_str(), address.c_str(), &host->adapters);
        if (first.empty())
            first = address;
    }
    if (first.empty()) {
        PutMsg(194, EndMsg);
        return nullptr;
    }
    if (host)
        CopyAvAdptrInfoToCfgedAdptr(host->adapters, host->configured_adapters);
    char *out = new char[kAddressSize]();
    put(out, kAddressSize, first);
    return out;
}

unsigned get_ip_info(dce_host_data *host, char *name, char *address)
{
    const HostResolver &resolver = CurrentHostResolver();
    if (!name[0] && address[0]) {
        std::string official;
        if (!resolver.NameOf(address, &official)) {
            PutMsg(113, "gethostbyaddr()", -1, 0, EndMsg);
            PutMsg(249, address, EndMsg);
            return 249;
        }
        put(name, kNameSize, official);
        return 0;
    }
    if (!name[0]) {
        // With neither part given, the machine describes itself by its first named address.
        // Failing that, HOSTNAME supplies a name, which then goes through the forward lookup
        // below.
        if (char *local = get_local_IP_host(host)) {
            std::string official;
            bool found = resolver.NameOf(local, &official);
            if (!found) {
                PutMsg(113, "gethostbyaddr()", -1, 0, EndMsg);
                PutMsg(249, local, EndMsg);
                delete[] local;
                return 249;
            }
            put(name, kNameSize, official);
            put(address, kAddressSize, local);
            delete[] local;
            return 0;
        }
        const char *env = std::getenv("HOSTNAME");
        if (!env) {
            PutMsg(250, EndMsg);
            return 250;
        }
        put(name, kNameSize, env);
    }
    std::string found_address, official;
    if (!resolver.AddressOf(name, &found_address, &official)) {
        PutMsg(251, name, EndMsg);
        return 251;
    }
    // Both buffers are overwritten: an alias gives way to the official name, and an address passed
    // in along with a name is replaced by the one found.
    put(address, kAddressSize, found_address);
    put(name, kNameSize, official);
    return 0;
}

extern "C" int gethostinfo(dce_host_data *host, char *name, char *address)
{
    if (!host || !(host->protocols & (PROTOCOL_TCP | PROTOCOL_UDP))) {
        PutMsg(184, EndMsg);
        return 184;
    }
    fix_ip_info(name, address);
    // The finer numbers 249, 250 and 251 go out as messages only; the caller sees 194 for each of
    // them.
    if (get_ip_info(host, name, address) != 0) {
        PutMsg(194, EndMsg);
        return 194;
    }
    return 0;
}
