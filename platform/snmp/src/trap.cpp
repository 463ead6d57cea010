/* Enterprise traps from the agent's trap tables. The bindings are read through their
 * get accessors on the caller's thread (which holds the agent's trap lock), then the
 * request thread hands the trap to the master. */
#include "framework.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstring>
#include <vector>

extern "C" {
// Builds an enterprise trap from the tables below and hands it to the request thread.
// _SSASendTrap3 finds the bucket by name, copies the enterprise identifier, then follows the
// linked items while add_binding reads each value and appends it to one variable list. A binding
// that cannot be read drops the whole trap with -1, so a partly filled one is not sent. The tables
// start out empty, and the function returns -1 until they are filled.
int32_t numCallItem = 0;
int32_t numTrapElem = 0;
CallItem *callItem = nullptr;
int32_t *trapTableMap = nullptr;
TrapBucket *trapBucket = nullptr;
int32_t *trapAnyEnterpriseInfo = nullptr;
}

namespace ssa {
namespace {

constexpr int kMaxEnterpriseArcs = 64;

bool add_binding(netsnmp_variable_list **vars, const CallItem &item)
{
    const MibObject *obj = item.object;
    // The length must stay below MAX_OID_LEN because the instance arc 0 is appended to the copy in
    // name.
    if (obj == nullptr || obj->get == nullptr || obj->oid.subids == nullptr || obj->oid.len < 1 ||
        obj->oid.len >= MAX_OID_LEN)
        return false;
    oid name[MAX_OID_LEN];
    for (int32_t i = 0; i < obj->oid.len; ++i)
        name[i] = obj->oid.subids[i];
    name[obj->oid.len] = 0;
    size_t len = static_cast<size_t>(obj->oid.len) + 1;
    if (item.type == ASN_OCTET_STR) {
        MibString s{nullptr, 0};
        if (obj->get(&s) != MIB_OK)
            return false;
        // An empty or null string still becomes a binding of length 0, with a real address behind
        // it.
        static const u_char empty[1] = {0};
        bool ok = snmp_varlist_add_variable(vars, name, len, ASN_OCTET_STR, s.len > 0 && s.chars ? s.chars : empty,
                                            s.len > 0 ? static_cast<size_t>(s.len) : 0) != nullptr;
        // The variable list holds its own copy by now, so the accessor's string is released
        // whether or not the add succeeded.
        if (obj->free != nullptr)
            obj->free(&s);
        return ok;
    }
    if (item.type == ASN_INTEGER) {
        int32_t v = 0;
        if (obj->get(&v) != MIB_OK)
            return false;
        long lv = v;
        return snmp_varlist_add_variable(vars, name, len, ASN_INTEGER, &lv, sizeof lv) != nullptr;
    }
    return false;
}

} // namespace
} // namespace ssa

using namespace ssa;

extern "C" int32_t _SSASendTrap3(const char *name)
{
    if (name == nullptr || trapBucket == nullptr || numTrapElem < 1)
        return -1;
    const TrapBucket *trap = nullptr;
    for (int32_t i = 0; i < numTrapElem; ++i) {
        if (strncmp(trapBucket[i].name, name, sizeof trapBucket[i].name) == 0) {
            trap = &trapBucket[i];
            break;
        }
    }
    if (trap == nullptr) {
        log_error(std::string("no trap named ") + name);
        return -1;
    }

    std::vector<oid> enterprise;
    for (int32_t i = 0; trapAnyEnterpriseInfo != nullptr && trapAnyEnterpriseInfo[i] != -1; ++i) {
        // The -1 terminator is tested before this cap, so 64 arcs followed by -1 still pass.
        if (i >= kMaxEnterpriseArcs || trapAnyEnterpriseInfo[i] < 0) {
            log_error("bad enterprise identifier in the trap tables");
            return -1;
        }
        enterprise.push_back(static_cast<oid>(trapAnyEnterpriseInfo[i]));
    }
    if (enterprise.empty()) {
        log_error("no enterprise identifier in the trap tables");
        return -1;
    }

    netsnmp_variable_list *vars = nullptr;
    // follow the chain of bindings, never more steps than there are items
    int32_t item = trap->first_item - 1;
    // first_item counts from one, so 0 gives item -1 and a trap without bindings; next is used as
    // an index unchanged, and a negative one ends the chain.
    for (int32_t steps = 0; item >= 0; ++steps) {
        if (item >= numCallItem || callItem == nullptr || steps >= numCallItem || !add_binding(&vars, callItem[item])) {
            log_error(std::string("trap ") + name + ": bad or unreadable binding " + std::to_string(item));
            snmp_free_varbind(vars);
            return -1;
        }
        item = callItem[item].next;
    }

    long generic = trap->generic;
    long specific = trap->specific;
    // The enterprise arcs are captured by value so that they do not depend on this stack frame.
    // vars is captured as a bare pointer, and the lambda frees the list after sending.
    auto send = [vars, generic, specific, enterprise]() {
        send_enterprise_trap_vars(static_cast<int>(generic), static_cast<int>(specific),
                                  const_cast<oid *>(enterprise.data()), enterprise.size(), vars);
        snmp_free_varbind(vars);
    };
    if (!run_on_request_thread(send, false)) {
        snmp_free_varbind(vars);
        return -1;
    }
    return 0;
}
