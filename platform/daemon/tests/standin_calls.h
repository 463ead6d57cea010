// The calls the tests of the stand-in daemons make: bindings from text and from an
// endpoint map, the listening probe, and the wait for a daemon to come up.
#pragma once

#include <dce/rpc.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace standin_calls {

using uc = unsigned_char_p_t;

inline const char *const secd_if = "4c878280-5000-0000-0d00-028714000000";

// A call that must be answered waits as long as callers do by default (30 s): the daemons
// answer at once, but a loaded machine may not run them for seconds. The shortest time-out
// (2 s) is for the waits that poll and for calls that must fail.
constexpr unsigned answered = rpc_c_binding_default_timeout;

// null when the text names no server (a host outside the cell)
inline rpc_binding_handle_t from_text(const std::string &text, unsigned timeout = rpc_c_binding_min_timeout)
{
    rpc_binding_handle_t b = nullptr;
    unsigned32 st;
    rpc_binding_from_string_binding((uc)text.c_str(), &b, &st);
    if (b)
        rpc_mgmt_set_com_timeout(b, timeout, &st);
    return b;
}

inline void free_binding(rpc_binding_handle_t &b)
{
    unsigned32 st;
    if (b)
        rpc_binding_free(&b, &st);
    b = nullptr;
}

inline bool listening(rpc_binding_handle_t b, unsigned32 *status = nullptr)
{
    unsigned32 st = rpc_s_invalid_binding;
    bool yes = b && rpc_mgmt_is_server_listening(b, &st) && st == rpc_s_ok;
    if (status)
        *status = st;
    return yes;
}

// The first element for the interface (version 1 exactly) and object in the endpoint map
// of the host that ep names (null: this host's), as the listening probes look a server
// up; null when there is none, with the inquiry's status in st.
inline rpc_binding_handle_t map_element(rpc_binding_handle_t ep, const char *iface, const char *object, unsigned32 type,
                                        unsigned32 &st)
{
    rpc_if_id_t id{};
    uuid_t obj{};
    uuid_from_string((const unsigned_char_t *)iface, &id.uuid, &st);
    id.vers_major = 1;
    if (object)
        uuid_from_string((const unsigned_char_t *)object, &obj, &st);
    rpc_ep_inq_handle_t ctx = nullptr;
    rpc_mgmt_ep_elt_inq_begin(ep, type, &id, rpc_c_vers_exact, object ? &obj : nullptr, &ctx, &st);
    if (st != rpc_s_ok)
        return nullptr;
    rpc_binding_handle_t b = nullptr;
    rpc_mgmt_ep_elt_inq_next(ctx, nullptr, &b, nullptr, nullptr, &st);
    unsigned32 ignored;
    rpc_mgmt_ep_elt_inq_done(&ctx, &ignored);
    return b;
}

// Waits up to 30 s for a daemon to answer at the binding that get makes (its endpoint
// map entry, or dced's port), asking again every 50 ms.
inline bool wait_listening(const std::function<rpc_binding_handle_t()> &get)
{
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        rpc_binding_handle_t b = get();
        bool up = listening(b);
        free_binding(b);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace standin_calls
