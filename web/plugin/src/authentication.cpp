// AuthTrans: the Basic credentials into request variables, the password scrambled.
#include "skyhold.h"

#include <web/scrambler.h>

#include <cstring>
#include <string>

using namespace skyhold;

int dce_authentication(pblock *pb, Session *sn, Request *rq)
{
    trace("entry", "dce_authentication", "auth", __LINE__);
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
        trace("error", "dce_authentication", "auth", __LINE__, "password refused: longer than the scrambler takes");
    }
    std::string line = std::string("QUILLONI set to user : ") + (user ? user : " ");
    trace("data", "dce_authentication", "auth", __LINE__, line.c_str());
    trace("exit", "dce_authentication", "auth", __LINE__);
    return REQ_NOACTION;
}
