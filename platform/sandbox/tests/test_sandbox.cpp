// The sandbox gives a private process table, loopback and installation.
#include <sandbox/sandbox_test.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>

namespace {

TEST(Sandbox, PrivateProcessTableNetworkAndInstallation)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    // only the sandbox's own processes: its init, this test, maybe a reaped child
    int procs = 0;
    DIR *d = opendir("/proc");
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        procs += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(d);
    EXPECT_LE(procs, 3);
    std::ifstream cmd("/proc/1/cmdline");
    std::string init;
    std::getline(cmd, init, '\0');
    EXPECT_NE(init.find("dcesandbox"), std::string::npos);

    // only a loopback, up, and the well-known port is ours
    ifaddrs *ifs = nullptr;
    ASSERT_EQ(getifaddrs(&ifs), 0);
    for (ifaddrs *i = ifs; i; i = i->ifa_next)
        EXPECT_STREQ(i->ifa_name, "lo");
    freeifaddrs(ifs);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(135);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    EXPECT_EQ(bind(fd, (sockaddr *)&sa, sizeof sa), 0);
    close(fd);

    // a fresh installation with the daemons' names
    const char *local = std::getenv("DCELOCAL");
    ASSERT_NE(local, nullptr);
    struct stat st;
    EXPECT_EQ(stat((std::string(local) + "/var/adm/time").c_str(), &st), 0);
    char target[4096] = {};
    ASSERT_GT(readlink((std::string(local) + "/bin/dced").c_str(), target, sizeof target - 1), 0);
    EXPECT_NE(std::string(target).find("/dcestandin"), std::string::npos);
}

} // namespace
