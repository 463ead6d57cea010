// The bench's GETNEXT walker: one SNMPv2c session, a walk of one subtree and the latency of each step.
#include "getnext_walker.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

std::vector<oid> parse(const std::string &dotted)
{
    std::vector<oid> out;
    // Each pass skips one leading dot and reads one number, so ".1.3.22" gives 1, 3, 22.
    for (const char *p = dotted.c_str(); *p != '\0';) {
        char *end = nullptr;
        out.push_back(std::strtoul(p + (*p == '.'), &end, 10));
        // No digits were consumed, so p would never advance; leaving here prevents an endless
        // loop.
        if (end == p + (*p == '.'))
            break;
        p = end;
    }
    return out;
}

} // namespace

GetnextWalker::GetnextWalker(int port)
{
    // no MIB files or configuration read: the walk goes by numbers
    setenv("MIBS", "", 1);
    // These settings and MIBS have to be in place before init_snmp, which acts on them.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    init_snmp("bench");
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = "udp:127.0.0.1:" + std::to_string(port);
    settings.peername = peer.data();
    settings.version = SNMP_VERSION_2c;
    static u_char community[] = "public";
    settings.community = community;
    // The length leaves out the terminating NUL: 6 bytes for "public".
    settings.community_len = sizeof community - 1;
    // Net-SNMP counts this in microseconds, so a request may wait 12 seconds.
    settings.timeout = 12000000; // above the agent's longest refresh
    // Without retries a recorded latency covers a single request, but one lost datagram ends the
    // walk with -1.
    settings.retries = 0;
    // The library copies the settings, so peer may go out of scope; on failure session_ is null
    // and walk returns -1.
    session_ = snmp_sess_open(&settings);
}

GetnextWalker::~GetnextWalker()
{
    if (session_ != nullptr)
        snmp_sess_close(session_);
}

int GetnextWalker::walk(const std::string &subtree, std::vector<double> *latencies)
{
    std::vector<oid> root = parse(subtree);
    if (session_ == nullptr || root.empty() || root.size() > MAX_OID_LEN)
        return -1;
    oid name[MAX_OID_LEN];
    size_t len = root.size();
    std::copy(root.begin(), root.end(), name);
    int seen = 0;
    for (;;) {
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
        snmp_add_null_var(pdu, name, len);
        netsnmp_pdu *response = nullptr;
        auto sent = std::chrono::steady_clock::now();
        // The library takes over pdu, while the response is left for this function to free on both
        // paths below.
        int status = snmp_sess_synch_response(session_, pdu, &response);
        // Recorded before the status check, so failed requests count too; a complete walk of n
        // variables adds n + 1 entries, the last for the step that left the subtree.
        if (latencies != nullptr)
            latencies->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        if (status != STAT_SUCCESS || response == nullptr || response->errstat != SNMP_ERR_NOERROR) {
            if (response != nullptr)
                snmp_free_pdu(response);
            return -1;
        }
        netsnmp_variable_list *vb = response->variables;
        // SNMPv2c reports the end of the MIB as a variable type, not an error status. The length
        // checks come before the comparison and the copy so that neither overruns. For root
        // 1.3.22.1.7.1, the name 1.3.22.1.7.1.4 is inside and 1.3.22.1.7.2 ends the walk.
        bool inside = vb != nullptr && vb->type != SNMP_ENDOFMIBVIEW && vb->type != SNMP_NOSUCHOBJECT &&
                      vb->type != SNMP_NOSUCHINSTANCE && vb->name_length >= root.size() &&
                      vb->name_length <= MAX_OID_LEN && std::equal(root.begin(), root.end(), vb->name);
        if (inside) {
            len = vb->name_length;
            // The name becomes the next request's starting point and must be copied before the
            // response holding it is freed.
            std::copy(vb->name, vb->name + len, name);
            ++seen;
        }
        snmp_free_pdu(response);
        if (!inside)
            return seen;
    }
}
