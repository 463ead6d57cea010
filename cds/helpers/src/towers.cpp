// The RPC contents of a server entry: its towers as bindings with their interfaces, and
// its object UUIDs.
#include <cds/cdsaux.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An array of records that starts with room for 32 and doubles when full.
template <typename T>
bool grow(T *&array, int count, int &room)
{
    if (count < room)
        return true;
    // Room goes 0, 32, 64, 128, so the number of reallocations stays small however many values an
    // entry has.
    int wanted = room ? room * 2 : 32;
    // The result goes into a separate pointer because a failed realloc leaves the old array
    // allocated; the caller still holds it and frees it. Records are moved as raw bytes, so T has
    // to be plain data.
    void *p = std::realloc(array, sizeof(T) * static_cast<size_t>(wanted));
    if (!p)
        return false;
    array = static_cast<T *>(p);
    room = wanted;
    return true;
}

// Releases what one record holds, but not the record itself. The text has two possible owners: a
// string from the RPC runtime goes back through rpc_string_free, a buffer from malloc through
// free, and textIsOwn tells which. The binding is released only if the conversion succeeded.
void freeTower(cdsaux_tower_t &t)
{
    unsigned32 st;
    if (t.conversionStatus == rpc_s_ok && t.binding)
        rpc_binding_free(&t.binding, &st);
    if (t.text && t.textIsOwn) {
        std::free(t.text);
    } else if (t.text) {
        unsigned_char_p_t text = reinterpret_cast<unsigned_char_p_t>(t.text);
        rpc_string_free(&text, &st);
        if (st != rpc_s_ok)
            PrintDCEError(1, "", "Internal RPC string error", st);
    }
    t.text = nullptr;
}

// True when the floors the tower describes end inside the value: the runtime's tower
// calls take no length and would read past a value cut short.
bool towerFits(const cds_attrvalue_t *value)
{
    const unsigned char *p = value->value;
    size_t n = value->length, at = 2;
    if (!p || n < 2)
        return false;
    // The floor count and the lengths are little-endian 16-bit numbers, and each floor is two
    // fields with a length in front, hence floors * 2. For 01 00, 02 00 aa bb, 01 00 cc the offset
    // goes 2, 6, 9, which fits a value of 9 octets; with 8 octets the last step ends past the
    // value and the answer is false. Octets after the last floor are accepted.
    unsigned floors = p[0] | p[1] << 8;
    for (unsigned i = 0; i < floors * 2; ++i) {
        if (at + 2 > n)
            return false;
        at += 2 + (p[at] | p[at + 1] << 8);
        if (at > n)
            return false;
    }
    return true;
}

// Fills one record from the tower octets; 0, or the status that ends the import. keep is
// false when the tower is left out of the list.
int32_t convertTower(const char *entry, const cds_attrvalue_t *value, cdsaux_tower_t &t, bool &keep)
{
    keep = true;
    // grow leaves new records uninitialised. Clearing the record first lets freeTower run after
    // any early return below.
    std::memset(&t, 0, sizeof t);
    // This preset stands when the value is cut short and the runtime is not called, so such a
    // tower takes the last branch below, like any other failed conversion.
    unsigned32 st = ept_s_invalid_entry;
    if (towerFits(value))
        rpc_tower_to_binding(value->value, &t.binding, &st);
    t.conversionStatus = st;
    int32_t result = 0;
    if (st == rpc_s_ok) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(t.binding, &text, &st);
        if (st != rpc_s_ok) {
            PrintDCEError(1, entry, "Unable to obtain string from RPC binding", st);
            result = static_cast<int32_t>(st);
        } else {
            t.text = reinterpret_cast<char *>(text);
        }
    } else if (st == rpc_s_protseq_not_supported) {
        t.binding = nullptr;
        // The text is cut at 255 characters by the terminator set below; "[]" and its own
        // terminator then bring the total to exactly 258.
        char *buffer = static_cast<char *>(std::malloc(256 + 2));
        if (!buffer) {
            PrintDCEError(1, entry, "Unable to allocate memory for string rep of tower", cdsaux_s_no_memory);
            return cdsaux_s_no_memory;
        }
        if (!get_cds_binding_string(value->value, value->length, buffer)) {
            std::fprintf(stderr, "Warning: Unable to obtain string representation for tower.\n");
            std::free(buffer);
            keep = false;
            return 0;
        }
        buffer[255] = '\0';
        std::strcat(buffer, "[]");
        t.text = buffer;
        t.textIsOwn = 1;
    } else {
        t.binding = nullptr;
        PrintDCEError(1, entry, "Unable to convert tower bytes from CDS into binding", st);
        // A tower that is whole but cannot be converted stays in the list without binding or text,
        // as its interface may still be readable. One cut short is dropped, since the calls below
        // would walk its floors too. Returning 0 lets the import go on to the next value.
        if (!towerFits(value)) {
            keep = false;
            return 0;
        }
    }
    if (result != 0)
        return result;

    // the interface comes from the tower's first floor
    std::vector<idl_byte> counted(sizeof(unsigned32) + value->length);
    // The tower reference is built from the octets with their 32-bit length in front, in the byte
    // order of this host.
    unsigned32 length = value->length;
    std::memcpy(counted.data(), &length, sizeof length);
    std::memcpy(counted.data() + sizeof length, value->value, value->length);
    rpc_tower_ref_p_t ref = nullptr;
    rpc__tower_to_tower_ref(counted.data(), &ref, &st);
    if (st != rpc_s_ok) {
        PrintDCEError(1, entry, "Unable to obtain tower ref from CDS bytes", st);
        // keep is still true here, so the caller counts the record and frees it with the rest of
        // the array.
        return static_cast<int32_t>(st);
    }
    rpc__tower_flr_to_if_id(ref, &t.ifId, &st);
    if (st != rpc_s_ok) {
        PrintDCEError(1, entry, "Unable to obtain interface identifier from tower ref", st);
        // Only this tower is dropped, and there is no return yet because the reference still has
        // to be freed.
        keep = false;
    }
    unsigned32 fst;
    rpc__tower_ref_free(&ref, &fst);
    if (fst != rpc_s_ok)
        PrintDCEError(1, entry, "Unable to free tower ref", fst);
    return 0;
}

} // namespace

