/* Answers the master's requests for the agent's MIB through the generated tables and
 * their accessors: GET and GETNEXT (GETBULK arrives as GETNEXTs), and SET as a check
 * in the test phase and a commit in the commit phase. */
#include "framework.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <climits>
#include <cstring>

namespace ssa {
namespace {

MibView g_view;
netsnmp_handler_registration *g_registration = nullptr;

Oid to_oid(const oid *name, size_t len) { return Oid(name, name + len); }

void set_name(netsnmp_variable_list *vb, const Oid &base, bool with_instance, uint32_t instance)
{
    oid buf[MAX_OID_LEN];
    size_t n = 0;
    for (uint32_t s : base)
        buf[n++] = s;
    if (with_instance)
        buf[n++] = instance;
    snmp_set_var_objid(vb, buf, n);
}

// Stores a value handed out by an accessor into the varbind.
void put_value(netsnmp_variable_list *vb, uint8_t syntax, const void *value)
{
    if (syntax == MIB_SYNTAX_OCTETS) {
        const auto *s = static_cast<const MibString *>(value);
        static const u_char empty[1] = {0};
        size_t len = s->len > 0 ? static_cast<size_t>(s->len) : 0;
        snmp_set_var_typed_value(vb, ASN_OCTET_STR, len > 0 && s->chars ? s->chars : empty, len);
    } else if (syntax == MIB_SYNTAX_COUNTER) {
        uint32_t v = static_cast<uint32_t>(*static_cast<const int32_t *>(value));
        snmp_set_var_typed_integer(vb, ASN_COUNTER, static_cast<long>(v));
    } else {
        snmp_set_var_typed_integer(vb, ASN_INTEGER, *static_cast<const int32_t *>(value));
    }
}

int32_t fetch_object(const MibObject *obj, netsnmp_variable_list *vb)
{
    if (obj->syntax == MIB_SYNTAX_OCTETS) {
        MibString s{nullptr, 0};
        int32_t rc = obj->get(&s);
        if (rc == MIB_OK)
            put_value(vb, obj->syntax, &s);
        if (obj->free != nullptr)
            obj->free(&s);
        return rc;
    }
    int32_t v = 0;
    int32_t rc = obj->get(&v);
    if (rc == MIB_OK)
        put_value(vb, obj->syntax, &v);
    return rc;
}

// One cell through the table's entry getter; *row takes the row it answered.
int32_t fetch_cell(const MibColumn *col, int32_t search, int32_t row_in, int32_t *row, netsnmp_variable_list *vb)
{
    int32_t part = row_in;
    MibRowIndex index{0, search == MIB_SEARCH_FIRST ? 0 : 1, &part};
    void *record = nullptr;
    int32_t rc = col->entry->get(search, &record, &index);
    if (rc != MIB_OK)
        return rc;
    if (record == nullptr)
        return MIB_FAIL;
    put_value(vb, col->syntax, static_cast<const char *>(record) + col->member_offset);
    *row = part;
    col->entry->free(record);
    return MIB_OK;
}

// What a read of one name found; the value is in the varbind when it is `value`.
enum class Found { value, no_object, no_instance, end, failed };

// The instance the name gives exactly (a GET).
Found read_exact(const Oid &name, netsnmp_variable_list *vb)
{
    long i = g_view.containing(name);
    if (i < 0)
        return Found::no_object;
    const Leaf &leaf = g_view.leaves()[static_cast<size_t>(i)];
    int32_t rc = MIB_NO_ROW;
    if (name.size() == leaf.oid.size() + 1) {
        uint32_t inst = name.back();
        if (leaf.object != nullptr && inst == 0) {
            rc = fetch_object(leaf.object, vb);
        } else if (leaf.column != nullptr && inst >= 1 && inst <= static_cast<uint32_t>(INT32_MAX)) {
            int32_t row = 0;
            rc = fetch_cell(leaf.column, MIB_SEARCH_EXACT, static_cast<int32_t>(inst), &row, vb);
        }
    }
    if (rc == MIB_OK)
        return Found::value;
    return rc == MIB_NO_ROW ? Found::no_instance : Found::failed;
}

// The first instance after the name (a GETNEXT); the varbind takes its name and value.
Found read_next(const Oid &name, netsnmp_variable_list *vb)
{
    NextStep step = g_view.first_step(name);
    const auto &leaves = g_view.leaves();
    for (; step.leaf < leaves.size(); step = NextStep{step.leaf + 1, 0, 0}) {
        const Leaf &leaf = leaves[step.leaf];
        int32_t rc;
        if (leaf.object != nullptr) {
            rc = fetch_object(leaf.object, vb);
            if (rc == MIB_OK)
                set_name(vb, leaf.oid, true, 0);
        } else {
            int32_t search = step.search == MIB_SEARCH_NEXT ? MIB_SEARCH_NEXT : MIB_SEARCH_FIRST;
            int32_t row = 0;
            rc = fetch_cell(leaf.column, search, step.after, &row, vb);
            if (rc == MIB_OK)
                set_name(vb, leaf.oid, true, static_cast<uint32_t>(row));
        }
        if (rc == MIB_OK)
            return Found::value;
        if (rc != MIB_NO_ROW)
            return Found::failed;
    }
    return Found::end;
}

void answer_get(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *req)
{
    netsnmp_variable_list *vb = req->requestvb;
    switch (read_exact(to_oid(vb->name, vb->name_length), vb)) {
    case Found::value:
        break;
    case Found::no_object:
        netsnmp_set_request_error(reqinfo, req, SNMP_NOSUCHOBJECT);
        break;
    case Found::no_instance:
    case Found::end:
        netsnmp_set_request_error(reqinfo, req, SNMP_NOSUCHINSTANCE);
        break;
    case Found::failed:
        netsnmp_set_request_error(reqinfo, req, SNMP_ERR_GENERR);
        break;
    }
}

void answer_next(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *req)
{
    netsnmp_variable_list *vb = req->requestvb;
    // past the last leaf the varbind stays unanswered: the agent moves on beyond this
    // registration
    if (read_next(to_oid(vb->name, vb->name_length), vb) == Found::failed)
        netsnmp_set_request_error(reqinfo, req, SNMP_ERR_GENERR);
}

// The writable scalar a SET names, with the value as the accessor takes it.
int check_target(netsnmp_variable_list *vb, const MibObject **target, int32_t *value)
{
    Oid name = to_oid(vb->name, vb->name_length);
    long i = g_view.containing(name);
    if (i < 0)
        return SNMP_ERR_NOCREATION;
    const Leaf &leaf = g_view.leaves()[static_cast<size_t>(i)];
    if (leaf.object == nullptr)
        return SNMP_ERR_NOTWRITABLE;
    if (name.size() != leaf.oid.size() + 1 || name.back() != 0)
        return SNMP_ERR_NOCREATION;
    const MibObject *obj = leaf.object;
    if (obj->set == nullptr || obj->access != MIB_READ_WRITE)
        return SNMP_ERR_NOTWRITABLE;
    if (obj->syntax == MIB_SYNTAX_INTEGER) {
        if (vb->type != ASN_INTEGER)
            return SNMP_ERR_WRONGTYPE;
    } else if (obj->syntax == MIB_SYNTAX_COUNTER) {
        // a manager's tool may send a counter's new value as any of the three
        if (vb->type != ASN_COUNTER && vb->type != ASN_GAUGE && vb->type != ASN_INTEGER)
            return SNMP_ERR_WRONGTYPE;
    } else {
        return SNMP_ERR_NOTWRITABLE;
    }
    if (vb->val.integer == nullptr || vb->val_len < sizeof(long))
        return SNMP_ERR_WRONGLENGTH;
    long v = *vb->val.integer;
    if (vb->type != ASN_INTEGER) {
        unsigned long u = static_cast<unsigned long>(v) & 0xffffffffUL;
        if (u > static_cast<unsigned long>(INT32_MAX))
            return SNMP_ERR_WRONGVALUE;
        v = static_cast<long>(u);
    } else if (v < INT32_MIN || v > INT32_MAX) {
        return SNMP_ERR_WRONGVALUE;
    }
    *target = obj;
    *value = static_cast<int32_t>(v);
    return SNMP_ERR_NOERROR;
}

int handle(netsnmp_mib_handler *, netsnmp_handler_registration *, netsnmp_agent_request_info *reqinfo,
           netsnmp_request_info *requests)
{
    for (netsnmp_request_info *req = requests; req != nullptr; req = req->next) {
        if (req->processed)
            continue;
        switch (reqinfo->mode) {
        case MODE_GET:
            answer_get(reqinfo, req);
            break;
        case MODE_GETNEXT:
            answer_next(reqinfo, req);
            break;
        case MODE_SET_RESERVE1: {
            const MibObject *obj = nullptr;
            int32_t value = 0;
            int err = check_target(req->requestvb, &obj, &value);
            if (err == SNMP_ERR_NOERROR && obj->set(MIB_SET_CHECK, &value) != MIB_OK)
                err = SNMP_ERR_GENERR;
            if (err != SNMP_ERR_NOERROR)
                netsnmp_set_request_error(reqinfo, req, err);
            break;
        }
        case MODE_SET_ACTION: {
            // the master's commit: every binding passed its check
            const MibObject *obj = nullptr;
            int32_t value = 0;
            if (check_target(req->requestvb, &obj, &value) != SNMP_ERR_NOERROR ||
                obj->set(MIB_SET_COMMIT, &value) != MIB_OK)
                netsnmp_set_request_error(reqinfo, req, SNMP_ERR_COMMITFAILED);
            break;
        }
        default:
            break;
        }
    }
    return SNMP_ERR_NOERROR;
}

// GET and GETNEXT from the master are answered on the AgentX session's own callback:
// read from the view, the response sent at once. The library's way hands each request
// through an internal session to the registered handler above (four pipe writes and
// reads and two more turns of the loop per request, most of a warm walk's cost in the
// subagent); that way stays for what this does not answer: SET's phases, GETBULK and
// named contexts.
namespace agentx_pdu {
enum : int { get = 5, getnext = 6, response = 18 };
}

int (*g_library_callback)(int, netsnmp_session *, int, netsnmp_pdu *, void *) = nullptr;

// One GETNEXT search range: the first instance after start (or start itself when
// included), unless it lies at or past the range's end.
Found read_in_range(const Oid &start, bool include, const Oid &end, netsnmp_variable_list *vb)
{
    Found found = include ? read_exact(start, vb) : Found::no_instance;
    if (found != Found::value && found != Found::failed)
        found = read_next(start, vb);
    if (found == Found::value && !end.empty() && MibView::compare(to_oid(vb->name, vb->name_length), end) >= 0)
        found = Found::end;
    return found;
}

bool answer_directly(netsnmp_session *session, netsnmp_pdu *request)
{
    if (g_registration == nullptr || (request->command != agentx_pdu::get && request->command != agentx_pdu::getnext) ||
        request->contextNameLen > 0)
        return false;
    netsnmp_pdu *response = snmp_clone_pdu(request);
    if (response == nullptr)
        return false;
    response->command = agentx_pdu::response;
    response->flags &= ~UCD_MSG_FLAG_EXPECT_RESPONSE;
    response->errstat = SNMP_ERR_NOERROR;
    response->errindex = 0;
    long position = 0;
    for (netsnmp_variable_list *vb = response->variables; vb != nullptr; vb = vb->next_variable) {
        ++position;
        Oid start = to_oid(vb->name, vb->name_length);
        Found found;
        if (request->command == agentx_pdu::get) {
            found = read_exact(start, vb);
        } else {
            // the range's end comes as the value (no end: unbounded)
            Oid end;
            if (vb->val.objid != nullptr && vb->val_len >= sizeof(oid))
                end.assign(vb->val.objid, vb->val.objid + vb->val_len / sizeof(oid));
            found = read_in_range(start, vb->type == ASN_PRIV_INCL_RANGE, end, vb);
        }
        switch (found) {
        case Found::value:
            break;
        case Found::no_object:
            snmp_set_var_typed_value(vb, SNMP_NOSUCHOBJECT, nullptr, 0);
            break;
        case Found::no_instance:
            snmp_set_var_typed_value(vb, SNMP_NOSUCHINSTANCE, nullptr, 0);
            break;
        case Found::end:
            set_name(vb, start, false, 0);
            snmp_set_var_typed_value(vb, SNMP_ENDOFMIBVIEW, nullptr, 0);
            break;
        case Found::failed:
            snmp_set_var_typed_value(vb, ASN_NULL, nullptr, 0);
            if (response->errstat == SNMP_ERR_NOERROR) {
                response->errstat = SNMP_ERR_GENERR;
                response->errindex = position;
            }
            break;
        }
    }
    if (snmp_send(session, response) == 0)
        snmp_free_pdu(response);
    return true;
}

int on_master_pdu(int op, netsnmp_session *session, int reqid, netsnmp_pdu *pdu, void *magic)
{
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr && answer_directly(session, pdu))
        return 1;
    return g_library_callback(op, session, reqid, pdu, magic);
}

} // namespace

void take_master_requests(netsnmp_session *session)
{
    if (session == nullptr || session->callback == nullptr || session->callback == on_master_pdu)
        return;
    g_library_callback = session->callback;
    session->callback = on_master_pdu;
}

bool register_mib(std::string &why)
{
    if (g_registration != nullptr)
        return true;
    why = g_view.build(node_table_size > 0 ? &node_table[0] : nullptr, node_table_size);
    if (!why.empty())
        return false;
    oid prefix[MAX_OID_LEN];
    size_t n = 0;
    for (uint32_t s : g_view.prefix())
        prefix[n++] = s;
    netsnmp_handler_registration *reg =
        netsnmp_create_handler_registration("ssa-mib", handle, prefix, n, HANDLER_CAN_RWRITE);
    if (reg == nullptr) {
        why = "out of memory";
        return false;
    }
    if (netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
        why = "the MIB subtree is already registered";
        return false;
    }
    g_registration = reg;
    return true;
}

void withdraw_mib()
{
    if (g_registration == nullptr)
        return;
    netsnmp_unregister_handler(g_registration);
    g_registration = nullptr;
}

} // namespace ssa
