// Fixture files laid over fixed host paths inside the sandbox (docs/sandbox.md).
#pragma once

#include <string>
#include <vector>

namespace sandbox_host {

struct HostFile {
    std::string path;   // the fixed path, e.g. /etc/default/init
    std::string source; // a file or directory copied there; empty: an empty directory
};

// "PATH=SOURCE"; false with a reason for a path that cannot be laid.
bool parse(const std::string &arg, HostFile &out, std::string &err);

// Inside the sandbox's mount namespace: mounts a tmpfs at scratch and an overlay on
// each top directory named, with the fixtures in its upper layer.
bool lay(const std::vector<HostFile> &files, const std::string &scratch, std::string &err);

} // namespace sandbox_host
