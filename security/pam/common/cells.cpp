// The cells a login may come from: the local cell, the default cell and the alternates of
// the sso_cell file, learned once per process.
#include "pamcell/pam_common.h"
#include "pamcell/pam_messages.h"
#include "pamcell/sso_cell.h"

#include <dce/dce_cf.h>

#include <cstdlib>
#include <mutex>
#include <strings.h>

#include <syslog.h>

namespace pamcell {

namespace {

// Longest name kept, in bytes, without a terminator.
constexpr size_t kCell = 1024;

// Built on first use, not when the module is loaded: the loader's own lock, which orders
// a module's initialisation before its use by another thread, is invisible to race checkers.
struct cell_state {
    std::string local; // empty: unknown
    std::string default_cell;
    std::vector<std::string> alternates;
};

// Only sso_init_body writes this object, under call_once. Readers call dce_sso_init first, which
// makes the finished values visible to their thread, so no lock is needed afterwards. Code that
// reads it without that call could see empty names.
cell_state &state()
{
    fn_trace t(__func__);
    static cell_state s;
    return *t.ret(&s);
}

// The flag is spent even when the cell lookup or the sso file fails, because the body returns
// normally. A failed lookup is thus not retried in this process.
std::once_flag sso_init_once;

// Cuts an overlong name silently; callers get no sign that the tail is gone.
std::string bounded(std::string s)
{
    fn_trace t(__func__);
    if (s.size() > kCell)
        s.resize(kCell);
    return t.ret(s);
}

// Gets the local cell name through a helper process. It returns true only if the helper starts,
// replies and reports status 0; otherwise the reason is logged and *cell keeps its old value.
bool learn_local_cell_from_helper(std::string *cell)
{
    fn_trace t(__func__);
    // Only the identifier changes for these log lines; the mask is carried over. The previous
    // scope is put back before returning.
    log_scope outer = set_log_scope({"pam_cell(sso_init)", current_log_scope().mask});
    helper_process h;
    cf_get_cell_ret r{};
    bool ok = false;
    if (int err = h.start(action::cf_get_cell, "pam_cell(sso_init)")) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, err);
    } else if (!h.recv(&r)) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, 1);
    } else if (r.status != 0) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, r.status);
    } else {
        *cell = std::string(get_text(r.cell));
        ok = true;
    }
    // Reached on every path, including a failed start, so a new branch above must not return
    // early.
    h.finish();
    set_log_scope(outer);
    return t.ret(ok);
}

void sso_init_body()
{
    fn_trace t(__func__);
    std::string local;
    // A zero here means the name is asked of the helper; any other value lets this process call
    // DCE directly.
    if (dce_pam_get_child() == 0) {
        if (!learn_local_cell_from_helper(&local))
            local.clear();
    } else {
        char *cell = nullptr;
        unsigned32 st = 0;
        dce_cf_get_cell_name(&cell, &st);
        if (st == 0 && cell)
            local = cell;
        // The name is heap memory owned by this function once copied; freeing a null pointer does
        // nothing.
        std::free(cell);
    }
    cell_state &st = state();
    st.local = bounded(local);
    // Set before the file is read, so both early returns below leave the local cell as default and
    // no alternates.
    st.default_cell = st.local;

    const std::string path = sso_cell_path(dcelocal_dir());
    sso_config c;
    switch (read_sso_file(path, &c)) {
    case sso_read::missing:
        pam_cell_syslog(LOG_DEBUG, MSG_NO_SSO_FILE, path.c_str());
        return;
    case sso_read::bad_permissions:
        pam_cell_syslog(LOG_ERR, MSG_SSO_PERMISSIONS, path.c_str());
        return;
    case sso_read::ok:
        break;
    }
    // This loop only logs what the reader met, in file order. The values that take effect are
    // copied from c afterwards.
    for (const sso_event &e : c.events) {
        switch (e.what) {
        case sso_event::default_cell:
            pam_cell_syslog(LOG_DEBUG, MSG_DEFAULT_CELL, e.value.c_str());
            break;
        case sso_event::alt_repeated:
            pam_cell_syslog(LOG_ERR, MSG_ALTCELLS_REPEATED, path.c_str());
            break;
        case sso_event::alt_cell:
            pam_cell_syslog(LOG_DEBUG, MSG_ALT_CELL_OK, e.value.c_str());
            break;
        case sso_event::bad_list:
            pam_cell_syslog(LOG_DEBUG, MSG_BAD_CELL_LIST, e.value.c_str(), path.c_str());
            break;
        }
    }
    if (!c.default_cell.empty())
        st.default_cell = c.default_cell;
    st.alternates = c.alt_cells;
}

} // namespace

void dce_sso_init()
{
    fn_trace t(__func__);
    std::call_once(sso_init_once, sso_init_body);
}

// Makes a global name. With local cell /.../c1, "/.:/alice" becomes "/.../c1/alice"; with default
// cell /.../c2, both "bob" and "/bob" become "/.../c2/bob". Null gives an empty string, while an
// empty name gives the default cell and a slash. If the cell is unknown, "bob" comes out as
// "/bob".
std::string name_to_fullname(const char *name)
{
    fn_trace t(__func__);
    if (!name)
        return t.ret(std::string());
    std::string n(name);
    std::string out;
    // Already global, so the name is kept and the cells need not be learned.
    if (n.rfind("/.../", 0) == 0) {
        out = n;
    } else {
        dce_sso_init();
        const std::string &cell = n.rfind("/.:/", 0) == 0 ? state().local : state().default_cell;
        std::string rest = n.rfind("/.:/", 0) == 0 ? n.substr(4) : (!n.empty() && n[0] == '/' ? n.substr(1) : n);
        out = cell;
        if (out.empty() || out.back() != '/')
            out += '/';
        out += rest;
    }
    return t.ret(bounded(out));
}

// Returns 1 if the whole name equals the default, local or an alternate cell, ignoring case, and 0
// otherwise or for null.
int cell_is_ok(const char *cell)
{
    fn_trace t(__func__);
    if (!cell)
        return t.ret(0);
    dce_sso_init();
    // An unknown cell is stored as an empty string; without the empty test, an empty argument
    // would match it and be accepted.
    auto same = [cell](const std::string &c) { return !c.empty() && strcasecmp(c.c_str(), cell) == 0; };
    const cell_state &st = state();
    if (same(st.default_cell) || same(st.local))
        return t.ret(1);
    for (const std::string &c : st.alternates)
        if (same(c))
            return t.ret(1);
    return t.ret(0);
}

} // namespace pamcell
