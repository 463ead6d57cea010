/* The directory clerk calls over the cell's namespace (the same entries and attribute
 * values the RPC name service uses, <dce/rpcns.h>).
 *
 * Every call returns CDS_SUCCESS, CDS_EMPTY (the end of an enumeration or of an
 * attribute's values) or CDS_ERROR, and fills the flag record: fsLocStat holds the status
 * (a CDS_* code of <dce/dce_status.h>), fsCDSStat the same number, and for an unknown
 * entry fsPartialRes the longest existing prefix of the name.
 *
 * Names are texts: "/.:/...", "/.../<cell>/..." for the local cell. Values handed out
 * point into the handle and stay valid until the next call with it, cdsClearHandle or
 * cdsFreeHandle. Reads and enumerations go on where the last call with the same handle,
 * name and attribute stopped. */
#ifndef DCE_CDS_H
#define DCE_CDS_H

#include <dce/nbase.h>
#include <dce/dce_status.h>
#include <dce/utc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* entry types */
#define cdsDir 1
#define cdsObj 2
#define cdsChildPtr 3
#define cdsSLink 4
#define cdsCH 5

/* confidence */
#define cdsConfLow 1
#define cdsConfMed 2
#define cdsConfHi 3

/* replica types */
#define cdsMaster 1
#define cdsSecondary 2
#define cdsReadOnly 3

/* attribute types for cdsAddAttrValue */
#define cdsSet 1
#define cdsSingle 2

/* value syntaxes */
#define cds_none 0
#define cds_small 3
#define cds_Timeout 6
#define cds_byte 8
#define cds_Timestamp 11

typedef struct cds_handle_s *cds_handle_t;

typedef struct {
    int fsMaskState;         /* unused; keeps confidence and wait the record's second and third words */
    int fsConf;              /* confidence asked for */
    int fsWait;              /* seconds the caller would wait; 0 default */
    int fsUnAuth;            /* unauthenticated access */
    int fsTrustAll;          /* trust any server */
    int fsLocStat;           /* the call's status */
    int fsCDSStat;           /* the directory's status number */
    char fsPartialRes[1024]; /* on CDS_UNKNOWNENTRY: the part of the name that exists */
} cdsFlagStat_t;

typedef struct {
    int val_syntax;
    unsigned32 length;
    unsigned char *value;
} cds_attrvalue_t;

/* time stamp: 14 octets, the time (8 octets, least significant first, 100 ns units
 * since 1582-10-15 00:00:00 UTC) and a node (6). Every entry has CDS_CTS (created) and
 * CDS_UTS (last updated) values of this form, and every value has one: the time it was
 * added, handed out by cdsReadAttrValue. */
typedef struct {
    unsigned char ts[14];
} cds_cts_t;

/* a soft link's time-out (CDS_LinkTimeout, value syntax cds_Timeout): when the link
 * expires, then by how much its life is extended (a relative time) */
typedef struct {
    utc_t expiration;
    utc_t extension;
} cds_timeout_t;

cds_handle_t cdsGetHandle(void);
void cdsFreeHandle(cds_handle_t handle);
void cdsClearHandle(cds_handle_t handle);

/* One value per call; a missing attribute answers CDS_EMPTY at once. An entry of
 * another type than entry_type is an unknown entry (a soft-link read of another kind of
 * entry: CDS_NOTLINKED). */
int cdsReadAttrValue(const char *name, cds_handle_t handle, const char *attr, int entry_type, const char *clearinghouse,
                     cds_attrvalue_t **value, cds_cts_t **cts, cdsFlagStat_t *flags);
/* CDS_SUCCESS when the attribute holds the value, CDS_EMPTY when it does not. A value
 * given as a class value (0x08, length, name) is compared by its name. */
int cdsTestAttrValue(const char *name, const char *attr, int entry_type, const cds_attrvalue_t *value,
                     cdsFlagStat_t *flags);
/* attr_type cdsSingle replaces the attribute's values, cdsSet adds one more. */
int cdsAddAttrValue(const char *name, const char *attr, int attr_type, int entry_type, const cds_attrvalue_t *value,
                    cdsFlagStat_t *flags);
int cdsRmAttr(const char *name, const char *attr, int entry_type, cdsFlagStat_t *flags);

/* One name per call (the last component), then CDS_EMPTY. wild: NULL or "*" for every
 * name, else a name with '*' and '?'. */
int cdsEnumChild(const char *dir, cds_handle_t handle, const char *wild, char **name, cdsFlagStat_t *flags);
int cdsEnumObj(const char *dir, cds_handle_t handle, const char *wild, char **name, int *kind, cdsFlagStat_t *flags);
int cdsEnumSLink(const char *dir, cds_handle_t handle, const char *wild, char **name, cdsFlagStat_t *flags);

int cdsCreateDir(const char *name, const char *clearinghouse, cdsFlagStat_t *flags);
/* refuses a directory that still has entries (CDS_NOTEMPTY) */
int cdsDelDir(const char *name, cdsFlagStat_t *flags);
int cdsCreateObj(const char *name, const cds_attrvalue_t *cls, cdsFlagStat_t *flags);
int cdsDelObj(const char *name, cdsFlagStat_t *flags);
/* The link keeps its target as a full name (CDS_LinkTarget, in the stored form of
 * cdsCvtStrToFull) and, when timeout is given, CDS_LinkTimeout. */
int cdsCreateSLink(const char *name, const char *target, const cds_timeout_t *timeout, cdsFlagStat_t *flags);
int cdsDelSLink(const char *name, cdsFlagStat_t *flags);

/* CDS_ALREADYREPLICA when the clearinghouse holds one; CDS_NOTACLEARINGHOUSE for
 * another kind of entry. */
int cdsAddReplica(const char *dir, const char *clearinghouse, int replica_type, cdsFlagStat_t *flags);
/* the stand-in keeps one copy: checks the directory and returns */
int cdsSkulkDir(const char *dir, cdsFlagStat_t *flags);
int cdsCreateCTS(cds_cts_t *cts);

/* "/.:/x" or "x" -> "/.../<cell>/x" into out (size octets). */
int cdsExpandStrFull(const char *name, char *out, int *size);
/* A full name in its stored form (16-bit length, least significant first, then the
 * text) into text: CDS_BADVALUE when the length runs past avail. */
int cdsCvtFullToStr(const unsigned char *full, unsigned32 avail, char *out, int *size);
/* The same conversion under the name the namespace tools use. */
int dns_CvtCDSFullToStr(const unsigned char *full, unsigned32 avail, char *out, int *size);
/* The stored form of a full name into out; CDS_INVALIDNAME when it does not fit. */
int cdsCvtStrToFull(const char *name, unsigned char *out, int *size);
/* A time stamp as text: "YYYY-MM-DD-hh:mm:ss.fff+00:00I-----" (UTC, the form of
 * utc_ascgmtime), "/" and the node as six hex pairs joined by "-". CDS_BADVALUE when
 * out (size octets) is too small; *size becomes the text's length. */
int dnsCvtTsToAsc(const cds_cts_t *ts, char *out, int *size);

#ifdef __cplusplus
}
#endif

#endif
