// Creates archive members under one root directory without ever leaving it: every
// directory on the way is opened relative to the one before, and a symbolic link that
// this restore made is never followed.
#pragma once

#include <common/file_writer.h>

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RestoreTree {
  public:
    // rootfd stays owned by the caller; shown is the root as messages show it ("" for "/")
    RestoreTree(int rootfd, std::string shown) : rootfd_(rootfd), shown_(std::move(shown)) {}
    ~RestoreTree();
    RestoreTree(const RestoreTree &) = delete;
    RestoreTree &operator=(const RestoreTree &) = delete;

    struct Member {
        std::string name; // normalised: no leading "/", no "." or empty components
        mode_t mode;
        uid_t uid;
        gid_t gid;
        int64_t mtime;
    };
    // Opens the parent directory of name, creating missing ones with mode 0755; -1 after
    // a message.
    int parent(const std::string &name, bool create, std::string *last);

    int directory(const Member &m);
    // Regular file: data comes from fill(fd) which writes it and returns 0 or a result.
    template <class Fill>
    int file(const Member &m, Fill fill);
    int hardlink(const Member &m, const std::string &target);
    int symlink(const Member &m, const std::string &target);
    // Gives every restored directory its archived time, once its content is in place.
    void finish();

    std::string shown(const std::string &name) const { return shown_ + "/" + name; }

  private:
    int begin_file(const Member &m, dcehost::FileWriter &w);
    int end_file(const Member &m, dcehost::FileWriter &w, int rc);
    std::string temp_name();
    int clear_nondir(int dfd, const std::string &last, const std::string &name);

    int rootfd_;
    std::string shown_;
    std::string cached_dir_ = "\x01";
    int cached_fd_ = -1;
    unsigned temp_counter_ = 0;
    std::string pid_;
    std::set<std::string> links_made_;
    std::set<std::string> files_made_;
    std::vector<std::pair<std::string, int64_t>> dir_times_;
};

template <class Fill>
int RestoreTree::file(const Member &m, Fill fill)
{
    dcehost::FileWriter w;
    int rc = begin_file(m, w);
    if (rc != 0)
        return rc;
    return end_file(m, w, fill(w.fd()));
}
