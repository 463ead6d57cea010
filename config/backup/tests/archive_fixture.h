// Small helpers of the archive tests: a temporary directory, file trees, and archives
// built block by block.
#pragma once

#include "tar_format.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fixture {

// rm -rf, without starting a shell and rm for it
inline void remove_tree(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/cellsave-test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        if (!::testing::Test::HasFailure())
            remove_tree(path);
        else
            std::fprintf(stderr, "kept %s\n", path.c_str());
    }
    std::string operator/(const std::string &rel) const { return path + "/" + rel; }
};

inline void write_file(const std::string &path, const std::string &data, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// "relative-name mode uid gid mtime size link-target" for every entry below root, sorted
inline std::string describe(const std::string &root)
{
    std::string cmd =
        "cd '" + root +
        "' && find . -mindepth 1 -printf '%p %M %U %G %T@ %s %l %n\\n' | sed -E 's/ ([0-9]+)\\.[0-9]+ / \\1 /' | sort";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// every name below root, recursively ("./dir", "./dir/file"), sorted; links are not followed.
// Read here rather than by find: the tests call it once per case, and a loaded machine
// makes every process started cost
inline std::vector<std::string> names(const std::string &root)
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        out.push_back("./" + it->path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

struct MemberSpec {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    std::string prefix;
    unsigned mode = 0100644;
};

// One header (ustar magic, unsigned checksum as other tools write it) and its data blocks.
inline std::string member(const MemberSpec &m)
{
    tblock h{};
    std::memcpy(h.name, m.name.data(), std::min(m.name.size(), sizeof h.name));
    std::memcpy(h.prefix, m.prefix.data(), std::min(m.prefix.size(), sizeof h.prefix));
    std::memcpy(h.linkname, m.link.data(), std::min(m.link.size(), sizeof h.linkname));
    std::snprintf(h.mode, sizeof h.mode, "%07o", m.mode & 07777);
    std::snprintf(h.uid, sizeof h.uid, "%07o", unsigned(getuid()));
    std::snprintf(h.gid, sizeof h.gid, "%07o", unsigned(getgid()));
    char size[16];
    std::snprintf(size, sizeof size, "%011lo", static_cast<unsigned long>(m.data.size()));
    std::memcpy(h.size, size, 11);
    std::memcpy(h.mtime, "14500000000", 11);
    h.typeflag = m.type;
    std::memcpy(h.magic, "ustar", 6);
    std::memcpy(h.version, "00", 2);
    long u, s;
    tar_checksums(h, &u, &s);
    std::snprintf(h.chksum, sizeof h.chksum, "%06lo", static_cast<unsigned long>(u));
    std::string out(reinterpret_cast<const char *>(&h), sizeof h);
    out += m.data;
    out.append((tar_block - m.data.size() % tar_block) % tar_block, '\0');
    return out;
}

inline std::string end_marker() { return std::string(2 * tar_block, '\0'); }

} // namespace fixture
