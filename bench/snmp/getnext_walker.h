// A GETNEXT walker over one SNMPv2c session held open in the bench's own process (what
// snmpwalk sends, without a process start per walk).
#ifndef BENCH_SNMP_GETNEXT_WALKER_H
#define BENCH_SNMP_GETNEXT_WALKER_H

#include <cstdint>
#include <string>
#include <vector>

class GetnextWalker {
  public:
    // Opens the session to the agent at udp:127.0.0.1:<port> with community "public".
    explicit GetnextWalker(int port);
    ~GetnextWalker();
    GetnextWalker(const GetnextWalker &) = delete;
    GetnextWalker &operator=(const GetnextWalker &) = delete;

    bool open() const { return session_ != nullptr; }
    // One walk of the subtree (dotted, e.g. ".1.3.22.1.7.1"); returns the variables
    // seen, or -1 when a request failed. With latencies given, appends each request's
    // round trip in seconds.
    int walk(const std::string &subtree, std::vector<double> *latencies = nullptr);

  private:
    void *session_ = nullptr;
};

#endif
