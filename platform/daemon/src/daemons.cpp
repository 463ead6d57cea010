// The DCE daemons and the interfaces the suite's probes look for in each one's
// endpoint map entries.
#include "services.h"

namespace daemon_standin {

namespace {

const std::vector<daemon_kind> &table()
{
    static const std::vector<daemon_kind> t = {
        // the host daemon answers at its well-known endpoint; it is also the RPC daemon,
        // whose endpoint mapper (dced_services.cpp) answers other hosts
        {"dced", {}, "135"},
        {"secd", {{"4c878280-5000-0000-0d00-028714000000,1.0", nullptr, "security registry"}}, nullptr},
        // cdsd, cdsadv (for the clerk) and dtsd also serve their control interfaces
        // (cds_control.cpp, dts_control.cpp)
        {"cdsd",
         {{"47b333318000.0d.00.01.dc.6c.00.00.00,0.0", "faf2e540-58b8-11ca-a04a-08002b12a70d",
           "CDS server statistics"}},
         nullptr},
        {"cdsadv",
         {{"47b333318000.0d.00.01.dc.6c.00.00.00,0.0", "dc8c6fc0-6143-11ca-b4b9-08002b1bb4f5", "CDS clerk statistics"}},
         nullptr},
        {"cdsclerk", {}, nullptr},
        {"dtsd",
         {{"000cf72e-0688-1acb-97ad-08002b12b8f8,1.0", "019ee420-682d-11c9-a607-08002b0dea7a", "DTS"}},
         nullptr},
        {"gdad",
         {{"257df1c9-c6d3-11ca-8554-08002b1c8f1f,1.0", "2293230d-dfc4-11ca-a53c-08002b1c8a62", "GDA"}},
         nullptr},
        {"auditd",
         {{"006a04b4-e1c1-1c14-a5f2-02608c0ff790,1.0", "86576546-d7d3-11ce-a9b3-08000992d971", "audit"}},
         nullptr},
        {"emsd",
         {{"004958ae-0167-1ce9-b6f6-10005ab14004,1.0", "84ff9d30-08a2-11cf-ba2a-10005a4f3556", "EMS"}},
         nullptr},
        // a strength server answers under its own interface; its namespace entry names the
        // interface, and the endpoint comes from the endpoint map
        {"pwd_strengthd", {{"bababf24-dd2d-11cc-8dfb-080009353559,1.0", nullptr, "password strength"}}, nullptr},
        {"nsid", {}, nullptr},
        // the integrated login daemon: runs and stops like the others, serves nothing
        {"dceunixd", {}, nullptr},
    };
    return t;
}

} // namespace

const daemon_kind *find_daemon(const std::string &name)
{
    for (const auto &d : table())
        if (name == d.name)
            return &d;
    return nullptr;
}

std::vector<service> &services()
{
    static std::vector<service> s;
    return s;
}

} // namespace daemon_standin
