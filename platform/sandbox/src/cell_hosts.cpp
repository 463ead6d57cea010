// The network of a sandboxed cell of several hosts (cell_hosts.h).
#include "cell_hosts.h"

#include <common/process_runner.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sandbox_cell {

namespace {

// Builds a private network of several hosts: one bridge, and for each host a parked process whose
// network namespace is joined to the bridge by a veth pair. make goes host by host, and parent and
// child take turns through one-byte messages on two pipes: namespace first, then the link, then
// the address. It then writes the tables, covers /etc/hosts and sets environment variables,
// through which read_hosts finds the same hosts in processes started later. parse checks the names
// that make turns into directories and table entries.
constexpr std::size_t hosts_max = 8;
const char *const bridge = "dcecell0";

// Appends the system's reason only when errno is set, so callers with no system error behind them
// must zero it first. It returns false so that callers can return its result directly.
bool fail(std::string &err, const std::string &what)
{
    err = what + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
}

bool set_flags(int fd, const char *ifname)
{
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    // The current flags are read first because the second call replaces the whole set; without
    // this, bits already set would be lost.
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        return false;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    return ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
}

// In the host's own namespace: loopback up, the address on eth0 (a /24), eth0 up.
bool configure(const std::string &address)
{
    // The socket carries no traffic; it is only a handle for the interface ioctls.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
    // Address and netmask share a union in ifreq, so sin serves for both and the mask below
    // overwrites the address.
    auto *sin = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sin->sin_addr);
    // The address goes first, because a netmask can only be set on an interface that already has
    // one.
    bool ok = set_flags(fd, "lo") && ioctl(fd, SIOCSIFADDR, &ifr) == 0;
    inet_pton(AF_INET, "255.255.255.0", &sin->sin_addr);
    ok = ok && ioctl(fd, SIOCSIFNETMASK, &ifr) == 0 && set_flags(fd, "eth0");
    close(fd);
    return ok;
}

// Runs iproute2's ip (in /usr/sbin or /sbin, which a test's PATH may lack).
bool ip(const std::vector<std::string> &args, std::string &err)
{
    std::string program = "ip";
    for (const char *p : {"/usr/sbin/ip", "/sbin/ip"})
        if (access(p, X_OK) == 0) {
            program = p;
            break;
        }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    dcehost::RunResult r;
    int e = dcehost::run_program(argv, dcehost::RunOptions{}, &r);
    if (e != 0 || dcehost::exit_code_of(r) != 0) {
        // When ip ran but exited with an error, e is 0 and the message is just the command line;
        // otherwise e says why it could not start.
        errno = e;
        std::string line;
        for (const auto &a : argv)
            line += (line.empty() ? "" : " ") + a;
        return fail(err, line);
    }
    return true;
}

bool write_text(const std::string &path, const std::string &text, std::string &err)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a full disk is noticed too.
    out.close();
    return out ? true : fail(err, "write " + path);
}

} // namespace

// Splits at commas and refuses empty names: "a,,b" fails, while the trailing comma in "a," adds no
// name and passes. An empty argument is caught by the count at the end.
bool parse(const std::string &arg, std::vector<std::string> &names, std::string &err)
{
    names.clear();
    std::stringstream in(arg);
    std::string n;
    while (std::getline(in, n, ',')) {
        // The character set keeps a name to one path component and one word of the tables. "cell"
        // is taken, since make uses that directory beside those of the hosts.
        if (n.empty() || n.size() > 32 ||
            n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos || n == "cell") {
            err = "bad host name \"" + n + "\"";
            return false;
        }
        for (const auto &m : names)
            if (m == n) {
                err = "host " + n + " named twice";
                return false;
            }
        names.push_back(n);
    }
    if (names.empty() || names.size() > hosts_max) {
        err = "a cell has 1 to 8 hosts";
        return false;
    }
    return true;
}

