// dced bindings: a service of a host's dced, reached at dced's well-known endpoint.
#include "dced/binding.h"

#include <dce/dce_cf.h>
#include <dce/rpc_fault.h>

#include <cstdlib>
#include <string>

namespace {

const char *const dced_endpoint = "135";

bool service_of(const std::string &name, dced_service_type_t &service)
{
    if (name == "hostdata")
        service = dced_e_service_type_hostdata;
    else if (name == "srvrconf")
        service = dced_e_service_type_srvrconf;
    else if (name == "secval")
        service = dced_e_service_type_secval;
    else
        return false;
    return true;
}

std::string cf_value(void (*get)(char **, unsigned32 *))
{
    char *v = nullptr;
    unsigned32 st;
    get(&v, &st);
    std::string out = st == 0 && v ? v : "";
    std::free(v);
    return out;
}

// Splits a dced name into its service and host ("hosts/<name>", "" for this host);
// false when the cell part names another cell or the name has no known shape.
bool split_name(const std::string &name, std::string &service, std::string &host)
{
    auto at = name.find('@');
    if (at != std::string::npos) {
        service = name.substr(0, at);
        host = name.substr(at + 1);
        return host.rfind("hosts/", 0) == 0 && host.find('/', 6) == std::string::npos;
    }
    if (name.empty() || name[0] != '/') {
        service = name;
        host.clear();
        return true;
    }
    std::string rest;
    if (name.rfind("/.:/", 0) == 0) {
        rest = name.substr(4);
    } else {
        std::string cell = cf_value(dce_cf_get_cell_name);
        if (cell.empty() || name.compare(0, cell.size() + 1, cell + "/") != 0)
            return false;
        rest = name.substr(cell.size() + 1);
    }
    // hosts/<host>/config/<service>
    auto slash = rest.find('/', 6);
    if (rest.rfind("hosts/", 0) != 0 || slash == std::string::npos || rest.compare(slash, 8, "/config/") != 0)
        return false;
    host = rest.substr(0, slash);
    service = rest.substr(slash + 8);
    return true;
}

// A binding to the dced of the host: this one (address empty), or another host of the
// cell by its name, which the host's resolver turns into its address.
void make_rpc_binding(const std::string &address, rpc_binding_handle_t *rpc, error_status_t *status)
{
    rpc_protseq_vector_p_t ps = nullptr;
    rpc_network_inq_protseqs(&ps, status);
    if (*status != rpc_s_ok)
        return;
    unsigned_char_p_t text = nullptr;
    rpc_string_binding_compose(nullptr, ps->protseq[0], (unsigned_char_p_t)address.c_str(),
                               (unsigned_char_p_t)dced_endpoint, nullptr, &text, status);
    unsigned32 ignored;
    rpc_protseq_vector_free(&ps, &ignored);
    if (*status != rpc_s_ok)
        return;
    rpc_binding_from_string_binding(text, rpc, status);
    rpc_string_free(&text, &ignored);
}

} // namespace

extern "C" {

void dced_binding_create(dced_string_t name, unsigned32, dced_binding_handle_t *h, error_status_t *status)
{
    *h = nullptr;
    if (dce_fault_check("dced_binding_create", status))
        return;
    std::string service_name, host;
    dced_service_type_t service;
    if (!name || !split_name(reinterpret_cast<const char *>(name), service_name, host)) {
        *status = rpc_s_entry_not_found;
        return;
    }
    if (!service_of(service_name, service)) {
        *status = dced_s_unknown_service;
        return;
    }
    std::string address;
    if (!host.empty() && host != cf_value(dce_cf_get_host_name))
        address = host.substr(6); // another host of the cell, by its name
    rpc_binding_handle_t rpc = nullptr;
    make_rpc_binding(address, &rpc, status);
    if (*status != rpc_s_ok) {
        // a host whose name does not resolve is not in the cell
        if (!address.empty())
            *status = rpc_s_entry_not_found;
        return;
    }
    *h = new dced_binding_s{service, rpc};
    *status = error_status_ok;
}

void dced_binding_from_rpc_binding(dced_service_type_t service, rpc_binding_handle_t rpc_binding,
                                   dced_binding_handle_t *h, error_status_t *status)
{
    *h = nullptr;
    if (dce_fault_check("dced_binding_from_rpc_binding", status))
        return;
    if (!rpc_binding) {
        *status = dced_s_bad_binding;
        return;
    }
    if (service != dced_e_service_type_hostdata && service != dced_e_service_type_srvrconf &&
        service != dced_e_service_type_secval) {
        *status = dced_s_unknown_service;
        return;
    }
    *h = new dced_binding_s{service, rpc_binding};
    *status = error_status_ok;
}

void dced_binding_free(dced_binding_handle_t h, error_status_t *status)
{
    error_status_t fault;
    bool faulted = dce_fault_check("dced_binding_free", &fault);
    if (!h) {
        *status = dced_s_bad_binding;
        return;
    }
    unsigned32 ignored;
    rpc_binding_free(&h->rpc, &ignored);
    delete h;
    // a faulted free still releases the memory
    *status = faulted ? fault : error_status_ok;
}

void dced_binding_set_auth_info(dced_binding_handle_t h, unsigned32 protect_level, unsigned32 authn_svc,
                                rpc_auth_identity_handle_t authn_identity, unsigned32 authz_svc, error_status_t *status)
{
    if (dce_fault_check("dced_binding_set_auth_info", status))
        return;
    if (!h) {
        *status = dced_s_bad_binding;
        return;
    }
    rpc_binding_set_auth_info(h->rpc, nullptr, protect_level, authn_svc, authn_identity, authz_svc, status);
    if (*status != rpc_s_ok)
        return;
    h->authenticated = authn_svc != rpc_c_authn_none;
    h->login = static_cast<sec_login_handle_t>(authn_identity);
}

} // extern "C"
