/* Text of a DCE status code. */
#ifndef DCE_DCE_ERROR_H
#define DCE_DCE_ERROR_H

#include <dce/nbase.h>
#include <dce/dce_status.h>

#ifdef __cplusplus
extern "C" {
#endif

#define dce_c_error_string_len 160
typedef unsigned char dce_error_string_t[dce_c_error_string_len];

/* Copies the text of status_to_convert into error_text (dce_c_error_string_len
 * bytes, always terminated). *status is 0 when the code is known, -1 otherwise;
 * an unknown code still gets a text naming the code. */
void dce_error_inq_text(unsigned long status_to_convert, unsigned char *error_text, int *status);

#ifdef __cplusplus
}
#endif

#endif
