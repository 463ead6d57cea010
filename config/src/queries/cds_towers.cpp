// The towers of a CDS set value, checked before they are read and turned into string
// bindings. Every read stays inside the value: the lengths inside a set or a tower are
// outside input, checked against the bytes that are really there.
#include "cellconf/gda_lookup.h"
#include "cellconf/messages.h"
#include "dce_handles.h"

#include <cstring>
#include <new>
#include <string>

using namespace queries;

namespace {

// Walks the members of a set value, checks the tower in each and appends its string binding to a
// host list. dnm_dcv_cds_tower finds the members by their offsets, and emit_tower_lines has
// validate_tower approve the bytes before format_tower gives them to the RPC runtime, which is
// told no length. Members that fail a check are skipped and the rest still count.
constexpr unsigned kMemberHeader = 15; // flag and time stamp
constexpr unsigned kValueHeader = 3;   // length (2) and type (1)
constexpr size_t kLineSize = 1000;

unsigned be16(const unsigned char *p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
unsigned le16(const unsigned char *p) { return static_cast<unsigned>(p[1]) << 8 | p[0]; }

void append(host_list_t **list, const char *text)
{
    host_list_t **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    // When memory runs out the text is dropped and the list stays as it was.
    auto *node = new (std::nothrow) host_list_t{nullptr, nullptr};
    if (!node)
        return;
    node->name = new (std::nothrow) char[std::strlen(text) + 1];
    if (!node->name) {
        delete node;
        return;
    }
    std::strcpy(node->name, text);
    *tail = node;
}

// The pointers and the text share one char array, so this single delete frees both; null is fine.
void free_lines(char **strings) { delete[] reinterpret_cast<char *>(strings); }

} // namespace

const unsigned char *find_atomicvalue_in_setmember(const unsigned char *member) { return member + kMemberHeader; }

int validate_tower(const unsigned char *tower, unsigned length)
{
    if (!tower || length < 2)
        return 0;
    // A tower is a little-endian floor count followed by two parts per floor, each with its own
    // 2-byte length. With one floor, 01 00, 02 00 aa bb, 01 00 cc is 9 bytes and 2 parts, which
    // passes.
    unsigned floors = le16(tower);
    unsigned at = 2, parts = 0;
    while (at < length) {
        if (length - at < 2)
            return 0;
        unsigned part = le16(tower + at);
        at += 2;
        // Comparing with the bytes left, instead of adding part to at, cannot overflow.
        if (part > length - at)
            return 0;
        at += part;
        ++parts;
    }
    return at == length && parts == 2 * floors ? 1 : 0;
}

int format_tower(char ***strings, const unsigned char *tower)
{
    unsigned floors = le16(tower);
    size_t pointers = (floors + 1) * sizeof(char *);
    // The block is zeroed, so the pointers after lines[0] stay null. For 3 floors and 8-byte
    // pointers it takes 4 * 8 + 3 * 1000 = 3032 bytes.
    char *block = new (std::nothrow) char[pointers + floors * kLineSize]();
    if (!block) {
        PutMsg(224, EndMsg);
        return 224;
    }
    char **lines = reinterpret_cast<char **>(block);
    lines[0] = block + pointers;
    *strings = lines;
    unsigned32 st;
    Binding binding;
    rpc_tower_to_binding(const_cast<idl_byte *>(tower), binding.out(), &st);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_tower_to_binding", static_cast<long>(st));
        PutMsg(225, EndMsg);
        // The block stays in *strings on failure, and emit_tower_lines frees it.
        return CDS_ERROR;
    }
    RpcString text;
    rpc_binding_to_string_binding(binding.get(), text.out(), &st);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_binding_to_string_binding", static_cast<long>(st));
        PutMsg(225, EndMsg);
        return CDS_ERROR;
    }
    // The binding is a single string and may use the text area of all floors.
    std::snprintf(lines[0], floors * kLineSize, "%s", C(text.get()));
    return CDS_SUCCESS;
}

unsigned emit_tower_lines(int, const unsigned char *tower, unsigned length, char ***strings)
{
    *strings = nullptr;
    // The order matters: the count is read only from a valid tower, and zero floors would leave
    // format_tower no room for text.
    if (validate_tower(tower, length) && le16(tower) > 0 && format_tower(strings, tower) == CDS_SUCCESS)
        return 1;
    free_lines(*strings);
    *strings = nullptr;
    PutMsg(226, EndMsg);
    return 0;
}

long dnm_dcv_cds_tower(const unsigned char *set, unsigned length, host_list_t **list, unsigned32 *status)
{
    if (status)
        *status = 0;
    if (!set || length < 5)
        return 0;
    unsigned offsets_len = be16(set + 1);
    // The 2-byte offsets start at byte 5, after a big-endian length in bytes 1 and 2. A length of
    // 4 means two members, with offsets at bytes 5 and 7.
    if (5 + offsets_len > length)
        return 0;
    for (unsigned i = 0; i < offsets_len / 2; ++i) {
        unsigned offset = be16(set + 5 + 2 * i);
        // Offsets count from the start of the set. With length 60, offset 42 leaves just the 18
        // header bytes, so such a member can only have an empty value.
        if (offset > length || length - offset < kMemberHeader + kValueHeader)
            continue; // a member outside the value is no member
        const unsigned char *value = find_atomicvalue_in_setmember(set + offset);
        unsigned value_len = be16(value);
        if (value_len > length - offset - kMemberHeader - kValueHeader)
            continue;
        char **strings = nullptr;
        if (emit_tower_lines(static_cast<int>(i + 1), value + kValueHeader, value_len, &strings)) {
            append(list, strings[0]);
            free_lines(strings);
        }
    }
    return 0;
}