// Reads one attribute value per call, with the handle keeping the place between calls, until
// CDS_EMPTY. On success the caller owns the array and releases it with FreeTowers; an entry
// without towers gives null and 0. After an error the outputs stay null and 0, and the towers read
// so far are freed.
int32_t ImportAllTowers(const char *entry, int confidence, cdsaux_tower_t **towersOut, int *countOut)
{
    *towersOut = nullptr;
    *countOut = 0;
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        PrintDCEError(1, entry, "Unable to allocate memory for CDS inquiry handle", cdsaux_s_no_memory);
        return cdsaux_s_no_memory;
    }
    cdsaux_tower_t *towers = nullptr;
    int count = 0, room = 0;
    int32_t result = 0;
    for (;;) {
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, confidence, nullptr);
        cds_attrvalue_t *value = nullptr;
        int rc = cdsReadAttrValue(entry, h, "CDS_Towers", cdsObj, nullptr, &value, nullptr, &flags);
        if (rc == CDS_EMPTY)
            break;
        if (rc != CDS_SUCCESS) {
            std::string prefix = std::string("Reading tower attribute from entry ") + entry;
            TellUserError(stderr, prefix.c_str(), &flags);
            result = flags.fsLocStat;
            break;
        }
        if (!grow(towers, count, room)) {
            PrintDCEError(1, entry,
                          room ? "Unable to allocate memory for tower"
                               : "Unable to allocate memory for tower collection",
                          cdsaux_s_no_memory);
            result = cdsaux_s_no_memory;
            break;
        }
        bool keep = true;
        result = convertTower(entry, value, towers[count], keep);
        // A dropped record gives its slot to the next value: if the second of three towers is
        // dropped, the third lands in slot 1 and count ends at 2.
        if (keep)
            ++count;
        else
            freeTower(towers[count]);
        if (result != 0)
            break;
    }
    cdsFreeHandle(h);
    if (result != 0) {
        FreeTowers(towers, count);
        return result;
    }
    *towersOut = towers;
    *countOut = count;
    return 0;
}

// Takes null with a count of 0, which is what an empty import hands out.
void FreeTowers(cdsaux_tower_t *towers, int count)
{
    for (int i = 0; i < count; ++i)
        freeTower(towers[i]);
    std::free(towers);
}

// Works like ImportAllTowers, but is stricter: one value that cannot be converted ends the import
// and discards the whole list. The records own nothing further, so the caller releases the array
// with free alone.
int32_t ImportAllRPCObjects(const char *entry, int confidence, uuid_t **uuidsOut, int *countOut)
{
    *uuidsOut = nullptr;
    *countOut = 0;
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        PrintDCEError(1, entry, "Unable to allocate memory for CDS inquiry handle", cdsaux_s_no_memory);
        return cdsaux_s_no_memory;
    }
    uuid_t *uuids = nullptr;
    int count = 0, room = 0;
    int32_t result = 0;
    for (;;) {
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, confidence, nullptr);
        cds_attrvalue_t *value = nullptr;
        int rc = cdsReadAttrValue(entry, h, "RPC_ObjectUUIDs", cdsObj, nullptr, &value, nullptr, &flags);
        if (rc == CDS_EMPTY)
            break;
        if (rc != CDS_SUCCESS) {
            std::string prefix = std::string("Reading RPC object uuid from entry ") + entry;
            TellUserError(stderr, prefix.c_str(), &flags);
            result = flags.fsLocStat;
            break;
        }
        if (!grow(uuids, count, room)) {
            PrintDCEError(1, entry, "Unable to allocate memory for RPC object uuid collection", cdsaux_s_no_memory);
            result = cdsaux_s_no_memory;
            break;
        }
        unsigned32 st = rpc_s_ok;
        // The conversion call takes no length, so a value of any other size has to be turned away
        // first.
        if (value->length != 16) {
            st = CDS_BADVALUE;
        } else {
            rpc__nsuuid_to_uuid(value->value, &uuids[count], &st);
        }
        if (st != rpc_s_ok) {
            PrintDCEError(1, entry, "Unable to convert CDS bytes to RPC object uuid", st);
            result = static_cast<int32_t>(st);
            break;
        }
        ++count;
    }
    cdsFreeHandle(h);
    if (result != 0) {
        std::free(uuids);
        return result;
    }
    *uuidsOut = uuids;
    *countOut = count;
    return 0;
}

void ShowImportedObjects(const char *entry, const uuid_t *uuids, int count)
{
    if (count == 0) {
        std::printf("\nNo Object UUIDs found.\n");
        return;
    }
    std::printf("\nObject UUIDs:\n");
    for (int i = 0; i < count; ++i) {
        unsigned_char_p_t text = nullptr;
        unsigned32 st;
        uuid_to_string(const_cast<uuid_t *>(&uuids[i]), &text, &st);
        // A UUID that cannot be written as text is left out of the listing without a message.
        if (st != uuid_s_ok)
            continue;
        std::printf("\t%s\n", reinterpret_cast<char *>(text));
        rpc_string_free(&text, &st);
        if (st != rpc_s_ok)
            PrintDCEError(1, entry, "Internal RPC string error", st);
    }
}
