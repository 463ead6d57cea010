// An entry's object UUIDs listed through the name service's object inquiry.
#include <cds/cdsaux.h>

#include <cstdlib>
#include <vector>

// Gathers the UUIDs in a vector and prints them only after the inquiry has ended without error, so
// a failed inquiry shows messages but no partial list. The first failure of begin, next or end is
// returned.
int32_t ShowObjects(const char *entry, int fresh)
{
    rpc_ns_handle_t inquiry = nullptr;
    unsigned32 st;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_default,
                                  reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(entry)), &inquiry, &st);
    if (st != rpc_s_ok) {
        PrintDCEError(1, entry, "Unable to initialize object inquiry", st);
        return static_cast<int32_t>(st);
    }
    if (fresh) {
        // read the namespace itself, not what an earlier inquiry left behind
        rpc_ns_mgmt_handle_set_exp_age(inquiry, 0, &st);
        // Not fatal: the inquiry goes on with the expiration age it had, and the result stays 0.
        if (st != rpc_s_ok)
            PrintDCEError(1, entry, "Unable to set expiration age of object inquiry", st);
    }
    std::vector<uuid_t> uuids;
    int32_t result = 0;
    for (;;) {
        uuid_t u;
        rpc_ns_entry_object_inq_next(inquiry, &u, &st);
        if (st == rpc_s_no_more_members)
            break;
        if (st != rpc_s_ok) {
            PrintDCEError(1, entry, "Unable to obtain object", st);
            result = static_cast<int32_t>(st);
            break;
        }
        uuids.push_back(u);
    }
    // Reached after a failed next as well, so the inquiry context is released either way.
    rpc_ns_entry_object_inq_done(&inquiry, &st);
    if (st != rpc_s_ok) {
        PrintDCEError(1, entry, "Unable to end object inquiry", st);
        // An earlier failure is kept, as it tells more than one from the clean-up.
        if (!result)
            result = static_cast<int32_t>(st);
    }
    if (!result)
        ShowImportedObjects(entry, uuids.data(), static_cast<int>(uuids.size()));
    return result;
}
