/* cdsaux: what the namespace tools share about the cell directory: what kind of entry a
 * name is and how to print that kind, time stamps as short local date texts, the clerk's
 * flag record, value checks for the command framework, error reports, the RPC contents of
 * an entry (towers, object UUIDs, pings), replicas, soft-link rundown and directory walks.
 *
 * Single-threaded, like the programs: the display flags and settings are process state. */
#ifndef CDS_CDSAUX_H
#define CDS_CDSAUX_H

#include <cds/cmd.h>

#include <dce/cds.h>
#include <dce/rpc.h>
#include <dce/utc.h>

#include <cstdint>
#include <cstdio>

/* ---- entry types ---- */
using CDSEntryTypeSet = uint32_t;
inline constexpr CDSEntryTypeSet CDS_TYPE_DIRECTORY = 1, CDS_TYPE_SOFTLINK = 2, CDS_TYPE_OBJECT = 4,
                                 CDS_TYPE_CLEARINGHOUSE = 8, CDS_TYPE_RPC_SERVER = 16, CDS_TYPE_RPC_GROUP = 32,
                                 CDS_TYPE_RPC_PROFILE = 64;

/* statuses the tools test */
inline constexpr int32_t cdsaux_s_no_memory = 12;                 /* no handle or buffer */
inline constexpr int32_t cdsaux_s_rpc_class_version = 0x16c9a104; /* RPC attributes of another version */
inline constexpr int32_t cdsaux_s_link_loop = CDS_LINKLOOP;       /* a soft-link chain that does not end */

/* probe tables, indexed by bit number (index 0 holds no probe) */
extern const char *const probeAttributeNames[8];
extern const int probeCDSTypes[8];
extern const cds_attrvalue_t *const probeCDSClasses[8];
extern const cds_attrvalue_t cdsClearinghouseClassVal, cdsRPCEntryClassVal, cdsRPCGroupClassVal, cdsRPCProfileClassVal;
extern const char *const nsiAttributeNames[4];

/* display flags of the listing programs (all start at 1) and their confidence (starts at 1) */
extern int showDirectories, showSoftLinks, showObjects, showClearinghouses, showRPCBindings, showRPCGroups,
    showRPCProfiles;
extern int cdsConfidenceLevel;
/* 1 when the process has a login context (cdsaux_CheckAuthn) */
extern int cdsaux_use_authn;

int32_t DetermineCDSEntryTypeSet(const char *name, int confidence, CDSEntryTypeSet *typeSet);
int TestCDSTypeSet(const char *name, CDSEntryTypeSet wanted, int confidence, int32_t *status);
/* six characters and the end mark: buffer of at least 7 */
void MakeCDSTypePrintString(CDSEntryTypeSet typeSet, char *buffer);
int IsRoot(const char *name);
int IsEntryRpcNsiEntry(const char *name, int confidence, int32_t *status);
int GetFirstBitNumber(uint32_t value);
CDSEntryTypeSet FirstNsiType(CDSEntryTypeSet typeSet);
int32_t ParentEnumerationTyping(const char *name, int confidence, CDSEntryTypeSet *typeSet, const char *leaf);
/* Reads every value of the entry's name-service attributes (nsiAttributeNames), kind by
 * kind, ahead of their use: *kinds gets the type bits of those holding values (16 towers,
 * 32 group members, 64 profile elements), *objects the number of object UUIDs. 0, 12
 * without a handle, or the fsLocStat of the first read that failed otherwise than with
 * an unknown entry or no more values. */
int32_t ReadRpcNsiAttributes(const char *name, int confidence, CDSEntryTypeSet *kinds, int *objects);

/* "-type" letters: the first of "dlocbgp" present clears every flag, each letter sets its own */
void ProcessListRestrictions(const char *letters);
/* the filter of nsfind and nsshow: the entry's first kind decides */
int PrintThisEntry(CDSEntryTypeSet typeSet);
/* the filter of nslist: any of the entry's kinds selected */
int PrintThisEntryAnyKind(CDSEntryTypeSet typeSet);

/* ---- time texts; texts fit in 64 bytes ---- */
inline constexpr size_t CDSAUX_DATE_MAX = 64;
int GetThisYear();
int MakeUTCString(const utc_t *time, char *buffer, int year);
void FormatLinkTimeoutData(const cds_timeout_t *timeout, char *buffer, size_t size, int year);
int MakeLocalTimestampString(const cds_cts_t *ts, char *buffer, int year);
/* buffer of at least 2 * CDSAUX_DATE_MAX */
void FormatCDSTimeData(const cds_cts_t *created, const cds_cts_t *updated, char *buffer, int year);
/* 0 when a decision was made (*correct 1: shift time stamps to local time) */
int DetermineCDSTimeStringCorrection(int *correct);
/* the run's decision, for tests: -1 undecided, else 0 or 1 */
void cdsaux_SetTimeCorrection(int correct);

