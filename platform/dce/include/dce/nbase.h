/* Base types of the DCE interface definitions, as the suite uses them. */
#ifndef DCE_NBASE_H
#define DCE_NBASE_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds fixed-width integer names on <stdint.h>, so that sizes agree between platforms, and
   derives the status, UUID and UUID vector types from them. */
typedef uint8_t unsigned8;
typedef uint16_t unsigned16;
typedef uint32_t unsigned32;
typedef int8_t signed8;
typedef int16_t signed16;
typedef int32_t signed32;
/* Four octets wide, unlike the one-octet idl_boolean, so pointers to the two are not
   interchangeable. */
typedef unsigned32 boolean32;
typedef unsigned8 idl_boolean;
typedef unsigned8 idl_byte;
typedef unsigned8 idl_char;
typedef unsigned8 idl_usmall_int;
typedef signed32 idl_long_int;
typedef unsigned32 idl_ulong_int;
typedef unsigned16 idl_ushort_int;
typedef void *idl_void_p_t;
typedef unsigned char *unsigned_char_p_t;
typedef unsigned char unsigned_char_t;

typedef unsigned32 error_status_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define error_status_ok 0

/* The fields fill 4+2+2+1+1+6 = 16 octets with no padding between them. */
typedef struct {
    unsigned32 time_low;
    unsigned16 time_mid;
    unsigned16 time_hi_and_version;
    unsigned8 clock_seq_hi_and_reserved;
    unsigned8 clock_seq_low;
    unsigned8 node[6];
} uuid_t, *uuid_p_t;

typedef struct {
    unsigned32 count;
    /* Declared with one element but sized at allocation: a count of 3 needs room for two pointers
       beyond sizeof(uuid_vector_t). */
    uuid_p_t uuid[1];
} uuid_vector_t, *uuid_vector_p_t;

#ifdef __cplusplus
}
#endif

#endif
