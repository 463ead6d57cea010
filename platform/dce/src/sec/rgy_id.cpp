// Global names and the UUIDs of principals and cells, both ways.
#include "sec/rgy_site.h"

#include <cell/registry.h>
#include <cell/registry_replica.h>

namespace {

using dce_sec::copy_text;
using dce_sec::missing;

// The caller's buffer must be a full sec_rgy_name_t, as the cast gives copy_text that type's size.
// A null pointer means the name is not wanted.
void put_name(unsigned_char_p_t to, const std::string &from)
{
    if (to)
        copy_text(*reinterpret_cast<sec_rgy_name_t *>(to), from);
}

// The cell whose UUID this is: the local one or one the registry knows; "" for none.
std::string cell_of(dce_sec::site_call &call, const uuid_t &id, std::string &err)
{
    // The UUID is worked out from the cell name and cannot be turned back, so each candidate's
    // UUID is computed and compared.
    auto same = [&](const std::string &cell) {
        uuid_t u = dce_sec::cell_uuid(cell);
        return std::memcmp(&u, &id, sizeof u) == 0;
    };
    // The local cell is tried first, which spares a store read for the usual local UUID.
    if (same(call.site().cell))
        return call.site().cell;
    for (const auto &c : cell::foreign_cells(call.store(), err))
        if (same(c))
            return c;
    return {};
}

} // namespace

extern "C" {

// Splits the name as text, then resolves the principal only if its UUID is asked for. The parsed
// names and the cell UUID are already written when that look-up fails.
void sec_id_parse_name(sec_rgy_handle_t context, unsigned_char_p_t global_name, unsigned_char_p_t cell_namep,
                       uuid_t *cell_idp, unsigned_char_p_t princ_namep, uuid_t *princ_idp, error_status_t *status)
{
    dce_sec::site_call call("sec_id_parse_name", context, status);
    if (!call)
        return;
    std::string name = dce_sec::text_of(global_name);
    std::string cell = call.site().cell, princ = name;
    // In the local cell "/.:/sec/joe" gives the principal "sec/joe"; a name with neither prefix is
    // taken whole as a local principal.
    if (name.rfind("/.:/", 0) == 0) {
        princ = name.substr(4);
    } else if (name.rfind("/.../", 0) == 0) {
        // The search starts after the prefix: "/.../acme/sec/joe" splits into cell "/.../acme" and
        // principal "sec/joe". Without a further slash the whole name is the cell and the
        // principal is empty.
        size_t slash = name.find('/', 5);
        cell = name.substr(0, slash);
        princ = slash == std::string::npos ? "" : name.substr(slash + 1);
    }
    put_name(cell_namep, cell);
    put_name(princ_namep, princ);
    *status = error_status_ok;
    if (cell_idp)
        *cell_idp = dce_sec::cell_uuid(cell);
    if (!princ_idp)
        return;
    cell::PgoRow r;
    std::string err;
    // Principals of other cells are not looked up; they end here with err empty.
    if (cell != call.site().cell || !cell::pgo_by_name(call.store(), cell::rgy_person, princ, r, err)) {
        *status = missing(err);
        return;
    }
    *princ_idp = dce_sec::item_uuid(cell, cell::rgy_person, r.unix_num);
}

void sec_id_gen_name(sec_rgy_handle_t context, uuid_t *cell_idp, uuid_t *princ_idp, unsigned_char_p_t global_name,
                     unsigned_char_p_t cell_namep, unsigned_char_p_t princ_namep, error_status_t *status)
{
    // The outputs are emptied before anything can fail, so no early return leaves old text in
    // them.
    put_name(global_name, "");
    put_name(cell_namep, "");
    put_name(princ_namep, "");
    dce_sec::site_call call("sec_id_gen_name", context, status);
    if (!call)
        return;
    std::string err;
    std::string cell = cell_idp ? cell_of(call, *cell_idp, err) : "";
    if (cell.empty()) {
        *status = missing(err);
        return;
    }
    put_name(cell_namep, cell);
    *status = error_status_ok;
    // A caller that wants only the cell name is done here, and this is the one way a foreign
    // cell's UUID succeeds.
    if (!global_name && !princ_namep)
        return;
    // principal UUIDs carry the UNIX number in the first word; the rest must be this
    // cell's person UUID for that number
    cell::PgoRow r;
    uuid_t want = princ_idp ? dce_sec::item_uuid(cell, cell::rgy_person, princ_idp->time_low) : uuid_t{};
    if (!princ_idp || cell != call.site().cell || std::memcmp(&want, princ_idp, sizeof want) != 0 ||
        !cell::pgo_by_unix_num(call.store(), cell::rgy_person, princ_idp->time_low, r, err)) {
        // The cell name written above is taken back, so a failed call returns no names at all.
        put_name(cell_namep, "");
        *status = missing(err);
        return;
    }
    put_name(princ_namep, r.name);
    put_name(global_name, cell + "/" + r.name);
}

} // extern "C"
