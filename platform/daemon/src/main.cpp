// dcestandin: run under a DCE daemon's name (a link named dced, secd, ... to this
// program), it serves that daemon's interfaces on the host's address (127.0.0.1 unless
// the host is one of a sandboxed cell of several), registers them in the
// endpoint map, answers the management calls, and stops cleanly on SIGTERM, SIGINT or
// SIGQUIT, withdrawing its endpoints.
#include "services.h"

#include <common/file_writer.h>
#include <dce/rpc.h>
#include <dce/dce_cf.h>
#include <dce/dce_error.h>
#include <dce/dce_svc.h>
#include <dce/dced_server.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace daemon_standin;

namespace {

std::string prog;

void complain(const char *what, unsigned32 st)
{
    dce_error_string_t text;
    int ignored;
    dce_error_inq_text(st, text, &ignored);
    std::fprintf(stderr, "%s: %s: %s\n", prog.c_str(), what, reinterpret_cast<char *>(text));
}

std::string dcelocal()
{
    const char *d = secure_getenv("DCELOCAL");
    return d && *d ? d : "/opt/dcelocal";
}

// an interface advertised without operations of its own: calls get the management ones
const rpc_ss_server_op_t no_ops[1] = {nullptr};

struct registered {
    std::unique_ptr<rpc_if_rep_t> own; // for advertised interfaces
    rpc_if_handle_t ifs;
    std::vector<uuid_t> objects;
    std::string annotation;
};

// The server's bindings, freed however the daemon's run ends.
struct server_bindings {
    rpc_binding_vector_p_t vec = nullptr;
    server_bindings() = default;
    server_bindings(const server_bindings &) = delete;
    server_bindings &operator=(const server_bindings &) = delete;
    ~server_bindings()
    {
        unsigned32 st;
        if (vec)
            rpc_binding_vector_free(&vec, &st);
    }
};

bool parse_if(const std::string &text, rpc_if_rep_t &ifs)
{
    auto comma = text.find(','), dot = text.find('.', comma == std::string::npos ? 0 : comma);
    if (comma == std::string::npos || dot == std::string::npos)
        return false;
    unsigned32 st;
    std::string u = text.substr(0, comma);
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(u.c_str()), &ifs.id, &st);
    if (st != uuid_s_ok)
        return false;
    unsigned major = static_cast<unsigned>(std::atoi(text.substr(comma + 1, dot - comma - 1).c_str()));
    unsigned minor = static_cast<unsigned>(std::atoi(text.substr(dot + 1).c_str()));
    ifs.vers = (minor & 0xffff) << 16 | (major & 0xffff);
    return true;
}

// gdad also answers under the object UUID that the host's gda_id file names
void add_gda_id(std::vector<uuid_t> &objects)
{
    std::ifstream in(dcelocal() + "/etc/gda_id");
    std::string line;
    if (!std::getline(in, line) || line.size() > 511)
        return;
    uuid_t u;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(line.c_str()), &u, &st);
    if (st == uuid_s_ok && !uuid_is_nil(&u, &st))
        objects.push_back(u);
}

// dtsd keeps its bindings in var/adm/time/dtsd.binding for its control clients
bool write_dts_binding_file(rpc_binding_vector_p_t vec)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f)
        return false;
    unsigned32 st;
    dce_bindings_to_file(f, vec, &st);
    bool ok = std::fclose(f) == 0 && st == rpc_s_ok;
    dcehost::FileWriteOptions o;
    o.mode = 0644;
    ok = ok && dcehost::replace_file(dcelocal() + "/var/adm/time/dtsd.binding", text, size, o) == 0;
    std::free(text);
    return ok;
}

// The daemon's principal: the secd stand-in answers as the registry's own principal,
// every other daemon as the host's machine principal, named from dce_cf.db as
// "/.../<cell>/hosts/<host>/self" (the local host name without a cell configuration).
std::string principal(const std::string &name)
{
    char *cell = nullptr, *host = nullptr;
    unsigned32 st1, st2;
    dce_cf_get_cell_name(&cell, &st1);
    dce_cf_get_host_name(&host, &st2);
    std::string p;
    if (st1 == 0 && st2 == 0 && cell && host)
        p = std::string(cell) + "/" + (name == "secd" ? "dce-rgy" : std::string(host) + "/self");
    std::free(cell);
    std::free(host);
    if (p.empty()) {
        char h[256] = "localhost";
        gethostname(h, sizeof h - 1);
        p = name == "secd" ? "dce-rgy" : std::string("hosts/") + h + "/self";
    }
    return p;
}

