// The enumeration that passwd, group and shadow share: setent, endent, destr and getent
// over a registry cursor, repositioned after the last name when the cursor loses its place.
#pragma once

#include "nsscelld.h"

#include <string>

namespace nsscell {

/* The messages whose texts differ by database, by id */
struct enum_texts {
    unsigned32 sc;
    unsigned32 alloc_failed; // "cannot allocate state structure" or "Cannot allocate state"
    unsigned32 no_cursor;    // "no cursor (...)"
    unsigned32 not_found;    // "not found" or "Not found"
    unsigned32 skipping;     // "Skipping to principal %s" or "Skipping to %s"
};

/* The next entry after the cursor: its name and its line (empty when it cannot be
 * answered); a registry status. */
using next_entry = error_status_t (*)(sec_rgy_handle_t h, sec_rgy_cursor_t *cursor, std::string *name,
                                      std::string *line);

uint32_t enum_destr(const request *req, uint32_t *len, char **body, enum_state **slot);
uint32_t enum_endent(const request *req, uint32_t *len, char **body, enum_state **slot, const enum_texts &t);
uint32_t enum_setent(const request *req, uint32_t *len, char **body, enum_state **slot, const enum_texts &t);
uint32_t enum_getent(const request *req, uint32_t *len, char **body, enum_state **slot, const enum_texts &t,
                     next_entry next);

} // namespace nsscell
