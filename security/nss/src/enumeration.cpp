// Enumeration states and getent, shared by the three databases.
#include "enumeration.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace nsscell {

namespace {

// Walks a registry database one entry at a time for a client and keeps its place in an enum_state
// behind the caller's slot. setent replaces the state, getent advances it by one answered entry
// and makes it first if there was no setent, and endent and destr free it. The state holds a
// registry cursor and the last name read, so that skipto can find the place again when the cursor
// is lost. What differs by database comes in as the next callback and the enum_texts ids.
enum_state *alloc_state() { return new (std::nothrow) enum_state(); }

// back to the entry after the last name: 0, or the failing status
error_status_t skipto(sec_rgy_handle_t h, enum_state *s, const enum_texts &t, next_entry next)
{
    sec_rgy_cursor_reset(&s->cursor);
    s->cursor_valid = 1;
    NSS_DEBUG_ID(t.sc, 4, t.skipping, s->last_name);
    for (;;) {
        std::string name, line;
        error_status_t st = next(h, &s->cursor, &name, &line);
        // If the last name has since left the registry, no entry matches and the loop ends here
        // once next runs out; getent then answers NSS_TRYAGAIN.
        if (st != error_status_ok) {
            NSS_DEBUG(t.sc, 1, "Bad skip: 0x%08x", st);
            return st;
        }
        if (name == s->last_name) {
            NSS_DEBUG(t.sc, 4, "End of skip");
            return error_status_ok;
        }
    }
}

} // namespace

uint32_t enum_destr(const request *, uint32_t *len, char **body, enum_state **slot)
{
    if (len)
        *len = 0;
    if (body)
        *body = nullptr;
    if (slot) {
        delete *slot;
        *slot = nullptr;
    }
    return NSS_OK;
}

uint32_t enum_endent(const request *req, uint32_t *len, char **body, enum_state **slot, const enum_texts &t)
{
    NSS_DEBUG(t.sc, 3, "endent");
    return enum_destr(req, len, body, slot);
}

uint32_t enum_setent(const request *req, uint32_t *len, char **body, enum_state **slot, const enum_texts &t)
{
    NSS_DEBUG(t.sc, 3, "setent");
    // Frees the old state, so a repeated setent starts over without a leak, and leaves len and
    // body empty for the answer.
    enum_destr(req, len, body, slot);
    *slot = alloc_state();
    if (!*slot) {
        NSS_DEBUG_ID(t.sc, 1, t.alloc_failed);
        return NSS_TRYAGAIN;
    }
    return NSS_OK;
}

uint32_t enum_getent(const request *req, uint32_t *len, char **body, enum_state **slot, const enum_texts &t,
                     next_entry next)
{
    *len = 0;
    *body = nullptr;
    NSS_DEBUG(t.sc, 3, "getent");
    if (!*slot) {
        NSS_DEBUG(t.sc, 2, "getent w/o setent");
        *slot = alloc_state();
        if (!*slot) {
            NSS_DEBUG_ID(t.sc, 1, t.alloc_failed);
            return NSS_TRYAGAIN;
        }
    }
    enum_state *s = *slot;
    error_status_t st;
    sec_rgy_handle_t h = nss_dcesrv_get_rgy_handle(&st);
    if (!h)
        return NSS_UNAVAIL;
    if (s->last_name_valid && !s->cursor_valid) {
        NSS_DEBUG(t.sc, 4, "backtracking...");
        if (skipto(h, s, t, next) != error_status_ok)
            return NSS_TRYAGAIN;
    } else if (!s->cursor_valid) {
        NSS_DEBUG_ID(t.sc, 2, t.no_cursor);
        sec_rgy_cursor_reset(&s->cursor);
        s->cursor_valid = 1;
    }
    std::string name, line;
    bool skipped = false;
    for (;;) {
        st = next(h, &s->cursor, &name, &line);
        if (st == sec_rgy_object_not_found && s->last_name_valid && !skipped) {
            // the cursor lost its place: find it again after the last name, once
            skipped = true;
            if (skipto(h, s, t, next) != error_status_ok)
                return NSS_TRYAGAIN;
            continue;
        }
        // skipped stays set for the whole call, so a second loss gives up instead of rewinding
        // forever.
        if (st == sec_rgy_object_not_found && skipped)
            return NSS_TRYAGAIN;
        if (st == sec_rgy_server_unavailable)
            return NSS_UNAVAIL;
        if (st != error_status_ok) {
            NSS_DEBUG_ID(t.sc, 2, t.not_found);
            return NSS_NOTFOUND;
        }
        // Recorded before the line is checked, so a passed-over entry also counts as the place to
        // resume from.
        std::snprintf(s->last_name, sizeof s->last_name, "%s", name.c_str());
        s->last_name_valid = 1;
        if (!line.empty())
            break;
        // an entry whose fields would break the line format is passed over
    }
    return make_body(line, len, body) ? NSS_OK : NSS_TRYAGAIN;
}

} // namespace nsscell
