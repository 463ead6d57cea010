// dcedread [-l] <dced-name>: lists the objects of a dced service ("hostdata@hosts/hostb",
// "/.:/hosts/hostb/config/srvrconf", ...), and the lines of each host data entry the
// caller may read: without -l an unauthenticated caller (entries open to everyone), with
// -l the caller's own login (the one KRB5CCNAME names). Exits 1 when the dced cannot be
// reached or the name is refused.
#include "status_text.h"

#include <dce/dced.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char *what, error_status_t st)
{
    std::printf("%s: %s\n", what, status_text(st).c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    bool own_login = argc == 3 && std::strcmp(argv[1], "-l") == 0;
    if (argc != 2 && !own_login) {
        std::fprintf(stderr, "usage: dcedread [-l] <dced-name>\n");
        return 2;
    }
    const char *name = argv[argc - 1];
    error_status_t st;
    dced_binding_handle_t h = nullptr;
    dced_binding_create(reinterpret_cast<dced_string_t>(const_cast<char *>(name)), dced_c_binding_syntax_default, &h,
                        &st);
    if (st != error_status_ok)
        return fail(name, st);
    if (own_login) {
        dced_binding_set_auth_info(h, rpc_c_protect_level_default, rpc_c_authn_default, nullptr, rpc_c_authz_dce, &st);
        if (st != error_status_ok) {
            error_status_t ignored;
            dced_binding_free(h, &ignored);
            return fail("dced_binding_set_auth_info", st);
        }
    }
    dced_entry_list_t list{};
    dced_list_get(h, &list, &st);
    if (st != error_status_ok) {
        error_status_t ignored;
        dced_binding_free(h, &ignored);
        return fail(name, st);
    }
    for (unsigned32 i = 0; i < list.count; ++i) {
        std::printf("%s\n", reinterpret_cast<char *>(list.list[i].name));
        dced_string_list_t *lines = nullptr;
        error_status_t rst;
        dced_hostdata_read(h, &list.list[i].id, &dced_g_uuid_fileattr, &lines, &rst);
        if (rst != error_status_ok)
            continue; // not host data, or not for this caller
        for (unsigned32 l = 0; l < lines->count; ++l)
            std::printf("  %s\n", reinterpret_cast<char *>(lines->list[l]));
        dced_objects_release(h, 1, lines, &rst);
    }
    dced_list_release(h, &list, &st);
    dced_binding_free(h, &st);
    return 0;
}
