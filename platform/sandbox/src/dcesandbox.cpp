// dcesandbox [-d dcelocal] [--host PATH=SOURCE]... [--cell-hosts a,b,...] [--reachable DIR]... [--] command [args...]
//
// Runs the command as the first child of a new PID namespace (it sees only its own
// processes), in a private mount namespace with its own /proc, in a new network
// namespace whose loopback is up (port 135 and every other port are its own), with
// DCELOCAL set to a fresh installation: a tmpfs laid out with bin/ (a link named after
// each DCE daemon to dcestandin), etc/, var/ and tmp/. DCEHOST_SANDBOX=1 tells the command
// where it runs. When the command ends, every process left is sent SIGTERM, then SIGKILL
// after two seconds. The exit status is the command's; 77 when the namespaces cannot be
// made (not root, or unshare refused). --host lays fixture files over fixed host paths
// in the private mount namespace (host_files.h). --cell-hosts makes a cell of several
// hosts, each a network namespace with its own address and installation under DCELOCAL
// (cell_hosts.h); the command runs on the first, through dcecellhost. 77 also when the
// kernel cannot make the hosts' network. --reachable lets every user enter a directory
// (a build tree in a checkout of mode 0700) inside the sandbox (reachable.h).
#include "cell_hosts.h"
#include "host_files.h"
#include "reachable.h"

#include <common/process_runner.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int unavailable = 77;
const char *const daemons[] = {"dced", "secd",   "cdsd", "cdsadv",        "cdsclerk", "dtsd",
                               "gdad", "auditd", "emsd", "pwd_strengthd", "nsid",     "dceunixd"};

[[noreturn]] void die(const char *what, int code = 1)
{
    std::fprintf(stderr, "dcesandbox: %s: %s\n", what, std::strerror(errno));
    _exit(code);
}

std::string own_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    std::string p = buf;
    return p.substr(0, p.rfind('/'));
}

void loopback_up()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        die("socket");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        die("loopback flags");
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
        die("loopback up");
    close(fd);
}

std::string standin_program;

void lay_out(const std::string &root, const std::string &standin)
{
    for (const char *d :
         {"bin", "etc", "etc/security", "var", "var/adm", "var/adm/time", "var/config", "var/security", "tmp"}) {
        std::string p = root + "/" + d;
        if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            die(p.c_str());
    }
    chmod((root + "/tmp").c_str(), 01777);
    for (const char *d : daemons) {
        std::string link = root + "/bin/" + d;
        if (symlink(standin.c_str(), link.c_str()) != 0 && errno != EEXIST)
            die(link.c_str());
    }
}

void lay_out_host(const std::string &root) { lay_out(root, standin_program); }

// PID 1 of the namespace: run the command, reap everything, end the rest.
[[noreturn]] void init(char **cmd)
{
    std::vector<std::string> argv;
    for (char **a = cmd; *a; ++a)
        argv.emplace_back(*a);
    dcehost::RunOptions started;
    started.wait = false; // reaped below with every orphan of the namespace
    dcehost::RunResult run;
    if (int err = dcehost::run_program(argv, started, &run)) {
        std::fprintf(stderr, "dcesandbox: %s: %s\n", cmd[0], std::strerror(err));
        _exit(127);
    }
    pid_t child = run.pid;
    int status = 0;
    while (true) {
        int st;
        pid_t p = waitpid(-1, &st, 0);
        if (p < 0 && errno == EINTR)
            continue;
        if (p < 0)
            break;
        if (p == child) {
            status = st;
            break;
        }
    }
    kill(-1, SIGTERM);
    for (int i = 0; i < 20; ++i) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (kill(-1, 0) != 0 && errno == ESRCH)
            break;
        usleep(100000);
    }
    kill(-1, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

} // namespace

