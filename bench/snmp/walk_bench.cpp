// A full walk of the DCE MIB through snmpd and the subagent, answered from warm records,
// against a walk of the interfaces and IP subtrees that snmpd answers itself, in the same
// run and with the same client. Prints the time per walk and per variable, and the ratio
// per variable once the client's own cost (one snmpget, started and answered) is taken off.
#include "snmp_lab.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Figure {
    double seconds_per_walk = 0;
    int variables = 0;
};

Figure measure(snmplab::Lab &lab, const std::string &subtree, int rounds, const char *tool = "snmpwalk")
{
    Figure f;
    snmplab::Result warm = lab.client(tool, {"-On"}, {subtree});
    for (char c : warm.out)
        f.variables += c == '\n';
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        lab.client(tool, {"-On"}, {subtree});
    f.seconds_per_walk = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    snmplab::Lab lab;
    if (!lab.usable() || !lab.start_master() || !lab.start_agent()) {
        std::fprintf(stderr, "snmpd, the clients or the test subagent are missing\n");
        return 1;
    }
    Figure client = measure(lab, ".1.3.6.1.2.1.1.3.0", rounds, "snmpget");
    Figure dce = measure(lab, ".1.3.22.1.7.1", rounds);
    Figure native = measure(lab, ".1.3.6.1.2.1.2", rounds);
    Figure native_ip = measure(lab, ".1.3.6.1.2.1.4", rounds);
    auto line = [](const char *what, const Figure &f) {
        std::printf("%-36s %5d variables  %8.2f ms/walk  %7.1f us/variable\n", what, f.variables,
                    f.seconds_per_walk * 1e3, f.seconds_per_walk * 1e6 / (f.variables ? f.variables : 1));
    };
    std::printf("snmpwalk through snmpd, %d rounds each, warm\n", rounds);
    line("one snmpget (the client's own cost)", client);
    line("DCE MIB (subagent over AgentX)", dce);
    line("interfaces subtree (snmpd itself)", native);
    line("IP subtree (snmpd itself)", native_ip);
    auto per = [&](const Figure &f) {
        return (f.seconds_per_walk - client.seconds_per_walk) / (f.variables ? f.variables : 1);
    };
    std::printf("per variable, client cost taken off: DCE MIB %.1f us, interfaces %.1f us, IP %.1f us\n",
                per(dce) * 1e6, per(native) * 1e6, per(native_ip) * 1e6);
    std::printf("ratio per variable: %.2f against interfaces, %.2f against IP\n", per(dce) / per(native),
                per(dce) / per(native_ip));
    return 0;
}
