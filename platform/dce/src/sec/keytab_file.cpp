// Key-table files: names, bounded reads, locked whole-file updates.
#include "sec/keytab_file.h"

#include <cell/store.h>
#include <common/file_writer.h>
#include <dce/sec_key_mgmt.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dce_sec {

namespace {

// Maps a caller's key-table argument to a path, reads the table there and rewrites it under a
// lock. Both keytab_read and keytab_update load the bytes through read_image and leave the
// checking of their contents to keytab_decode. keytab_update holds its directory lock from before
// the read until commit has succeeded or the old table has been put back, so two updates in one
// directory cannot overwrite each other's changes. keytab_read takes no lock.
error_status_t read_image(const std::string &path, SecretBytes &image)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, so fstat gets the
    // chance to turn it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return sec_key_mgmt_e_ktfile_access;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return sec_key_mgmt_e_ktfile_access;
    }
    if (st.st_size > static_cast<off_t>(keytab_max_file)) {
        ::close(fd);
        return sec_key_mgmt_e_ktfile_damaged;
    }
    // With 100 bytes reported the buffer is 101; if all 101 get filled the file grew, and the
    // extra byte makes keytab_decode refuse the image.
    image.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    // one byte more than fstat said tells a file that grew from a whole one
    while (got < image.size()) {
        ssize_t n = ::read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return sec_key_mgmt_e_ktfile_access;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // A file that shrank ends the loop early; the image is cut to the bytes really read, and
    // decoding judges them.
    image.resize(got);
    return error_status_ok;
}

std::string parent_dir(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "v5srvtab" gives "." and "/v5srvtab" gives "/", where a plain substr would return an empty,
    // unopenable name.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

error_status_t keytab_path(const void *arg, std::string &path)
{
    std::string name = arg ? static_cast<const char *>(arg) : "";
    if (name.empty()) {
        path = cell::dcelocal() + "/krb5/v5srvtab";
        return error_status_ok;
    }
    if (name.rfind("FILE:", 0) == 0)
        name.erase(0, 5);
    else {
        size_t colon = name.find(':');
        // A colon marks a type prefix only when it comes before the first slash. Without a slash
        // find returns npos, which is larger than any position, so "MEM:x" is refused while
        // "/tmp/a:b" is taken as a path.
        if (colon != std::string::npos && name.find('/') > colon)
            return sec_key_mgmt_e_ktname_invalid;
    }
    if (name.empty())
        return sec_key_mgmt_e_ktname_invalid;
    path = name;
    return error_status_ok;
}

error_status_t keytab_read(const std::string &path, KeytabEntries &out)
{
    SecretBytes image;
    error_status_t st = read_image(path, image);
    if (st != error_status_ok)
        return st;
    return keytab_decode(image, out) ? error_status_ok : sec_key_mgmt_e_ktfile_damaged;
}

error_status_t keytab_update(const std::string &path, const std::function<error_status_t(KeytabEntries &)> &edit,
                             const std::function<error_status_t()> &commit)
{
    std::string dir = parent_dir(path);
    // the default table's directory is made on first use
    if (path == cell::dcelocal() + "/krb5/v5srvtab" && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return sec_key_mgmt_e_ktfile_access;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return sec_key_mgmt_e_ktfile_access;
    // The lock sits on the directory because the table may not exist yet.
    if (flock(dfd, LOCK_EX) != 0) {
        ::close(dfd);
        return sec_key_mgmt_e_ktfile_access;
    }
    SecretBytes before;
    bool existed = true;
    error_status_t st = read_image(path, before);
    // read_image returns this one code for a missing file and for a refused one, so lstat tells
    // them apart. It does not follow links, so a dangling symbolic link counts as present and the
    // error stands.
    if (st == sec_key_mgmt_e_ktfile_access) {
        struct stat sb {};
        // a missing table starts empty; anything else there is not ours to replace
        if (lstat(path.c_str(), &sb) != 0 && errno == ENOENT) {
            existed = false;
            st = error_status_ok;
        }
    }
    KeytabEntries entries;
    if (st == error_status_ok && existed && !keytab_decode(before, entries))
        st = sec_key_mgmt_e_ktfile_damaged;
    if (st == error_status_ok)
        st = edit(entries);
    // Checked after edit, since keytab_decode would refuse a table with more entries.
    if (st == error_status_ok && entries.size() > keytab_max_entries)
        st = sec_key_mgmt_e_ktfile_access;
    if (st == error_status_ok) {
        SecretBytes image;
        keytab_encode(entries, image);
        dcehost::FileWriteOptions secret; // key tables are root's alone
        secret.mode = 0600;
        if (dcehost::replace_file(path, image.data(), image.size(), secret) != 0)
            st = sec_key_mgmt_e_ktfile_access;
        else if (commit && (st = commit()) != error_status_ok) {
            // The bytes read at the start go back as they were, without re-encoding. st keeps
            // commit's error, so the caller learns why the update was undone.
            if (existed)
                dcehost::replace_file(path, before.data(), before.size(), secret);
            else
                unlink(path.c_str());
        }
    }
    ::close(dfd); // releases the lock
    return st;
}

} // namespace dce_sec