/* linkTarget: 1024 bytes; with a directory the entry is "<directory>/<name>" */
int32_t GetExtraAttributes(const char *directory, const char *name, int entryType, cds_cts_t *created,
                           cds_cts_t *updated, char *linkTarget, cds_timeout_t *linkTimeout, int *hasTimeout,
                           int confidence);

/* ---- login state and flags ---- */
int32_t cdsaux_CheckAuthn();
/* authOverride: nullptr to follow cdsaux_use_authn */
void cdsaux_InitCDSFlags(cdsFlagStat_t *flags, int confidence, const int *authOverride);
/* the before-procedure of the four programs: login check, warning when there is none */
int32_t InitProc(cmd_Syntax *syntax, void *rock);

/* ---- value checks for cmd_AddValidationRoutine (0: good) ---- */
int ValidateTypeRestrictions(const char *value, cmd_Parm *slot);
int ValidateUuidString(const char *value, cmd_Parm *slot);
int ValidatePriorityString(const char *value, cmd_Parm *slot);
int ValidateAnnotationString(const char *value, cmd_Parm *slot);

/* ---- error texts ---- */
/* buffer of at least 1024 bytes */
void dce_error_inq_text_with_errno(uint32_t status, char *buffer, int *statusOut);
/* the text of a status, for messages */
const char *cdsaux_StatusText(uint32_t status);
void PrintDCEError(int print, const char *entry, const char *what, uint32_t status);
void TellUserError(FILE *stream, const char *prefix, const cdsFlagStat_t *flags);
void SkulkParent(const char *name, const char *programName);

/* ---- name blocks of a recursive listing ---- */
struct cdsNestedNames {
    int count;
    char names[10][257];
    cdsNestedNames *next;
};
void cdsNestedNames_Init(cdsNestedNames *block);
/* the block that now holds the name (a new one linked after a full block), or nullptr */
cdsNestedNames *cdsNestedNames_AddName(cdsNestedNames *block, const char *name);
/* frees the blocks linked after the first */
void cdsNestedNames_FreeChain(cdsNestedNames *first);

/* ---- RPC contents of an entry ---- */
struct cdsaux_tower_t {
    rpc_if_id_t ifId;
    rpc_binding_handle_t binding;
    uint32_t conversionStatus;
    char *text;    /* printable binding, or nullptr */
    int textIsOwn; /* text from get_cds_binding_string: freed with free() */
};
int32_t ImportAllTowers(const char *entry, int confidence, cdsaux_tower_t **towers, int *count);
void FreeTowers(cdsaux_tower_t *towers, int count);
int32_t ImportAllRPCObjects(const char *entry, int confidence, uuid_t **uuids, int *count);
void ShowImportedObjects(const char *entry, const uuid_t *uuids, int count);
/* Lists the entry's object UUIDs as ShowImportedObjects does, read through the name
 * service's object inquiry (expiration age 0 when fresh): 0 or the failing status. */
int32_t ShowObjects(const char *entry, int fresh);
/* Makes an empty RPC profile entry (class RPC_Profile, RPC attributes version 1.0): 0 or
 * the clerk's status, reported. */
int32_t CreateRpcProfileEntry(const char *profile);
/* One line "0x<offset>: 0x<byte> `<char>'" per byte on standard output. */
void DumpBytes(const void *bytes, size_t length);
int CatAndPingEntry(const char *entry, int quiet, int ping, int showPrincipal, int listObjects, int confidence,
                    int *notListening);
int cdsaux_DoesProfileExist(const char *profile);
int cdsaux_DoesGroupExist(const char *group);

/* the null interface whose description serves as a template for other interfaces */
extern rpc_if_handle_t CDSAUX_NULL_v0_0_c_ifspec;
void cdsaux_SetTemplateInterface(const rpc_if_id_t *id);

/* ---- replicas ---- */
inline constexpr size_t CDSAUX_NAME_MAX = 1024;
using cdsaux_replica_name_t = char[CDSAUX_NAME_MAX];
/* out: 1024 bytes; 0, or nonzero when the name does not fit */
int cdsaux_CopyPotentiallyShortCHName(char *out, const char *name);
int32_t ExtractReplicaList(cmd_Syntax *syntax, int slot, cdsaux_replica_name_t **list, int *count);
int32_t ExpandAndValidateReplicaList(const char *entry, cdsaux_replica_name_t *list, int count);
int32_t MakeCDSDirectoryReplicas(const char *directory, cdsaux_replica_name_t *list, int count);
int32_t UpdateCopies(const char *directory);

/* ---- soft links and directory walks ---- */
inline constexpr int CDSAUX_LINK_HOPS_MAX = 16;
/* target: 1024 bytes */
int32_t cdsaux_RunDownSoftLink(const char *link, char *target, CDSEntryTypeSet *typeSet, int confidence);
using cdsaux_dir_operation = int (*)(const char *directory, void *argument);
int cdsaux_DoDirectoryOperation(const char *directory, int recursive, cdsaux_dir_operation operation, void *argument);

#endif
