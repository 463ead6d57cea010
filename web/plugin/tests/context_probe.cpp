// A Service function of the tests: tells in a response header which DCE login the
// request's thread holds, then sends the file.
#include <httpd/plugin_api.h>

#include <dce/sec_login.h>

#include <string>

extern "C" int context_probe(pblock *pb, Session *sn, Request *rq)
{
    sec_login_handle_t ctx = nullptr;
    error_status_t st;
    sec_login_get_current_context(&ctx, &st);
    std::string held = "none";
    if (st == error_status_ok) {
        sec_login_net_info_t info;
        sec_login_inquire_net_info(ctx, &info, &st);
        held = (st == error_status_ok || st == sec_login_s_not_certified) && info.pac.principal.name
                   ? reinterpret_cast<char *>(info.pac.principal.name)
                   : "unreadable";
        if (st == error_status_ok || st == sec_login_s_not_certified)
            sec_login_free_net_info(&info);
        sec_login_release_context(&ctx, &st);
    }
    pblock_nvinsert("x-context", held.c_str(), rq->srvhdrs);
    pblock *send = pblock_create(2);
    pblock_nvinsert("fn", "send-file", send);
    int rc = func_exec(send, sn, rq);
    pblock_free(send);
    return rc;
}
