// Exported login contexts: "FILE:<credential file>" and the generation id, each ending
// in NUL, the rest of the caller's buffer zero. No key or password travels.
#include "sec/login_context.h"

#include <dce/rpc_fault.h>

#include <cstring>

namespace {

// Both export calls end up here; call is the name looked up in the fault table. The two lengths
// are zeroed before anything can fail, so an early return leaves them at 0.
void export_into(const char *call, sec_login_handle_t c, unsigned32 buf_len, idl_byte buf[], unsigned32 *len_used,
                 unsigned32 *len_needed, error_status_t *status)
{
    *len_used = 0;
    *len_needed = 0;
    if (dce_fault_check(call, status))
        return;
    std::string text;
    if (!dce_login::export_text(c, text, status))
        return;
    *len_needed = static_cast<unsigned32>(text.size());
    // *len_needed is already set at this point, so a caller may pass a null or short buffer to
    // learn the size and call again. Nothing is written to a buffer that is too small.
    if (!buf || buf_len < text.size()) {
        *status = sec_login_s_buffer_too_small;
        return;
    }
    std::memcpy(buf, text.data(), text.size());
    std::memset(buf + text.size(), 0, buf_len - text.size());
    *len_used = static_cast<unsigned32>(text.size());
    *status = error_status_ok;
}

} // namespace

namespace dce_login {

bool export_text(const sec_login_context *c, std::string &text, error_status_t *status)
{
    text.clear();
    if (!usable(c, status))
        return false;
    text = "FILE:" + cred_path(c->pag);
    // Appended as a char, because the NUL is part of the text and counts in its size. With a
    // 32-character credential directory and a 32-digit generation the text takes 5 + 49 + 1 + 32 +
    // 1 = 88 bytes.
    text += '\0';
    text += c->generation;
    text += '\0';
    return true;
}

// The context an exported buffer refers to, or null.
sec_login_context *import_buffer(unsigned32 buf_len, const idl_byte buf[])
{
    if (!buf)
        return nullptr;
    std::string text(reinterpret_cast<const char *>(buf), buf_len);
    size_t end = text.find('\0');
    if (end == std::string::npos || text.compare(0, 5, "FILE:") != 0)
        return nullptr;
    size_t gen_end = text.find('\0', end + 1);
    // An empty generation must be refused here: context_from_files takes "" to mean that the
    // files' own will do, which would skip the comparison.
    if (gen_end == std::string::npos || gen_end == end + 1)
        return nullptr;
    // For "FILE:/x", NUL, "ab", NUL the NULs are at 7 and 10, giving the path "/x" and the
    // generation "ab".
    sec_login_context *c = context_from_files(text.substr(5, end - 5), text.substr(end + 1, gen_end - end - 1));
    // the files are the user's to edit: only the store proves whose login they are
    if (c && !proven(*c)) {
        delete c;
        return nullptr;
    }
    return c;
}

} // namespace dce_login

extern "C" {

void sec_login_export_context(sec_login_handle_t c, unsigned32 buf_len, idl_byte buf[], unsigned32 *len_used,
                              unsigned32 *len_needed, error_status_t *status)
{
    export_into("sec_login_export_context", c, buf_len, buf, len_used, len_needed, status);
}

void sec_login_gen_export_context_np(sec_login_handle_t c, unsigned32 buf_len, idl_byte buf[], unsigned32 *len_used,
                                     unsigned32 *len_needed, error_status_t *status)
{
    export_into("sec_login_gen_export_context_np", c, buf_len, buf, len_used, len_needed, status);
}

void sec_login_import_context(unsigned32 buf_len, idl_byte buf[], sec_login_handle_t *login_context,
                              error_status_t *status)
{
    *login_context = nullptr;
    if (dce_fault_check("sec_login_import_context", status))
        return;
    *login_context = dce_login::import_buffer(buf_len, buf);
    *status = *login_context ? error_status_ok : sec_login_s_context_invalid;
}

} // extern "C"
