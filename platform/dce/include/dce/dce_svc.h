/* DCE serviceability: programs register a component with a table of
 * sub-components and print numbered messages with a severity. Each message is
 * one line on standard error (default) or where the routing for its severity
 * says: dce_svc_routing("<sev>:<STDERR|STDOUT|DISCARD|FILE|BINFILE>:<path or ->"), or
 * the environment variable SVC_<SEV> holding "<STDERR|STDOUT|DISCARD|FILE|BINFILE>:<...>".
 * <sev> is FATAL, ERROR, WARNING, NOTICE, NOTICE_VERBOSE, DEBUG or "*". BINFILE appends
 * the message as an event record (format and typed arguments) to the serviceability bin
 * log at <path>, which the event service's push supplier reads (<dce/ems.h>).
 * Debug messages (severity DEBUG, levels 1 to 9) of a sub-component print up to its debug
 * level: the table's sc_level, or the level the environment variable SVC_<COMP>_DBG (the
 * component's name in capitals) gives it when the component registers, in the form
 * "<comp>:<sub>.<level>[,<sub>.<level>...]" with <sub> a sub-component's name or "*",
 * e.g. SVC_NSS_DBG="nss:*.5" or "nss:general.1,passwd.3". */
#ifndef DCE_DCE_SVC_H
#define DCE_DCE_SVC_H

#include <dce/nbase.h>
#include <dce/dce_status.h>
#include <dce/dce_msg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One sub-component; a row whose sc_name is NULL ends the table. sc_level is
 * the highest debug level printed for it (0: none) unless SVC_<COMP>_DBG says otherwise. */
typedef struct {
    const char *sc_name;
    const char *sc_descr;
    unsigned32 sc_descr_msgid;
    unsigned32 sc_level;
} dce_svc_subcomp_t;

typedef struct dce_svc_handle_s *dce_svc_handle_t;

/* Attribute word of a message: a severity in bits 0xf0 (debug level in the low
 * bits of 0x50) and action flags. */
#define svc_c_sev_fatal 0x10
#define svc_c_sev_error 0x20
#define svc_c_sev_warning 0x30
#define svc_c_sev_notice 0x40
#define svc_c_sev_notice_verbose 0x50
#define svc_c_debug1 0x51
#define svc_c_debug9 0x59
#define svc_c_action_abort 0x1000    /* abort() after printing */
#define svc_c_action_exit_bad 0x2000 /* exit(1) after printing */
#define svc_c_action_exit_ok 0x4000  /* exit(0) after printing */
#define svc_c_action_brief 0x8000    /* the text alone, no prefix */

/* Registers component with its sub-component table (kept by reference: the
 * table must outlive the handle). NULL and svc_s_bad_table for an empty table. */
dce_svc_handle_t dce_svc_register(const dce_svc_subcomp_t *table, const char *component, unsigned32 *status);
void dce_svc_unregister(dce_svc_handle_t handle, unsigned32 *status);

/* Name shown in the prefix of every line of this process. */
void dce_svc_set_progname(const char *progname, unsigned32 *status);

void dce_svc_routing(const char *where, unsigned32 *status);

/* dce_svc_printf(DCE_SVC(handle, "%s%d"), subcomp, attributes, msgid, args...) */
#define DCE_SVC(handle, argtypes) (handle), __FILE__, __LINE__, (argtypes)

void dce_svc_printf(dce_svc_handle_t handle, const char *file, int line, const char *argtypes, unsigned32 subcomp,
                    unsigned32 attributes, unsigned32 msgid, ...);
/* The same; kept under both names that callers use. */
void dce_svc_printf_withfile(dce_svc_handle_t handle, const char *file, int line, const char *argtypes,
                             unsigned32 subcomp, unsigned32 attributes, unsigned32 msgid, ...);

#ifdef __cplusplus
}
#endif

#endif
