// Directories every user may enter inside the sandbox (--reachable): the plan and its mounts.
#include "reachable.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace sandbox_reach {
namespace {

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string failed(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

bool plan(const std::vector<std::string> &dirs, Plan &out, std::string &err)
{
    std::map<std::string, bool> covers; // every directory to cover; sorted, parents first
    std::vector<std::string> trees;
    for (const std::string &dir : dirs) {
        char real[PATH_MAX];
        struct stat st;
        if (!realpath(dir.c_str(), real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
            err = dir + ": not a directory";
            return false;
        }
        std::string path = real;
        bool below_cover = false;
        for (size_t slash = 1; slash != std::string::npos;) {
            slash = path.find('/', slash + 1);
            std::string up = path.substr(0, slash);
            if (up.size() <= 1 || stat(up.c_str(), &st) != 0)
                continue;
            if (!(st.st_mode & S_IXOTH)) {
                covers[up] = true;
                below_cover = true;
            }
        }
        // below a covered directory the tree is seen through a read-only overlay: it is
        // bound again as it is (unless others may not enter it either)
        if (below_cover && !covers.count(path))
            trees.push_back(path);
    }
    for (auto &[path, cover] : covers) {
        int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            err = failed("open", path);
            return false;
        }
        out.steps.push_back({path, fd, true});
    }
    for (const std::string &path : trees) {
        int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            err = failed("open", path);
            return false;
        }
        out.steps.push_back({path, fd, false});
    }
    return true;
}

bool lay(const Plan &plan, std::string &err)
{
    for (const Plan::Step &step : plan.steps) {
        if (!step.cover) {
            if (mount(fd_path(step.real).c_str(), step.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                err = failed("bind", step.path);
                return false;
            }
            continue;
        }
        // an empty tmpfs of mode 0755 over the directory is the overlay's top layer, which
        // gives the overlay's root its mode; the directory itself is the layer below
        if (mount("tmpfs", step.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16k") != 0) {
            err = failed("mount tmpfs on", step.path);
            return false;
        }
        int top = open(step.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) {
            err = failed("open", step.path);
            return false;
        }
        std::string layers = "lowerdir=" + fd_path(top) + ":" + fd_path(step.real);
        int rc = mount("overlay", step.path.c_str(), "overlay", MS_RDONLY, layers.c_str());
        close(top);
        if (rc != 0) {
            err = failed("overlay on", step.path);
            return false;
        }
    }
    for (const Plan::Step &step : plan.steps)
        close(step.real);
    return true;
}

} // namespace sandbox_reach
