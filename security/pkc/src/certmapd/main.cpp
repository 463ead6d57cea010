// certmapd [-d] [-v]: maps the certificate of a public-key login to its DCE principal
// for the security service, over RPC.
#include "certmapd.h"

#include <common/detach.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace certmapd;

namespace {

void idms_process_args(int argc, char **argv)
{
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "dvi:e:p:")) != -1) {
        switch (c) {
        case 'd':
            state.debug_mode = true;
            break;
        case 'v':
            state.verbose = true;
            break;
        default:
            std::fprintf(stderr, "%s\n", text_of(idm_s_usage).c_str());
            std::exit(255);
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s\n", text_of(idm_s_usage).c_str());
        std::exit(255);
    }
}

void idms_become_server()
{
    if (dcehost::detach() != 0)
        std::exit(255);
    // what the server creates (its log) is for root alone
    umask(077);
}

void worker_thread()
{
    if (!state.debug_mode) {
        std::string path = work_directory() + "/certmapd.log";
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
            close(fd);
            fd = -1;
        }
        state.log = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (state.log == nullptr) {
            std::fputs("Cannot open log file\n", stderr);
            std::exit(255);
        }
        setvbuf(state.log, nullptr, _IONBF, 0);
    }
    idms_setup();
    VLOG("Opening files");
    unsigned32 st = idmap_open();
    if (st != 0) {
        message_text(svc_c_sev_error, idm_s_open, text_of(st).c_str());
        idms_cleanup();
        std::exit(255);
    }
    if (!start_threads()) {
        idms_cleanup();
        std::exit(255);
    }
    VLOG("Listening on rsec_idms interface");
    rpc_server_listen(10, &st);
    if (st != rpc_s_ok)
        log_line("rpc_server_listen failed. status = %d\n", static_cast<int>(st));
    VLOG("Cleaning up");
    idms_cleanup();
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    const char *slash = std::strrchr(argv[0], '/');
    state.progname = slash != nullptr ? slash + 1 : argv[0];
    if (!register_messages())
        return 255;
    if (pthread_mutex_init(&state.cond_mutex, nullptr) != 0) {
        VLOG("pthread_mutex_init failed");
        return 255;
    }
    // files the server makes hold nothing for others, detached or not
    umask(077);
    if (chdir(work_directory().c_str()) != 0) {
        message(svc_c_sev_error, idm_s_chdir);
        return 255;
    }
    if (setuid(0) != 0) {
        std::fputs("Must be the privileged user\n", stderr);
        return 255;
    }
    idms_process_args(argc, argv);
    if (!state.debug_mode)
        idms_become_server();
    // before any thread exists, so that only the signal thread takes the stop signals
    block_stop_signals();
    worker_thread();
    // The key-management thread and the runtime's threads still run: ending without
    // the static destructors keeps them from using what those destructors free.
    std::fflush(nullptr);
    _exit(0);
}
