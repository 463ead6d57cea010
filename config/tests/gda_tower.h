// The tower the runtime makes for a binding to the directory agent's interface, as the
// octets a namespace entry holds: what tests store to stand for an agent's address.
#pragma once

#include "cellconf/gda_lookup.h"

#include <dce/rpc.h>

#include <string>

inline std::string GdaTower(const std::string &binding)
{
    rpc_if_rep_t ifs{};
    ifs.ifspec_vers = 1;
    ifs.vers = 1;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(kGdaInterface), &ifs.id, &st);
    rpc_binding_handle_t b = nullptr;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding.c_str())), &b, &st);
    rpc_tower_vector_p_t vec = nullptr;
    rpc_tower_vector_from_binding(&ifs, b, &vec, &st);
    std::string tower(reinterpret_cast<char *>(vec->tower[0]->tower_octet_string), vec->tower[0]->tower_length);
    rpc_tower_vector_free(&vec, &st);
    rpc_binding_free(&b, &st);
    return tower;
}
