// Moving an archive between the engine and a file or the standard streams.
#include "cmdline.h"
#include "engine.h"
#include "handlers.h"
#include "messages.h"

#include <common/file_writer.h>
#include <common/write_all.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

msgData md; // reason texts

const char *prog() { return cmdLine->programPath().c_str(); }

void err(const char *text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Never passes a null pointer to std::string: a code without a text gives an empty reason. The
// text is cut at 1024 characters.
std::string reason(long result)
{
    const char *text = cellsave_ErrorMessage(result);
    return std::string(text ? text : "").substr(0, 1024);
}

} // namespace

int InitProc()
{
    if (dce_pthread_mutex_init(&vaultio_backup_mutex, dce_pthread_mutexattr_default) != 0) {
        vaultio_backup_LogMsg(bak_mutex_init, prog(), errno);
        return 2;
    }
    return 0;
}

// Codes 1 to 5 select consecutive catalogue ids, so code 3 reads bak_reason_internal + 2. Codes
// above vaultio_errno_base carry an errno as the excess: base + 2 gives strerror(2). Zero,
// negative codes and the range between yield null, which callers must check.
const char *cellsave_ErrorMessage(long code)
{
    if (code >= 1 && code <= 5)
        return md.GetMessage(bak_reason_internal + static_cast<uint32_t>(code - 1));
    // a failed system call reads as the system's own text, never as one of the above
    if (code > vaultio_errno_base)
        return std::strerror(static_cast<int>(code - vaultio_errno_base));
    return nullptr;
}

// A null file sends the archive to standard output. Returns 0, or 1 if the temporary cannot be
// opened, 2 without a pipe, 3 if the backup fails, 4 if the commit fails, 5 if its rename step
// does.
int cellsave_GetBytes(unsigned long flags, const char *file)
{
    msgData m;
    std::string temp;
    dcehost::FileWriter out;
    int fd = STDOUT_FILENO;
    if (file) {
        // security archives hold the master key and key tables
        dcehost::FileWriteOptions o;
        o.mode = 0600;
        // At most 1018 + 5 = 1023 characters. The string is kept in temp because the later
        // messages name it too.
        o.temp_path = temp = std::string(file).substr(0, 1018) + ".TEMP";
        if (int e = out.open(file, o)) {
            err(m.GetMessage(bak_open_temp, prog(), temp.c_str(), e));
            return 1;
        }
        fd = out.fd();
    } else {
        // The archive goes straight to the descriptor, so text still held in the stdio buffer
        // would otherwise come out after it or in its midst.
        std::fflush(stdout);
    }
    int rc = 0;
    pipe_t *pipe = nullptr;
    cellsave_SetupServerToClientOutPipe(&pipe, fd);
    if (!pipe) {
        err(m.GetMessage(bak_alloc_out_pipe, prog()));
        rc = 2;
    } else {
        long result = VAULTIO_Local_GetBytes(flags, pipe);
        delete pipe;
        if (result != 0) {
            err(m.GetMessage(bak_backup_failed, prog(), reason(result).c_str()));
            rc = 3;
        }
    }
    // Standard output has nothing to commit or abort; bytes already sent stay sent even when rc is
    // not 0.
    if (!file)
        return rc;
    if (rc != 0) {
        out.abort(); // the previous archive stays
        return rc;
    }
    if (int e = out.commit()) {
        if (std::string(out.failed_step()) == "rename") {
            err(m.GetMessage(bak_rename_temp, prog(), temp.c_str(), file, e));
            return 5;
        }
        err(m.GetMessage(bak_close_temp, prog(), temp.c_str(), e));
        return 4;
    }
    return 0;
}

namespace {

// Leaves fd open for the caller, which lets the same descriptor be rewound and restored from
// again. Its failures are 2 and 3, distinct from the 1 and 4 that cellsave_PutBytes adds.
int put_from_fd(unsigned long flags, int fd, const char *root)
{
    msgData m;
    pipe_t *pipe = nullptr;
    cellsave_SetupClientToServerInPipe(&pipe, fd);
    if (!pipe) {
        err(m.GetMessage(bak_alloc_in_pipe, prog()));
        return 2;
    }
    long result = VAULTIO_Local_PutBytes(flags, pipe, root);
    delete pipe;
    if (result != 0) {
        err(m.GetMessage(bak_restore_failed, prog(), reason(result).c_str()));
        return 3;
    }
    return 0;
}

} // namespace

int cellsave_PutBytes(unsigned long flags, const char *source, const char *root)
{
    if (!source)
        return put_from_fd(flags, STDIN_FILENO, root);
    msgData m;
    int fd = open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err(m.GetMessage(bak_open_source, prog(), source, errno));
        return 1;
    }
    int rc = put_from_fd(flags, fd, root);
    // close comes first in the condition so that it runs after a failed restore too; its own error
    // never replaces an earlier code.
    if (close(fd) != 0 && rc == 0) {
        err(m.GetMessage(bak_close_source, prog(), source, errno));
        rc = 4;
    }
    return rc;
}

namespace {

// Standard input read once into an unlinked private file, so that a restore that reads
// its archive twice can take it from a pipe. The descriptor, or -1 after a message.
int spool_stdin()
{
    msgData m;
    // A TMPDIR that is unset, empty or relative falls back to /tmp.
    const char *dir = secure_getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir == '/' ? dir : "/tmp") + "/cellsave.XXXXXX";
    // mkostemp fills in the X characters in place, so tmpl then holds the real name for unlink and
    // the messages.
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        err(m.GetMessage(bak_open_source, prog(), tmpl.c_str(), errno));
        return -1;
    }
    unlink(tmpl.c_str());
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err(m.GetMessage(bak_open_source, prog(), "<stdin>", errno));
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        if (int e = dcehost::write_all(fd, buf, static_cast<std::size_t>(n))) {
            err(m.GetMessage(bak_open_source, prog(), tmpl.c_str(), e));
            close(fd);
            return -1;
        }
    }
    // The offset stands at the end of the data here, so a caller must seek back before reading.
    return fd;
}

} // namespace

int cellsave_PutBytesTwiceFromStdin(unsigned long first, unsigned long second, const char *root)
{
    int fd = spool_stdin();
    if (fd < 0)
        return 1;
    lseek(fd, 0, SEEK_SET);
    int rc = put_from_fd(first, fd, root);
    if (rc == 0) {
        // The first pass moved the shared offset; without this the second would start where that
        // one stopped. It runs only if the first succeeded.
        lseek(fd, 0, SEEK_SET);
        rc = put_from_fd(second, fd, root);
    }
    close(fd);
    return rc;
}