// dced -i: makes the host daemon's database files in var/dced and exits. An existing
// Acl.db means the data is there already: nothing is touched and the status is 1.
int init_dced_data()
{
    std::string var = dcelocal() + "/var", dir = var + "/dced";
    mkdir(var.c_str(), 0755);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", prog.c_str(), dir.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st;
    if (lstat((dir + "/Acl.db").c_str(), &st) == 0) {
        std::fprintf(stderr, "%s: the host daemon's data is already initialised in %s\n", prog.c_str(), dir.c_str());
        return 1;
    }
    for (const char *db : {"Srvrconf.db", "Srvrexec.db", "Hostdata.db", "Keytab.db", "Llb.db", "Xattrschema.db",
                           "Ep.db", "Acl.db"}) { // Acl.db last: it marks the data complete
        std::string path = dir + "/" + db;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", prog.c_str(), path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s: initialised the host daemon's data in %s\n", prog.c_str(), dir.c_str());
    return 0;
}

// Serviceability: a SIGHUP asks the daemon to report itself (routed like every
// message, e.g. SVC_NOTICE=BINFILE:<bin log> makes it an event).
const unsigned32 standin_s_hangup = 0x17a10001;
const dce_msg_table_t standin_msgs[] = {{standin_s_hangup, "Server %s (process %ld) received a hangup signal."}};
const dce_svc_subcomp_t standin_subcomps[] = {{"general", "Stand-in daemon", 0x17a10002, 0}, {nullptr, nullptr, 0, 0}};
dce_svc_handle_t svc_handle;

void setup_serviceability(const std::string &name)
{
    unsigned32 st;
    dce_svc_set_progname(name.c_str(), &st);
    dce_msg_define_msg_table(standin_msgs, 1, &st);
    svc_handle = dce_svc_register(standin_subcomps, "dsi", &st);
}

uuid_vector_p_t object_vector(std::vector<uuid_t> &objects)
{
    if (objects.empty())
        return nullptr;
    auto *v = static_cast<uuid_vector_t *>(std::calloc(1, sizeof(uuid_vector_t) + objects.size() * sizeof(uuid_p_t)));
    if (!v)
        return nullptr;
    for (auto &o : objects)
        v->uuid[v->count++] = &o;
    return v;
}

// Withdraws the endpoint map entries of the first n registrations.
void withdraw(std::vector<registered> &regs, std::size_t n, rpc_binding_vector_p_t bindings)
{
    for (std::size_t i = 0; i < n && i < regs.size(); ++i) {
        uuid_vector_p_t objs = object_vector(regs[i].objects);
        unsigned32 ignored;
        rpc_ep_unregister(regs[i].ifs, bindings, objs, &ignored);
        std::free(objs);
    }
}

// Blocks the signals the stop thread waits for, and ignores SIGPIPE.
sigset_t block_stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGQUIT, SIGHUP})
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return set;
}

// Serves on the daemon's well-known endpoint on every protocol sequence, or on dynamic ones.
bool use_protseqs(const daemon_kind *kind)
{
    unsigned32 st;
    if (kind->well_known_endpoint) {
        rpc_protseq_vector_p_t ps;
        rpc_network_inq_protseqs(&ps, &st);
        if (st != rpc_s_ok) {
            complain("rpc_network_inq_protseqs", st);
            return false;
        }
        for (unsigned i = 0; i < ps->count && st == rpc_s_ok; ++i)
            rpc_server_use_protseq_ep(ps->protseq[i], 0, (unsigned_char_p_t)kind->well_known_endpoint, &st);
        rpc_protseq_vector_free(&ps, nullptr);
    } else {
        rpc_server_use_all_protseqs(0, &st);
    }
    if (st != rpc_s_ok) {
        complain("rpc_server_use_protseq", st);
        return false;
    }
    return true;
}