bool make(const std::vector<std::string> &names, const std::string &root, void (*lay_out)(const std::string &),
          std::vector<Host> &hosts, bool &unsupported, std::string &err)
{
    unsupported = false;
    if (!ip({"link", "add", bridge, "type", "bridge"}, err)) {
        // Lets the caller tell a machine that cannot do this from a set-up that went wrong.
        unsupported = true; // no bridges in this kernel, or no iproute2
        return false;
    }
    if (!ip({"link", "set", bridge, "up"}, err))
        return false;
    std::string table = "127.0.0.1\tlocalhost\n", hosts_file;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Host h;
        h.name = names[i];
        // The last byte runs from 11 for the first host to 18 for the eighth, all within one /24.
        h.address = "192.0.2." + std::to_string(11 + i);
        h.dcelocal = root + "/" + h.name;
        if (mkdir(h.dcelocal.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(err, h.dcelocal);
        lay_out(h.dcelocal);

        // ready carries the child's answers to the parent, and go carries the parent's signal to
        // the child.
        int ready[2], go[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
            return fail(err, "pipe");
        h.holder = fork();
        if (h.holder < 0)
            return fail(err, "fork");
        if (h.holder == 0) {
            // holds the host's namespace until the sandbox ends it
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent must hear 'y' before it makes the link, or the child's pid would still
            // stand for the shared namespace.
            char c = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1 || c != 'y')
                _exit(1);
            // Waits until the parent has put eth0 into this namespace, since configure needs it
            // there.
            if (read(go[0], &c, 1) != 1)
                _exit(1);
            c = configure(h.address) ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        // With the parent's copy closed, a child that exits early ends the read below instead of
        // leaving it waiting.
        close(ready[1]);
        close(go[0]);
        char c = 'n';
        std::string veth = "cellh" + std::to_string(i);
        bool made = read(ready[0], &c, 1) == 1 && c == 'y';
        unsupported = !made;
        bool ok =
            made &&
            ip({"link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", std::to_string(h.holder)}, err) &&
            ip({"link", "set", veth, "master", bridge, "up"}, err);
        c = 'g';
        ok = ok && write(go[1], &c, 1) == 1 && read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        close(go[1]);
        if (!ok) {
            // ip fills err itself; it is empty when a pipe step or the child failed, and errno is
            // zeroed so that no stale reason is added.
            if (err.empty()) {
                errno = 0;
                fail(err, "cannot make the network of host " + h.name);
            }
            return false;
        }
        table += h.address + "\t" + h.name + "\n";
        // The order name, address, pid, directory is the one read_hosts expects.
        hosts_file += h.name + " " + h.address + " " + std::to_string(h.holder) + " " + h.dcelocal + "\n";
        hosts.push_back(h);
    }
    std::string cell_dir = root + "/cell";
    if (mkdir(cell_dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(err, cell_dir);
    if (!write_text(root + "/hosts", table, err) || !write_text(root + "/cellhosts", hosts_file, err))
        return false;
    // The bind mount hides the existing file without changing it.
    if (mount((root + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return fail(err, "mount /etc/hosts");
    setenv("DCEHOST_CELL_HOSTS", (root + "/cellhosts").c_str(), 1);
    setenv("DCEHOST_CELL_STORE", (cell_dir + "/dcecell.db").c_str(), 1);
    return true;
}

bool read_hosts(std::vector<Host> &hosts, std::string &err)
{
    const char *path = std::getenv("DCEHOST_CELL_HOSTS");
    if (!path) {
        err = "not inside a sandboxed cell of several hosts";
        return false;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Host h;
        long pid = 0;
        if (!(words >> h.name >> h.address >> pid >> h.dcelocal)) {
            err = std::string(path) + ": bad line";
            return false;
        }
        h.holder = static_cast<pid_t>(pid);
        hosts.push_back(h);
    }
    // A file that cannot be opened also ends here, because the loop then reads no lines.
    if (hosts.empty()) {
        err = std::string(path) + ": no hosts";
        return false;
    }
    return true;
}

} // namespace sandbox_cell
