// AuthTrans: the Basic credentials into request variables, the password scrambled.
#include "skyhold.h"

#include <web/scrambler.h>

#include <cstring>
#include <string>

using namespace skyhold;

namespace {
constexpr RAS_origin kAuthTrace{"skw.spi", "auth", 5};
} // namespace

int dce_authentication(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kAuthTrace, "dce_authentication", __LINE__);
    const char *user = pblock_findval("user", pb);
    char *pw = pblock_findval("pw", pb);
    pblock_nvinsert("QUILLONI", user ? user : " ", rq->vars);
    if (!pw) {
        pblock_nvinsert("QUILLONP", " ", rq->vars);
    } else if (password_encode_table && codeit(pw, password_encode_table) == 0) {
        pblock_nvinsert("QUILLONP", pw, rq->vars);
    } else {
        // too long for the scrambler (or no tables): no password, so the login is refused
        explicit_bzero(pw, std::strlen(pw));
        RAS_trace_values(kAuthTrace, "error", "dce_authentication", __LINE__,
                         {"password refused: longer than the scrambler takes"});
    }
    std::string line = std::string("QUILLONI set to user : ") + (user ? user : " ");
    RAS_trace_values(kAuthTrace, "data", "dce_authentication", __LINE__, {line.c_str()});
    return REQ_NOACTION;
}
