/* UUIDs in the DCE form (uuid_t of <dce/nbase.h>), over the host's uuid library.
 * Every call sets *status: uuid_s_ok, or uuid_s_invalid_string_uuid for text that is
 * not a UUID. A NULL or empty text reads as the nil UUID. */
#ifndef DCE_UUID_H
#define DCE_UUID_H

#include <dce/nbase.h>
#include <dce/dce_status.h>

#ifdef __cplusplus
extern "C" {
#endif

void uuid_create(uuid_t *uuid, unsigned32 *status);
void uuid_create_nil(uuid_t *uuid, unsigned32 *status);
/* *uuid_string is malloc'ed (36 characters, lower case); free it with rpc_string_free. */
void uuid_to_string(const uuid_t *uuid, unsigned_char_t **uuid_string, unsigned32 *status);
void uuid_from_string(const unsigned_char_t *uuid_string, uuid_t *uuid, unsigned32 *status);
boolean32 uuid_equal(const uuid_t *uuid1, const uuid_t *uuid2, unsigned32 *status);
boolean32 uuid_is_nil(const uuid_t *uuid, unsigned32 *status);
/* -1, 0 or 1; a NULL pointer stands for the nil UUID. */
signed32 uuid_compare(const uuid_t *uuid1, const uuid_t *uuid2, unsigned32 *status);
unsigned16 uuid_hash(const uuid_t *uuid, unsigned32 *status);

#ifdef __cplusplus
}
#endif

#endif
