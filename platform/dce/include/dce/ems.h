/* The event service as its users see it.
 *
 * Serviceability messages routed to a bin log (dce_svc_routing "<sev>:BINFILE:<path>",
 * or SVC_<SEV>=BINFILE:<path>) are appended to that file as event records. A push
 * supplier (ems_svc_connect_push_supplier) reads the records written since its last call
 * and hands each one, as an event, to the consumer handlers registered in the process;
 * the runtime calls each handler on a thread of its own, once per event, in the order
 * the events were written.
 *
 * A serviceability event (type ems_c_svc_type) carries these items, numbered from 0:
 *   0 attribute word (uint32)      1 time of the report (utc)    2 argument types (text)
 *   3 sub-component number (uint32) 4 process id (uint32)        5 message id (uint32)
 *   6 message format (text)        7 source file (text)          8 program name (text)
 *   9 source line (uint32)        10 thread id (uint32)         11 component (text)
 *  12 sub-component name (text)   13 host name (text)           14 severity (uint16:
 *     1 fatal, 2 error, 3 warning, 4 notice, 5 notice verbose, 6 debug)
 *  15 reserved (uint32 0)         16 on: the message's arguments, one item each, typed
 *     by the argument-type text (%s text, integer conversions int32 or uint32 with or
 *     without "l", %c uint16, %e %f %g float64, %p uint64, %b bytes).
 * The header names the origin: netname.name is "/.../<cell>/hosts/<host>" from the
 * host's dce_cf.db (the host name alone without one). */
#ifndef DCE_EMS_H
#define DCE_EMS_H

#include <dce/nbase.h>
#include <dce/dce_status.h>
#include <dce/utc.h>
#include <dce/uuid.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ems_c_attr_int16 = 1,
    ems_c_attr_uint16 = 2,
    ems_c_attr_int32 = 3,
    ems_c_attr_uint32 = 4,
    ems_c_attr_uint64 = 5,
    ems_c_attr_float64 = 6,
    ems_c_attr_char_string = 7,
    ems_c_attr_utc = 8,
    ems_c_attr_bytes = 9
} ems_attr_type_t;

typedef struct {
    unsigned32 size;
    unsigned char *data;
} ems_bytes_t;

typedef struct {
    unsigned16 format; /* an ems_attr_type_t */
    union {
        signed16 int16_v;
        unsigned16 uint16_v;
        signed32 int32_v;
        unsigned32 uint32_v;
        unsigned long long uint64_v;
        double float64_v;
        char *char_string_v;
        utc_t utc_v;
        ems_bytes_t bytes_v;
    } tagged_union;
} ems_attr_value_t;

typedef struct {
    char *attr_name; /* may be NULL */
    ems_attr_value_t attr_value;
} ems_attribute_t;

typedef struct {
    char *service; /* "ncacn_ip_tcp" style service, or NULL */
    char *name;    /* the origin's network name */
} ems_netname_t;

typedef struct {
    ems_netname_t netname;
    char *descname; /* the program that reported */
    unsigned32 pid;
} ems_origin_t;

typedef struct {
    uuid_t type;
    ems_origin_t origin;
    unsigned16 severity;
    utc_t received;
} ems_event_header_t;

typedef struct {
    ems_event_header_t header;
    unsigned32 count;
    ems_attribute_t *item; /* count items */
} ems_event_t;

/* The event types: serviceability messages, and events of no particular kind. */
extern uuid_t ems_c_svc_type;
extern uuid_t ems_c_generic_type;

/* A consumer handler: called with an event the runtime owns for the length of the call,
 * and a status it may set (the runtime ignores it). */
typedef void (*ems_handler_t)(ems_event_t *event, error_status_t *status);

/* Registers handler for every event pushed in this process from now on. */
void ems_consumer_handler_register(ems_handler_t handler, error_status_t *status);

/* Pushes the records the bin log binlog holds beyond the position kept in position_file
 * to the registered handlers, then keeps the new position there. Without a position
 * file the supplier starts at the log's current end (only new events are pushed); a log
 * that was replaced or cut is read again from its start. config (the supplier's
 * configuration file) and reserved are accepted and not read.
 * Status: error_status_ok (events pushed), ems_s_no_new_events, ems_s_no_bin_log (no log
 * yet), ems_s_no_consumer (nothing registered; the position still moves on),
 * ems_s_bad_record (a damaged record: the events before it were pushed and the rest of
 * the log is passed over), ems_s_position_file (the position could not be kept). */
void ems_svc_connect_push_supplier(const char *binlog, const char *config, const char *position_file, void *reserved,
                                   error_status_t *status);

/* Blocks until every event pushed so far has been handed to the handlers (for callers
 * that must see delivery finished, such as a program ending). */
void ems_consumer_flush(void);

#ifdef __cplusplus
}
#endif

#endif
