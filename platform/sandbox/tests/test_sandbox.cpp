// The sandbox gives a private process table, loopback and installation.
#include <sandbox/sandbox_test.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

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

namespace {

std::string content_or_missing(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string listing(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    } else {
        return "(missing)";
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (auto &n : names)
        all += n + " ";
    return all;
}

const std::string fixtures = std::string(DCEHOST_TEST_DIR) + "/tests/host";

TEST(Sandbox, FixturesOverFixedHostPathsStayInside)
{
    if (!sandbox::inside()) {
        const std::string init = content_or_missing("/etc/default/init"), rc3 = listing("/etc/rc3.d"),
                          inittab = content_or_missing("/etc/inittab"), opt = listing("/opt"),
                          fixture = content_or_missing(fixtures + "/init");
        SANDBOX_RERUN_CURRENT_TEST_WITH(
            {"--host", "/etc/default/init=" + fixtures + "/init", "--host", "/etc/rc3.d=" + fixtures + "/rc3.d",
             "--host", "/etc/inittab=" + fixtures + "/inittab", "--host",
             "/etc/security/login.cfg=" + fixtures + "/login.cfg", "--host", "/opt/dcelocal="});
        // the host saw none of it, and the fixture itself is as it was
        EXPECT_EQ(content_or_missing("/etc/default/init"), init);
        EXPECT_EQ(listing("/etc/rc3.d"), rc3);
        EXPECT_EQ(content_or_missing("/etc/inittab"), inittab);
        EXPECT_EQ(listing("/opt"), opt);
        EXPECT_EQ(content_or_missing(fixtures + "/init"), fixture);

        // paths that cannot be laid are refused before anything runs
        for (const char *bad : {"/etc=/dev/null", "/proc/x=/dev/null", "/etc/../x=/dev/null", "etc/x=/dev/null"}) {
            std::string out;
            EXPECT_EQ(sandbox::run({"/bin/true"}, out, {"--host", bad}), 2) << bad;
            EXPECT_NE(out.find("--host"), std::string::npos) << out;
        }
        return;
    }
    EXPECT_EQ(content_or_missing("/etc/default/init"), "TZ=EST5EDT\nCMASK=022\n");
    EXPECT_EQ(content_or_missing("/etc/security/login.cfg"), content_or_missing(fixtures + "/login.cfg"));
    EXPECT_EQ(content_or_missing("/etc/inittab"), content_or_missing(fixtures + "/inittab"));
    EXPECT_EQ(listing("/etc/rc3.d"), "S98dce "); // the fixture directory alone, not the host's
    EXPECT_EQ(access("/etc/rc3.d/S98dce", X_OK), 0);
    EXPECT_NE(content_or_missing("/etc/passwd"), "(missing)"); // the host's other files show through
    EXPECT_EQ(listing("/opt/dcelocal"), "");

    // rewritten the way configuration files are: a new file renamed over the old one
    {
        std::ofstream out("/etc/default/init.new");
        out << "TZ=EST5EDT\nCMASK=022\nDCEAUDITWRAP=1\n";
    }
    ASSERT_EQ(rename("/etc/default/init.new", "/etc/default/init"), 0);
    EXPECT_EQ(content_or_missing("/etc/default/init"), "TZ=EST5EDT\nCMASK=022\nDCEAUDITWRAP=1\n");
    ASSERT_EQ(mkdir("/opt/dcelocal/etc", 0755), 0);
    EXPECT_EQ(unlink("/etc/rc3.d/S98dce"), 0);
}

} // namespace
