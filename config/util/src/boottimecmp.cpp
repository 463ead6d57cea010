// boottimecmp: prints 1 when the named file was last modified before the last boot,
// else 0, and exits with the same value.
#include <sys/stat.h>
#include <utmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Seconds of the first boot record of the login accounting file, or 0.
// DCEHOST_UTMP names another accounting file (read with secure_getenv, so a
// privileged caller cannot be pointed elsewhere).
int64_t BootTime()
{
    if (const char *file = secure_getenv("DCEHOST_UTMP"); file && *file)
        utmpname(file);
    setutent();
    int64_t boot = 0;
    while (struct utmp *u = getutent()) {
        if (u->ut_type == BOOT_TIME) {
            boot = u->ut_tv.tv_sec;
            break;
        }
    }
    endutent();
    return boot;
}

} // namespace

int main(int argc, char **argv)
{
    int answer = 0;
    if (argc > 1) {
        struct stat sb;
        int64_t file_time = stat(argv[1], &sb) == 0 ? static_cast<int64_t>(sb.st_mtime) : 0;
        int64_t boot_time = BootTime();
        answer = file_time != 0 && boot_time != 0 && boot_time > file_time;
    }
    std::printf("%d\n", answer);
    return answer;
}
