// Builds a small namespace through the name-service calls, in its own process, so that
// a test reads it back from another: server entries with objects, a group, a profile
// with a default element, a missing member and itself as a member.
#include <dce/rpc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns string bindings into handles, exports them under entry names, then adds group members and
// profile elements that refer to those names. Each status is folded into one flag, which decides
// the final line of output and the exit code. The exports are chained, so the first failure skips
// those after it; the group and profile calls run regardless, but once the flag is false later
// failures are no longer printed. Nothing is removed at the end, since the result is meant to be
// read after the process exits.
unsigned char *u(const char *t) { return reinterpret_cast<unsigned char *>(const_cast<char *>(t)); }

bool check(const char *what, unsigned32 st)
{
    if (st != rpc_s_ok)
        std::printf("%s failed: 0x%08x\n", what, st);
    return st == rpc_s_ok;
}

rpc_if_rep_t iface(const char *uuid, unsigned major, unsigned minor)
{
    rpc_if_rep_t r{};
    unsigned32 st;
    uuid_from_string(u(uuid), &r.id, &st);
    r.ifspec_vers = 1;
    // The major version goes in the low 16 bits and the minor in the high 16: 1 and 2 give
    // 0x00020001. The shift binds tighter than the or, so no parentheses are needed.
    r.vers = major | minor << 16;
    return r;
}

bool export_bindings(const char *entry, rpc_if_rep_t *ifs, std::vector<std::string> bindings, uuid_t *object)
{
    std::vector<char> mem(sizeof(rpc_binding_vector_t) + bindings.size() * sizeof(rpc_binding_handle_t));
    auto *v = reinterpret_cast<rpc_binding_vector_t *>(mem.data());
    v->count = 0;
    unsigned32 st;
    for (auto &b : bindings) {
        rpc_binding_from_string_binding(u(b.c_str()), &v->binding_h[v->count], &st);
        if (!check("binding", st))
            return false;
        // Counted only after the conversion succeeded, so count is both the next free slot and the
        // number of valid handles.
        ++v->count;
    }
    uuid_vector_t objs{1, {object}};
    // Empty parts are passed as null, not as vectors of length zero. The entry objonly relies on
    // this: it has no interface and no bindings, only an object.
    rpc_ns_binding_export(rpc_c_ns_syntax_dce, u(entry), ifs, v->count ? v : nullptr, object ? &objs : nullptr, &st);
    for (unsigned32 i = 0; i < v->count; ++i)
        rpc_binding_free(&v->binding_h[i], nullptr);
    // The frees above take no status pointer, so st still holds the result of the export.
    return check(entry, st);
}

} // namespace

int main()
{
    rpc_if_rep_t one = iface("11111111-2222-3333-4444-555555555555", 1, 2);
    rpc_if_rep_t two = iface("66666666-7777-8888-9999-000000000000", 3, 0);
    uuid_t obj;
    unsigned32 st;
    uuid_from_string(u("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), &obj, &st);

    std::vector<std::string> many;
    for (int i = 0; i < 7; ++i)
        many.push_back("ncadg_ip_udp:127.0.0.1[" + std::to_string(3000 + i) + "]");
    bool ok =
        export_bindings("/.:/srv/a", &one, {"ncadg_ip_udp:127.0.0.1[2001]", "ncacn_ip_tcp:127.0.0.1[2002]"}, &obj) &&
        export_bindings("/.:/srv/a", &two, {"ncadg_ip_udp:127.0.0.1[2003]"}, nullptr) &&
        export_bindings("/.:/srv/a", &one, {"ncadg_ip_udp:127.0.0.1[2001]"}, &obj) && // again: kept once
        export_bindings("/.../c/srv/many", &two, many, nullptr) &&
        export_bindings("/.:/srv/objonly", nullptr, {}, &obj);

    rpc_ns_group_mbr_add(rpc_c_ns_syntax_dce, u("/.:/grp"), rpc_c_ns_syntax_dce, u("/.:/srv/a"), &st);
    ok = ok && check("group a", st);
    rpc_ns_group_mbr_add(rpc_c_ns_syntax_dce, u("/.:/grp"), rpc_c_ns_syntax_dce, u("/.../c/srv/many"), &st);
    ok = ok && check("group many", st);
    rpc_ns_group_mbr_add(rpc_c_ns_syntax_dce, u("/.:/grp"), rpc_c_ns_syntax_dce, u("srv/a"), &st); // same member
    ok = ok && check("group again", st);

    rpc_if_id_t id{one.id, 1, 2};
    // A null interface id makes this the default element; the elements with an id apply to version
    // 1.2 of the first interface.
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_dce, u("/.:/prof"), nullptr, rpc_c_ns_syntax_dce, u("/.:/grp"), 0,
                           u("default"), &st);
    ok = ok && check("profile default", st);
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_dce, u("/.:/prof"), &id, rpc_c_ns_syntax_dce, u("/.:/srv/a"), 1, u("first"),
                           &st);
    ok = ok && check("profile a", st);
    // No entry of this name is exported, yet the call has to succeed: a profile may name a member
    // that does not exist.
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_dce, u("/.:/prof"), &id, rpc_c_ns_syntax_dce, u("/.:/srv/missing"), 2,
                           nullptr, &st);
    ok = ok && check("profile missing", st);
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_dce, u("/.:/prof"), nullptr, rpc_c_ns_syntax_dce, u("/.:/prof"), 3,
                           u("itself"), &st);
    ok = ok && check("profile itself", st);
    std::printf(ok ? "built\n" : "not built\n");
    return ok ? 0 : 1;
}