int main(int argc, char **argv)
{
    std::string dcelocal;
    std::vector<sandbox_host::HostFile> host_files;
    std::vector<std::string> cell_hosts;
    std::vector<std::string> reachable;
    int i = 1;
    while (i + 1 < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--") != 0) {
        if (std::strcmp(argv[i], "-d") == 0) {
            dcelocal = argv[i + 1];
        } else if (std::strcmp(argv[i], "--host") == 0) {
            sandbox_host::HostFile f;
            std::string err;
            if (!sandbox_host::parse(argv[i + 1], f, err)) {
                std::fprintf(stderr, "dcesandbox: --host %s\n", err.c_str());
                return 2;
            }
            host_files.push_back(f);
        } else if (std::strcmp(argv[i], "--reachable") == 0) {
            reachable.emplace_back(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--cell-hosts") == 0) {
            std::string err;
            if (!sandbox_cell::parse(argv[i + 1], cell_hosts, err)) {
                std::fprintf(stderr, "dcesandbox: --cell-hosts %s\n", err.c_str());
                return 2;
            }
        } else {
            break;
        }
        i += 2;
    }
    bool marked = i < argc && std::strcmp(argv[i], "--") == 0;
    if (marked)
        ++i;
    if (i >= argc || (!marked && argv[i][0] == '-')) {
        std::fprintf(stderr, "usage: dcesandbox [-d dcelocal] [--host PATH=SOURCE]... [--cell-hosts a,b,...] "
                             "[--reachable DIR]... [--] command [args...]\n");
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "dcesandbox: needs root\n");
        return unavailable;
    }
    // before the new mount namespace: there this program's own file is still on the old
    // namespace's mounts, which, under a chroot, names it by its path from the machine's root
    const std::string self_dir = own_dir();
    bool own_tree = dcelocal.empty();
    if (own_tree) {
        char tmpl[] = "/tmp/dcesandbox.XXXXXX";
        if (!mkdtemp(tmpl))
            die("mkdtemp");
        dcelocal = tmpl;
    }
    std::string scratch; // the mount point of the fixtures' tmpfs
    if (!host_files.empty()) {
        char tmpl[] = "/tmp/dcesandbox-host.XXXXXX";
        if (!mkdtemp(tmpl))
            die("mkdtemp");
        scratch = tmpl;
    }
    // An intermediate process makes the namespaces: once the sandbox's init is gone its
    // PID namespace takes no new processes, which this process may still need.
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNET) != 0)
            die("unshare", unavailable);
        pid_t init_pid = fork();
        if (init_pid < 0)
            die("fork");
        if (init_pid == 0) {
            // nothing mounted here reaches the host
            if (unshare(CLONE_NEWNS) != 0)
                die("unshare mounts");
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                die("private mounts");
            // the real directories, before anything is mounted over them
            sandbox_reach::Plan reach;
            std::string err;
            if (!sandbox_reach::plan(reachable, reach, err)) {
                std::fprintf(stderr, "dcesandbox: --reachable %s\n", err.c_str());
                _exit(2);
            }
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                die("mount /proc");
            if (!sandbox_host::lay(host_files, scratch, err)) {
                std::fprintf(stderr, "dcesandbox: host files: %s\n", err.c_str());
                _exit(1);
            }
            if (own_tree && mount("tmpfs", dcelocal.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
                die("mount installation");
            if (!sandbox_reach::lay(reach, err)) {
                std::fprintf(stderr, "dcesandbox: --reachable: %s\n", err.c_str());
                _exit(1);
            }
            loopback_up();
            standin_program = self_dir + "/dcestandin";
            lay_out(dcelocal, standin_program);
            setenv("DCELOCAL", dcelocal.c_str(), 1);
            setenv("DCEHOST_SANDBOX", "1", 1);
            if (cell_hosts.empty())
                init(argv + i);
            std::vector<sandbox_cell::Host> hosts;
            bool unsupported = false;
            if (!sandbox_cell::make(cell_hosts, dcelocal, lay_out_host, hosts, unsupported, err)) {
                std::fprintf(stderr, "dcesandbox: the cell's hosts: %s\n", err.c_str());
                _exit(unsupported ? unavailable : 1);
            }
            // the command runs on the first host
            std::string on_host = self_dir + "/dcecellhost";
            std::vector<char *> cmd{on_host.data(), hosts[0].name.data(), const_cast<char *>("--")};
            for (int a = i; a < argc; ++a)
                cmd.push_back(argv[a]);
            cmd.push_back(nullptr);
            init(cmd.data());
        }
        for (int s : {SIGINT, SIGTERM, SIGQUIT})
            signal(s, SIG_IGN);
        int st = 0;
        while (waitpid(init_pid, &st, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
    }
    // the parent only waits: signals meant for the sandbox go to its init
    for (int s : {SIGINT, SIGTERM, SIGQUIT})
        signal(s, SIG_IGN);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (own_tree)
        rmdir(dcelocal.c_str());
    if (!scratch.empty())
        rmdir(scratch.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
