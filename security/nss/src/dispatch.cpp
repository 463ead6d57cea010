// The operation tables and what every handler shares: keys, bodies, enumeration states.
#include "nsscelld.h"

#include <cstdlib>
#include <cstring>

namespace nsscell {

namespace {

const handler *const nss_dce_op_vec[3] = {passwd_ops, group_ops, shadow_ops};

} // namespace

// a name that fills the whole key has no NUL: it is 248 characters long
std::string key_name(const request *req) { return std::string(req->key, strnlen(req->key, kKey)); }

uint32_t key_id(const request *req)
{
    uint32_t id;
    std::memcpy(&id, req->key, sizeof id);
    return id;
}

bool make_body(const std::string &line, uint32_t *len, char **body)
{
    char *copy = static_cast<char *>(std::malloc(line.size() + 1));
    if (!copy)
        return false;
    std::memcpy(copy, line.c_str(), line.size() + 1);
    *body = copy;
    *len = static_cast<uint32_t>(line.size() + 1);
    return true;
}

bool line_safe(const std::string &field) { return field.find_first_of(":\n\r") == std::string::npos; }

int nss_dce_dispatch_request(const request *req, reply_header *rep, char **body, enum_state **slots, long peer)
{
    if (!rep)
        return -1;
    *body = nullptr;
    // a database or an operation that does not exist is not found; an operation the
    // database's table leaves out is unavailable
    *rep = {req->db, req->op, NSS_NOTFOUND, 0};
    if (req->db > DB_SHADOW) {
        rep->db = DB_NONE;
        return 0;
    }
    if (req->op > OP_GETBYMEMBER || (req->op == OP_GETBYMEMBER && req->db != DB_GROUP)) {
        rep->op = OP_NONE;
        return 0;
    }
    const handler *ops = nss_dce_op_vec[req->db];
    rep->status = NSS_UNAVAIL;
    if (!ops[req->op]) {
        rep->op = OP_NONE;
        return 0;
    }
    // shadow entries hold password data: only root may read them
    if (req->db == DB_SHADOW && peer != 0 && req->op != OP_DESTR && req->op != OP_ENDENT) {
        if (peer < 0)
            NSS_DEBUG(SC_SHADOW, 1, "Refusing shadow entries to a peer whose uid cannot be told");
        else
            NSS_DEBUG(SC_SHADOW, 1, "Refusing shadow entries to uid %d", static_cast<int>(peer));
        return 0;
    }
    rep->status = ops[req->op](req, &rep->len, body, &slots[req->db]);
    return 0;
}

void release_states(enum_state **slots)
{
    for (uint32_t d = 0; d < 3; ++d)
        if (slots[d]) {
            request r{};
            r.db = d;
            r.op = OP_DESTR;
            uint32_t len;
            char *body = nullptr;
            nss_dce_op_vec[d][OP_DESTR](&r, &len, &body, &slots[d]);
            std::free(body);
        }
}

} // namespace nsscell
