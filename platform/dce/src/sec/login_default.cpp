// Default login contexts: one per thread (request threads of a server), one per
// process (KRB5CCNAME for the programs it starts), and the credential file the process
// inherited in KRB5CCNAME. The runtime keeps copies of its own, so a caller may
// release or purge its handles at any time.
#include "sec/login_context.h"

#include <dce/rpc_fault.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

using owned = std::unique_ptr<sec_login_context>;

std::mutex lock;
owned process_default;            // guarded by lock
bool inherited_read = false;      // guarded by lock
std::string inherited_name;       // KRB5CCNAME as the process found it
bool inherited_forgotten = false; // sec_login_rm_default_ctx_np dropped it
thread_local owned thread_default;

owned copy_of(const sec_login_context &c)
{
    auto copy = std::make_unique<sec_login_context>();
    copy->principal = c.principal;
    copy->cell = c.cell;
    copy->pag = c.pag;
    copy->generation = c.generation;
    copy->certified = c.certified;
    copy->expiration = c.expiration;
    copy->tkt = c.tkt;
    return copy;
}

// Once, before anything here changes it: the name the process inherited. A process
// started with raised privileges does not trust its environment for it.
void read_inherited()
{
    if (inherited_read)
        return;
    inherited_read = true;
    if (const char *v = secure_getenv("KRB5CCNAME"))
        inherited_name = v;
}

void set_ccname(const std::string &value)
{
    if (value.empty())
        unsetenv("KRB5CCNAME");
    else
        setenv("KRB5CCNAME", value.c_str(), 1);
}

std::string file_name_of(const sec_login_context &c) { return "FILE:" + dce_login::cred_path(c.pag); }

// Makes a copy of a validated context the process's default.
void set_process_default(const sec_login_context *c, bool set_environment, error_status_t *status)
{
    if (!dce_login::usable(c, status, true))
        return;
    std::lock_guard<std::mutex> g(lock);
    read_inherited();
    process_default = copy_of(*c);
    if (set_environment)
        set_ccname(file_name_of(*c));
}

} // namespace

namespace dce_login {

void forget_defaults(unsigned32 pag)
{
    if (thread_default && thread_default->pag == pag)
        thread_default.reset();
    std::lock_guard<std::mutex> g(lock);
    if (process_default && process_default->pag == pag)
        process_default.reset();
}

} // namespace dce_login

extern "C" {

void sec_login_set_context(sec_login_handle_t c, error_status_t *status)
{
    if (dce_fault_check("sec_login_set_context", status))
        return;
    set_process_default(c, true, status);
}

void sec_login_pvt_set_context(sec_login_handle_t c, error_status_t *status)
{
    if (dce_fault_check("sec_login_pvt_set_context", status))
        return;
    set_process_default(c, false, status);
}

void sec_login_get_current_context(sec_login_handle_t *login_context, error_status_t *status)
{
    *login_context = nullptr;
    if (dce_fault_check("sec_login_get_current_context", status))
        return;
    *status = sec_login_s_no_current_context;
    if (thread_default) {
        if (dce_login::creds_exist(thread_default->pag)) {
            *login_context = copy_of(*thread_default).release();
            *status = error_status_ok;
            return;
        }
        thread_default.reset();
    }
    std::lock_guard<std::mutex> g(lock);
    read_inherited();
    if (process_default && !dce_login::creds_exist(process_default->pag))
        process_default.reset();
    if (process_default) {
        *login_context = copy_of(*process_default).release();
    } else if (!inherited_forgotten && inherited_name.rfind("FILE:", 0) == 0) {
        *login_context = dce_login::context_from_files(inherited_name.substr(5), "");
    }
    if (*login_context)
        *status = error_status_ok;
}

void sec_login_import_set_thrdctx_np(unsigned32 buf_len, idl_byte buf[], error_status_t *status)
{
    if (dce_fault_check("sec_login_import_set_thrdctx_np", status))
        return;
    owned c(dce_login::import_buffer(buf_len, buf));
    if (!c) {
        *status = sec_login_s_context_invalid;
        return;
    }
    thread_default = std::move(c);
    *status = error_status_ok;
}

void sec_login_import_set_ctx_np(unsigned32 buf_len, idl_byte buf[], error_status_t *status)
{
    if (dce_fault_check("sec_login_import_set_ctx_np", status))
        return;
    owned c(dce_login::import_buffer(buf_len, buf));
    if (!c) {
        *status = sec_login_s_context_invalid;
        return;
    }
    set_process_default(c.get(), true, status);
}

void sec_login_rm_default_thrdctx_np(error_status_t *status)
{
    if (dce_fault_check("sec_login_rm_default_thrdctx_np", status))
        return;
    *status = thread_default ? error_status_ok : sec_login_s_no_current_context;
    thread_default.reset();
}

void sec_login_rm_default_ctx_np(error_status_t *status)
{
    if (dce_fault_check("sec_login_rm_default_ctx_np", status))
        return;
    std::lock_guard<std::mutex> g(lock);
    read_inherited();
    process_default.reset();
    inherited_forgotten = true;
    set_ccname("");
    *status = error_status_ok;
}

void sec_login_unset_context(error_status_t *status)
{
    if (dce_fault_check("sec_login_unset_context", status))
        return;
    thread_default.reset();
    std::lock_guard<std::mutex> g(lock);
    read_inherited();
    if (process_default) {
        process_default.reset();
        set_ccname(inherited_forgotten ? "" : inherited_name);
    }
    *status = error_status_ok;
}

} // extern "C"
