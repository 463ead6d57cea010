/* The DCE message facility: texts looked up by 32-bit status code, first in an
 * installed XPG message catalogue, then in the in-core default tables that
 * programs define. */
#ifndef DCE_DCE_MSG_H
#define DCE_DCE_MSG_H

#include <dce/nbase.h>
#include <dce/dce_status.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of an in-core table: a status code and its default text. */
typedef struct {
    unsigned32 message;
    const char *text;
} dce_msg_table_t;

/* Registers count rows as default texts (copied; a later table wins for a code
 * defined twice). *status: msg_s_ok, or msg_s_bad_table for a null or empty table. */
void dce_msg_define_msg_table(const dce_msg_table_t *table, unsigned32 count, unsigned32 *status);

/* Text of code, from the catalogue when one is installed, else the in-core
 * default. Returns a malloc'd text the caller frees, or NULL with
 * *status = msg_s_not_found. */
unsigned char *dce_msg_get_msg(unsigned32 code, unsigned32 *status);

/* The in-core default text only (no catalogue), malloc'd, or NULL. */
unsigned char *dce_msg_get_default_msg(unsigned32 code, unsigned32 *status);

/* Formats the text of code with the arguments. Returns a malloc'd text the
 * caller frees, or NULL when the code has no text. */
unsigned char *dce_sprintf(unsigned32 code, ...);

/* Formats like dce_sprintf and writes to standard output; returns the number of
 * bytes written, or -1 when the code has no text. */
int dce_printf(unsigned32 code, ...);

/* Like dce_printf, to the given stream (a FILE *). */
int dce_fprintf(void *stream, unsigned32 code, ...);

/* Name of the catalogue that holds code and its message number in set 1; opened
 * through NLSPATH as catopen(3) does. The name is the one given for the code's
 * family (the code without its low 12 bits) with dce_msg_define_cat_name, else
 * made from the family ("dce11315.cat"). */
void dce_msg_cat_name(unsigned32 code, char *name, size_t size);
/* Names the catalogue of code's family (e.g. "dcecmc.cat" for the command
 * framework's texts); a later call for the same family wins. */
void dce_msg_define_cat_name(unsigned32 code, const char *name);
#define dce_msg_cat_number(code) ((int)((code)&0xfffU))

#ifdef __cplusplus
}
#endif

#endif