// What the daemon registers: the interfaces it advertises, then the services it implements.
bool list_registrations(const daemon_kind *kind, const std::string &name, std::vector<registered> &regs)
{
    unsigned32 st;
    for (const auto &a : kind->interfaces) {
        registered r;
        r.own = std::make_unique<rpc_if_rep_t>();
        r.own->ifspec_vers = 1;
        r.own->name = a.annotation;
        r.own->server_ops = no_ops;
        if (!parse_if(a.if_text, *r.own)) {
            std::fprintf(stderr, "%s: bad interface %s\n", prog.c_str(), a.if_text);
            return false;
        }
        r.ifs = r.own.get();
        if (a.object) {
            uuid_t o;
            uuid_from_string(reinterpret_cast<const unsigned_char_t *>(a.object), &o, &st);
            r.objects.push_back(o);
        }
        if (name == "gdad")
            add_gda_id(r.objects);
        r.annotation = a.annotation;
        regs.push_back(std::move(r));
    }
    for (const auto &s : services())
        if (s.daemon == name)
            regs.push_back(registered{
                nullptr, s.ifspec, {}, s.ifspec == rpc_ep_server_if() ? "endpoint mapper" : name + " control"});
    return true;
}

// Registers each interface with the runtime and the endpoint map; on a failure the
// entries already made are withdrawn, so a daemon that does not run leaves none.
bool register_interfaces(std::vector<registered> &regs, rpc_binding_vector_p_t bindings)
{
    unsigned32 st;
    for (std::size_t i = 0; i < regs.size(); ++i) {
        registered &r = regs[i];
        rpc_mgr_epv_t epv = nullptr;
        for (const auto &s : services())
            if (s.ifspec == r.ifs)
                epv = s.epv;
        rpc_server_register_if(r.ifs, nullptr, epv, &st);
        if (st != rpc_s_ok) {
            complain("rpc_server_register_if", st);
            withdraw(regs, i, bindings);
            return false;
        }
        uuid_vector_p_t objs = object_vector(r.objects);
        rpc_ep_register(r.ifs, bindings, objs, (unsigned_char_p_t)r.annotation.c_str(), &st);
        std::free(objs);
        if (st != rpc_s_ok) {
            complain("rpc_ep_register", st);
            withdraw(regs, i, bindings);
            return false;
        }
    }
    return true;
}

// The stop thread: a SIGHUP is logged, any other stop signal ends the listening.
void start_stop_thread(sigset_t set, const std::string &name)
{
    std::thread([set, name] {
        int sig = 0;
        while (sigwait(&set, &sig) == 0 && sig == SIGHUP)
            dce_svc_printf(DCE_SVC(svc_handle, "%s%ld"), 0, svc_c_sev_notice, standin_s_hangup, name.c_str(),
                           static_cast<long>(getpid()));
        // a stop that comes while the daemon is still starting waits until it listens:
        // stopping a server that does not listen yet would be lost, and it would run on
        unsigned32 s;
        for (;;) {
            rpc_mgmt_stop_server_listening(nullptr, &s);
            if (s != rpc_s_not_listening)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }).detach();
}

} // namespace

int main(int argc, char **argv)
{
    prog = argc > 0 ? argv[0] : "dcestandin";
    std::string name = prog.substr(prog.rfind('/') + 1);
    const daemon_kind *kind = find_daemon(name);
    if (!kind) {
        std::fprintf(stderr, "%s: not the name of a DCE daemon\n", prog.c_str());
        return 2;
    }
    if (name == "dced" && argc == 2 && std::strcmp(argv[1], "-i") == 0)
        return init_dced_data();
    sigset_t set = block_stop_signals();

    if (!use_protseqs(kind))
        return 1;
    unsigned32 st;
    rpc_server_register_auth_info((unsigned_char_p_t)principal(name).c_str(), rpc_c_authn_dce_secret, nullptr, nullptr,
                                  &st);

    std::vector<registered> regs;
    if (!list_registrations(kind, name, regs))
        return 1;

    server_bindings own;
    rpc_server_inq_bindings(&own.vec, &st);
    if (st != rpc_s_ok) {
        complain("rpc_server_inq_bindings", st);
        return 1;
    }
    rpc_binding_vector_p_t bindings = own.vec;
    // the binding file is in place before the endpoint map names the daemon, so whoever
    // sees it registered finds the file written
    if (name == "dtsd" && !write_dts_binding_file(bindings))
        std::fprintf(stderr, "%s: cannot write the binding file\n", prog.c_str());
    if (!register_interfaces(regs, bindings))
        return 1;

    setup_serviceability(name);
    start_stop_thread(set, name);

    rpc_server_listen(rpc_c_listen_max_calls_default, &st);
    if (st != rpc_s_ok)
        complain("rpc_server_listen", st);
    withdraw(regs, regs.size(), bindings);
    return st == rpc_s_ok ? 0 : 1;
}
