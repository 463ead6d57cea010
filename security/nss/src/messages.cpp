// nsscelld's messages: the serviceability component "nss" and its message table.
#include "nsscelld.h"

#include <dce/dce_msg.h>

#include <cstdlib>

namespace nsscell {

dce_svc_handle_t nss_svc_handle = nullptr;

namespace {

dce_svc_subcomp_t nss_svc_table[] = {
    {"general", "General messages", 0, 0},
    {"passwd", "passwd database messages", 0, 0},
    {"shadow", "shadow database messages", 0, 0},
    {"group", "group database messages", 0, 0},
    {nullptr, nullptr, 0, 0},
};

} // namespace

void messages_init(const char *progname)
{
    unsigned32 st;
    dce_svc_set_progname(progname, &st);
    nss_svc_handle = dce_svc_register(nss_svc_table, "nss", &st);
    if (!nss_svc_handle)
        std::abort(); // nothing can be reported without it
    static dce_msg_table_t table[kMessageCount];
    for (size_t i = 0; i < kMessageCount; ++i)
        table[i] = {kFirstId + static_cast<unsigned32>(i), kTexts[i]};
    dce_msg_define_msg_table(table, kMessageCount, &st);
}

} // namespace nsscell
