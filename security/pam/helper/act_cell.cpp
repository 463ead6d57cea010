// "cf_get_cell", "parse" and "password_parse_bindu": the local cell and the parts of a name.
#include "helper.h"

#include <dce/dce_cf.h>

#include <cstdlib>
#include <cstring>

#include <syslog.h>

namespace pamcell::helper {

namespace {

// splits a global name through an unauthenticated binding to the local registry;
// 0, or the status (already logged)
error_status_t split_name(const char *name, char (&cell)[kName], char (&principal)[kName])
{
    fn_trace t(__func__);
    error_status_t st;
    sec_rgy_handle_t h = nullptr;
    sec_rgy_bind_auth_info_t none = bind_auth(nullptr);
    sec_rgy_site_bind_query(nullptr, &none, &h, &st);
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
        return t.ret(st);
    }
    sec_rgy_name_t c{}, p{};
    // The copy stops at kName bytes and the zeroed last byte ends it, so a longer name is cut
    // rather than left unterminated.
    char copy[kName + 1] = {};
    std::strncpy(copy, name, kName);
    sec_id_parse_name(h, uc(copy), c, nullptr, p, nullptr, &st);
    // Closing reports into its own variable, because st still holds the outcome of the parse.
    error_status_t ignored;
    sec_rgy_site_close(h, &ignored);
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        return t.ret(st);
    }
    // A part that put_text refuses makes the whole name count as not found, even though the
    // registry could parse it.
    if (!put_text(cell, reinterpret_cast<const char *>(c)) || !put_text(principal, reinterpret_cast<const char *>(p)))
        return t.ret(sec_rgy_object_not_found);
    return t.ret(error_status_ok);
}

} // namespace

void helper_cf_get_cell(state &s)
{
    fn_trace t(__func__);
    cf_get_cell_ret r{};
    char *cell = nullptr;
    unsigned32 st = 0;
    dce_cf_get_cell_name(&cell, &st);
    // A cell name that put_text refuses is turned into an error status, so the caller does not
    // take the reply for a success.
    if (st == 0 && cell && !put_text(r.cell, cell))
        st = dce_cf_e_no_mem;
    r.status = st;
    // The library allocated the name; freeing a null pointer is harmless, so the failure path
    // needs no test.
    std::free(cell);
    (void)send_record(s.fd, r);
}

void helper_parse(state &s)
{
    fn_trace t(__func__);
    parse_arg a;
    if (!recv_record(s.fd, &a))
        return;
    parse_ret r{};
    // The parts are written straight into the reply, which is sent after a failure too, with the
    // status telling whether they count.
    r.status = split_name(a.name, r.cell, r.principal);
    (void)send_record(s.fd, r);
}

void helper_passwd_pb(state &s)
{
    fn_trace t(__func__);
    passwd_pb_arg a;
    if (!recv_record(s.fd, &a))
        return;
    passwd_pb_ret r{};
    // A failed parse does not end the exchange. The probe below still runs when asked for, and the
    // two outcomes travel in separate status fields.
    r.parse_status = split_name(a.name, r.cell, r.principal);
    if (a.bind_update) {
        pam_cell_syslog(LOG_DEBUG, MSG_PRELIMINARY);
        error_status_t st;
        sec_rgy_handle_t h = nullptr;
        sec_rgy_bind_auth_info_t none = bind_auth(nullptr);
        // Password changes are written at an update site, so a query binding would not show
        // whether one can be made. The binding is unauthenticated, as no login context is needed
        // to find out.
        sec_rgy_site_bind_update(uc(r.cell), &none, &h, &st);
        if (st == sec_rgy_server_unavailable)
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
        else if (st != error_status_ok)
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        // Set only when the probe ran; otherwise the field keeps its initial value, and the caller
        // has to go by its own bind_update.
        r.update_status = st;
        // it only proves that an update site answers
        if (st == error_status_ok) {
            error_status_t ignored;
            sec_rgy_site_close(h, &ignored);
        }
    }
    (void)send_record(s.fd, r);
}

} // namespace pamcell::helper
