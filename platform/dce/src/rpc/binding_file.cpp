// Binding files: one string binding per line.
#include "internal.h"

#include <cstdlib>
#include <cstring>

using namespace dce::rpc;

namespace {

// Saves a binding vector as text, one string binding to a line, and reads such text back into a
// newly allocated vector. Both directions lean on the runtime's string conversions, and stop at
// the first failure with its status. Reading hands over either a complete, non-empty vector or
// null, so a caller has no partial result to sort out.
constexpr std::size_t line_max = 1024;
constexpr unsigned32 bindings_max = 64;

} // namespace

extern "C" {

void dce_bindings_to_file(FILE *file, rpc_binding_vector_p_t vec, unsigned32 *status)
{
    if (!file || !vec) {
        set_status(status, rpc_s_invalid_arg);
        return;
    }
    for (unsigned32 i = 0; i < vec->count; ++i) {
        unsigned_char_p_t s = nullptr;
        unsigned32 st;
        rpc_binding_to_string_binding(vec->binding_h[i], &s, &st);
        if (st != rpc_s_ok) {
            set_status(status, st);
            return;
        }
        int r = std::fprintf(file, "%s\n", reinterpret_cast<char *>(s));
        // Freed before the result of the write is looked at, so that a failed write does not leak
        // the string.
        rpc_string_free(&s, &st);
        if (r < 0) {
            set_status(status, rpc_s_call_failed);
            return;
        }
    }
    // fprintf may only have filled the stream's buffer: an error such as a full disk can first
    // show here.
    set_status(status, std::fflush(file) == 0 ? rpc_s_ok : rpc_s_call_failed);
}

void dce_bindings_from_file(FILE *file, rpc_binding_vector_p_t *vec, unsigned32 *status)
{
    *vec = nullptr;
    if (!file) {
        set_status(status, rpc_s_invalid_arg);
        return;
    }
    // One zeroed block with room for bindings_max handles: count starts at 0 and grows with each
    // binding read.
    auto *v = static_cast<rpc_binding_vector_t *>(
        std::calloc(1, sizeof(rpc_binding_vector_t) + bindings_max * sizeof(rpc_binding_handle_t)));
    if (!v) {
        set_status(status, rpc_s_no_memory);
        return;
    }
    // Room for line_max characters, the newline and the terminating null.
    char line[line_max + 2];
    while (std::fgets(line, sizeof line, file)) {
        std::size_t n = std::strlen(line);
        if (n && line[n - 1] == '\n')
            line[--n] = 0;
        else if (!std::feof(file)) { // longer than any binding
            rpc_binding_vector_free(&v, nullptr);
            set_status(status, rpc_s_invalid_string_binding);
            return;
        }
        if (n == 0)
            continue;
        if (v->count == bindings_max) {
            rpc_binding_vector_free(&v, nullptr);
            set_status(status, rpc_s_invalid_string_binding);
            return;
        }
        unsigned32 st;
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(line), &v->binding_h[v->count], &st);
        if (st != rpc_s_ok) {
            rpc_binding_vector_free(&v, nullptr);
            set_status(status, st);
            return;
        }
        // Counted only once converted, so that count covers finished handles alone.
        ++v->count;
    }
    if (v->count == 0) {
        rpc_binding_vector_free(&v, nullptr);
        set_status(status, rpc_s_no_bindings);
        return;
    }
    *vec = v;
    set_status(status, rpc_s_ok);
}

} // extern "C"
