// Starting cellmibd, snmpd and the stand-in daemons of the benchmarks' sandboxed site.
#include "cellmibd_bench_site.h"

#include "cellmibd_site.h"

#include <dce/dnscp.h>
#include <dce/sec_login.h>
#include <dce/time_control.h>
#include <sandbox/sandbox_test.h>

#include <unistd.h>

#include <cstdlib>

using namespace cellmibd_site;

namespace cellmibd_bench {

namespace {

// Runs rpcprobe again and again until it exits 0, or gives up when the wait, limited to 30, runs
// out. The argument may be a binding string, as for dced, or an interface's text, as for the later
// daemons.
bool listening(const std::string &what)
{
    return snmplab::wait_for([&] { return snmplab::run({kBin + "rpcprobe", what}).status == 0; }, 30);
}

// The agent's login for the authenticated DTS binding: a credential file in KRB5CCNAME.
std::string agent_login()
{
    auto uc = [](const char *s) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s)); };
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    if (!sec_login_setup_identity(uc("cellmib"), sec_login_no_flags, &lc, &st))
        return "";
    sec_passwd_rec_t pw{};
    pw.key.key_type = sec_passwd_plain;
    pw.key.tagged_union.plain = uc("agentpw");
    // The context is set only once the password has validated the identity; a failure leaves ok
    // false and the result empty.
    bool ok = sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st);
    if (ok)
        sec_login_set_context(lc, &st);
    // Releasing the handle leaves the credential file in place, so its name can still be handed
    // on.
    sec_login_release_context(&lc, &st);
    const char *cc = std::getenv("KRB5CCNAME");
    return ok && cc ? cc : "";
}

} // namespace

// Stops at the first step that fails; processes started by then stay in s, which the caller owns.
bool start_site(Site &s, int time_scale)
{
    snmplab::Lab &lab = s.lab;
    if (!lab.usable())
        return false;
    lay_out_installation(lab, "dced:rpc 2\ncdsd 2\ncdsadv 2\ncdsclerk 2\ndtsd 2\nemsd 2\ngdad 2\nsnmp 2\n");
    write(lab.dir + "/cell.fixture",
          snmplab::read_file(std::string(DCEHOST_SOURCE_DIR) + "/sysmgmt/snmp/queries/tests/control.cell"));
    if (snmplab::run({kBin + "dcecell", "create", lab.dir + "/cell.fixture"}).status != 0 || !lab.start_master())
        return false;
    // Must follow the cell's creation and precede agent_env, because the environment shared by
    // dced, the daemons and cellmibd carries the credential file's name.
    std::string login = agent_login();
    if (login.empty())
        return false;
    auto env = agent_env(time_scale, {"KRB5CCNAME=" + login, "TZ=UTC0"});
    std::string d = dcelocal();
    // Port 135 is the RPC endpoint mapper, through which servers' dynamic ports are found, so it
    // has to answer before the other daemons start.
    if (!s.dced.start({d + "/bin/dced"}, env, lab.dir + "/dced.out") || !listening("ncacn_ip_tcp:127.0.0.1[135]"))
        return false;
    struct {
        snmplab::Process *p;
        const char *name;
    } daemons[] = {
        {&s.cdsd, "cdsd"}, {&s.cdsadv, "cdsadv"}, {&s.cdsclerk, "cdsclerk"}, {&s.dtsd, "dtsd"}, {&s.emsd, "emsd"}};
    for (const auto &x : daemons)
        if (!x.p->start({d + "/bin/" + x.name}, env, lab.dir + "/" + x.name + ".out"))
            return false;
    // The daemons were started without waiting in between, so their interfaces are probed here,
    // before cellmibd can query them.
    for (const char *i : {dnscp::server_if_text, dnscp::clerk_if_text, time_control::if_text})
        if (!listening(i))
            return false;
    return lab.agent.start({kBin + "cellmibd", "-d"}, env, lab.dir + "/agent.out") &&
           snmplab::wait_for([&] { return lab.agent_answers(); }, 30);
}

int rerun_in_sandbox(const std::vector<std::string> &args, std::string &out)
{
    char self[4096];
    // readlink adds no terminator, hence the byte held back; a failure returns -1 and leaves self
    // empty.
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    self[len > 0 ? len : 0] = '\0';
    std::vector<std::string> argv{self};
    argv.insert(argv.end(), args.begin(), args.end());
    return sandbox::run(
        argv, out, {"--host", "/usr/bin/printhostip=" + std::string(DCEHOST_SOURCE_DIR) + "/platform/bin/printhostip"});
}

} // namespace cellmibd_bench
