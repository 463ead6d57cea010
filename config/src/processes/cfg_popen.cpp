// cfgPopen: a shell command's output through a work file.
#include "cellconf/cfg_popen.h"
#include "cellconf/dcepath.h"
#include "cellconf/messages.h"
#include "cellconf/process_runner.h"
#include "common/strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using dcehost::heap_copy;

// Runs a command under /bin/sh with stdout and stderr going to one work file, then hands that file
// back as a stream rewound to its start. The object owns both the stream and the file: the next
// run or the destructor closes the one and removes the other, so a caller must finish reading
// before either happens.
cfgPopen::~cfgPopen()
{
    release();
    delete[] error_text;
}

void cfgPopen::release()
{
    if (stream) {
        fclose(stream);
        stream = nullptr;
    }
    if (temp_name) {
        unlink(temp_name);
        delete[] temp_name;
        temp_name = nullptr;
    }
}

void cfgPopen::SaveError(int err)
{
    error = err;
    delete[] error_text;
    error_text = heap_copy(std::strerror(err));
}

FILE *cfgPopen::run(const char *command)
{
    release();
    if (!command)
        command = "";
    // the work file exists, with an unguessable name, before the command runs
    const std::string pattern = std::string(GetDCEPath()) + "/tmp/cfg_XXXXXX";
    // mkostemp rewrites name in place, while pattern stays intact for the message on failure.
    std::string name = pattern;
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        SaveError(err);
        PutMsg(2, pattern.c_str(), EndMsg);
        return nullptr;
    }
    temp_name = heap_copy(name.c_str());

    RunOptions options;
    options.stdout_fd = fd;
    options.stderr_fd = fd;
    RunResult result;
    // The f in -cf turns off file name expansion, so a * in the command stays literal.
    int err = RunProgram({"/bin/sh", "-cf", command}, options, &result);
    if (err) {
        close(fd);
        SaveError(err);
        PutMsg(113, result.pid < 0 ? "fork" : "execl", -1, err, EndMsg);
        return nullptr;
    }
    // The command wrote through the same open file, so the offset stands at the end of its output;
    // without the seek the reader would see nothing.
    if (lseek(fd, 0, SEEK_SET) < 0 || !(stream = fdopen(fd, "r"))) {
        int open_err = errno;
        close(fd);
        SaveError(open_err);
        PutMsg(2, temp_name, EndMsg);
        return nullptr;
    }
    return stream;
}
