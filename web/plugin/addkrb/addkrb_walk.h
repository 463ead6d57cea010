// How skyhold_addkrb reaches a directory it trusts: from "/" one element at a time, each
// opened below the one before without following links and judged by what the kernel says
// about the opened directory, so that nothing on the way can be swapped for something else
// between the look and the use.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace addkrb {

// A descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// The names of path when it is absolute and written with plain names only ("/a/b" gives
// a and b); false for a relative path, "/" alone, or an empty, "." or ".." element.
bool plain_names(const std::string &path, std::vector<std::string> &names);

// Owned by root or by owner (root again when owner is 0), writable by neither group nor others.
bool held_by(const struct stat &st, uid_t owner);

enum class Fault {
    none,
    missing,          // an element does not exist
    not_a_directory,  // a link, or something other than a directory
    others_may_write, // another owner, or writable by group or others
};

struct Walk {
    Fd dir; // the last directory reached
    Fault fault = Fault::none;
    std::string at; // the path of the element that failed
};

// Opens "/" and then the directories names[0..count) below it (O_PATH, O_DIRECTORY,
// O_NOFOLLOW); "/" and each of them must be held_by(st, 0): root's alone.
Walk walk_from_root(const std::vector<std::string> &names, std::size_t count);

// Goes on from walk.dir through names[from..to), each directory held_by(st, owner).
void walk_on(Walk &walk, const std::vector<std::string> &names, std::size_t from, std::size_t to, uid_t owner);

} // namespace addkrb
