// nsedit: the 20 commands that change the cell directory, and the steps they share.
#pragma once

#include <cds/cdsaux.h>

#include <dce/rpcns.h>

#include <ctime>
#include <string>
#include <vector>

/* the command procedures */
int32_t nsedit_DoAddBinding(cmd_Syntax *, void *);
int32_t nsedit_DoAddElement(cmd_Syntax *, void *);
int32_t nsedit_DoAddMembers(cmd_Syntax *, void *);
int32_t nsedit_DoAddObjects(cmd_Syntax *, void *);
int32_t nsedit_DoDelBindings(cmd_Syntax *, void *);
int32_t nsedit_DoDelElement(cmd_Syntax *, void *);
int32_t nsedit_DoDelMembers(cmd_Syntax *, void *);
int32_t nsedit_DoDelObjects(cmd_Syntax *, void *);
int32_t nsedit_DoEdDirectory(cmd_Syntax *, void *);
int32_t nsedit_DoEdLink(cmd_Syntax *, void *);
int32_t nsedit_DoMkDirectory(cmd_Syntax *, void *);
int32_t nsedit_DoMkGroup(cmd_Syntax *, void *);
int32_t nsedit_DoMkLink(cmd_Syntax *, void *);
int32_t nsedit_DoMkProfile(cmd_Syntax *, void *);
int32_t nsedit_DoMkServerEntry(cmd_Syntax *, void *);
int32_t nsedit_DoRmDirectory(cmd_Syntax *, void *);
int32_t nsedit_DoRmGroup(cmd_Syntax *, void *);
int32_t nsedit_DoRmLink(cmd_Syntax *, void *);
int32_t nsedit_DoRmProfile(cmd_Syntax *, void *);
int32_t nsedit_DoRmServerEntry(cmd_Syntax *, void *);

namespace nsedit {

/* the value of a slot, or nullptr when not given */
const char *value(cmd_Syntax *s, int slot);
bool given(cmd_Syntax *s, int slot);
unsigned_char_p_t U(const char *text);

/* "-ifversion" as major[.minor]; without it the warning and 0.0 */
void interfaceVersion(const char *text, unsigned16 &major, unsigned16 &minor);
/* the interface of "-ifuuid" (slot) and "-ifversion" (slot) */
void interfaceId(cmd_Syntax *s, int uuidSlot, int versionSlot, rpc_if_id_t &id);

/* Type check of the kind the command needs. 0 when the entry is of the kind; else the
 * command's result (lookup failure: 1, reported as the command reports it). */
enum class LookupReport { ErrorLine, DceError };
int32_t checkType(const char *name, CDSEntryTypeSet wanted, LookupReport report, const char *notKindFormat,
                  int32_t notKindResult);

/* A binding from "-protseq" and "-address" in a vector of one; 0 or 4. */
struct Binding {
    unsigned_char_p_t text = nullptr;
    rpc_binding_vector_t vector{1, {nullptr}};
    ~Binding();
};
int32_t makeBinding(const char *protseq, const char *address, Binding &b);

/* Object UUIDs from the slot's values. */
struct UuidVector {
    std::vector<uuid_t> uuids;
    std::vector<uuid_p_t> pointers;
    std::vector<char> memory;
    uuid_vector_p_t get();
};
bool uuidsFromValues(cmd_Syntax *s, int slot, UuidVector &out);
/* The entry's own object UUIDs: 0, 1 for a failed inquiry, 2 without memory. */
int32_t uuidsFromEntry(const char *entry, UuidVector &out);
/* Removes the object UUIDs of slot 1 (or all of the entry's); 0, 5 or 6. */
int32_t DeleteObjectUuids(cmd_Syntax *s, const char *entry);
/* Removes the whole entry ("-expunge"); 0 or a status. */
int32_t expungeEntry(const char *entry, CDSEntryTypeSet set);

/* The 32-byte link time-out from "-timeout" and "-extension"; 0 or the failure's status. */
int32_t ParseDate(const char *text, struct tm *out);
int32_t InitTimeout(const char *timeout, const char *extension, cds_timeout_t *out);

} // namespace nsedit
