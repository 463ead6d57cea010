// The key-file gate: who may make websessd log a principal in from a key table.
#include "session_manager.h"
#include "common/rpc_caller.h"

#include <dce/dce_cf.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owned by root or websessd's own user, and writable by nobody else.
bool owned_and_closed(const struct stat &st, uid_t own_uid)
{
    return (st.st_uid == 0 || st.st_uid == own_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

// Accepts IPv4 text only: a loopback address, or one that matches an address of this host. Null or
// text that inet_pton cannot parse gives false.
bool address_is_local(const char *address)
{
    in_addr a{};
    if (address == nullptr || inet_pton(AF_INET, address, &a) != 1)
        return false;
    if ((ntohl(a.s_addr) >> 24) == 127)
        return true;
    rpc_netaddr_vector_p_t addrs = nullptr;
    unsigned32 st;
    rpc_network_inq_local_netaddrs(2, &addrs, &st);
    bool local = false;
    // If the addresses cannot be obtained, local stays false and the caller is refused.
    if (st == rpc_s_ok && addrs != nullptr) {
        for (unsigned32 i = 0; i < addrs->len && !local; ++i)
            local = std::strcmp(reinterpret_cast<char *>(addrs->netaddr[i]), address) == 0;
        rpc_netaddr_vector_free(&addrs, &st);
    }
    return local;
}

bool caller_is_local(handle_t caller)
{
    if (caller == nullptr)
        return false;
    unsigned_char_p_t text = nullptr, netaddr = nullptr;
    unsigned32 st;
    rpc_binding_to_string_binding(caller, &text, &st);
    if (st != rpc_s_ok)
        return false;
    rpc_string_binding_parse(text, nullptr, nullptr, &netaddr, nullptr, nullptr, &st);
    bool local = st == rpc_s_ok && address_is_local(reinterpret_cast<char *>(netaddr));
    // The result is already held in local, because both free calls overwrite st.
    rpc_string_free(&netaddr, &st);
    rpc_string_free(&text, &st);
    return local;
}

bool caller_is_host_principal(handle_t caller)
{
    std::string name = dcehost::authenticated_caller_name(caller);
    if (name.empty())
        return false;
    // the host's own login: /.../<cell>/hosts/<host>/self
    char *cell = nullptr, *host = nullptr;
    unsigned32 st;
    dce_cf_get_cell_name(&cell, &st);
    if (st != 0)
        return false;
    dce_cf_get_host_name(&host, &st);
    if (st != 0) {
        std::free(cell);
        return false;
    }
    // The host name already carries its "hosts/" part: cell "/.../c" and host "hosts/h" give
    // "/.../c/hosts/h/self".
    std::string wanted = std::string(cell) + "/" + host + "/self";
    std::free(cell);
    std::free(host);
    return wanted == name;
}

bool keytable_is_trusted(const char *keytable, uid_t own_uid)
{
    if (keytable == nullptr)
        return false;
    std::string path = std::strncmp(keytable, "FILE:", 5) == 0 ? std::string(keytable + 5) : std::string(keytable);
    if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos)
        return false;
    struct stat st;
    // lstat does not follow a link, so a symbolic link in the file's place fails S_ISREG.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_and_closed(st, own_uid))
        return false;
    std::size_t slash = path.rfind('/');
    // "/etc/tab" has its last slash at 4 and gives "/etc"; "/tab" has it at 0, where the cut would
    // leave an empty name, hence "/".
    std::string dir = slash == 0 ? std::string("/") : std::string(path.c_str(), slash);
    struct stat ds;
    // Whoever can write to the directory can replace the file, so the directory has to meet the
    // same ownership rule.
    return ::lstat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode) && owned_and_closed(ds, own_uid);
}

// The checks run left to right and all must hold, so the key table's path is examined only for a
// local caller that is the host principal. create_session passes the text behind "KEYFILE:" and
// hands the answer on to dce_login as key_table_allowed.
bool keyfile_login_allowed(handle_t caller, const char *keytable)
{
    return caller_is_local(caller) && caller_is_host_principal(caller) && keytable_is_trusted(keytable, ::geteuid());
}
