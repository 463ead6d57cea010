// Groups 1 to 4, filled once at start: the product, its version, the agent itself, and
// the host and cell names.
#include <cellmib/agent_core.h>
#include <cellmib/collectors.h>
#include <common/process_runner.h>
#include <dce/utc.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

template <size_t N>
void put_field(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// The value after the line's first ":" and the blanks after it, up to the first byte
// below `lowest` or above 0x7f; false when the line has no ":".
template <size_t N>
bool field_value(const char *line, unsigned char lowest, char (&out)[N])
{
    const char *p = std::strchr(line, ':');
    if (p == nullptr)
        return false;
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    size_t n = 0;
    while (p[n] != '\0' && static_cast<unsigned char>(p[n]) >= lowest && static_cast<unsigned char>(p[n]) <= 0x7f)
        ++n;
    std::snprintf(out, N, "%.*s", static_cast<int>(n), p);
    return true;
}

// The product's package data: the first of its packages the package query knows gives
// the version (line 5) and the installation (line 9). The query runs with an argument
// vector, its output into the scratch file snmp.tmp of the work directory.
void lsvend_get(ComponentIdRec *rec)
{
    put_field(rec->version, "Not available");
    put_field(rec->serial_number, "Not available");
    put_field(rec->installation, "Not available");
    std::string scratch = agent_work_dir() + "/snmp.tmp";
    for (const char *package : {"QDCEsecs", "QDCEcdss", "QDCEsmgmt"}) {
        unlink(scratch.c_str());
        int fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        dcehost::RunOptions o;
        o.stdin_fd = dcehost::RunOptions::kDevNull;
        o.stdout_fd = fd;
        o.stderr_fd = dcehost::RunOptions::kDevNull;
        dcehost::RunResult r;
        bool answered = dcehost::run_program({"pkginfo", "-l", package}, o, &r) == 0 && dcehost::exit_code_of(r) == 0;
        FILE *f = answered ? fdopen(fd, "r") : nullptr;
        if (f == nullptr) {
            close(fd);
            continue;
        }
        rewind(f);
        char line[512];
        for (int n = 1; n <= 9 && std::fgets(line, sizeof line, f) != nullptr; ++n) {
            if (n == 5 && !field_value(line, 0x21, rec->version))
                break;
            if (n == 9 && !field_value(line, 0x20, rec->installation))
                break;
        }
        std::fclose(f);
        break;
    }
    unlink(scratch.c_str());
}

} // namespace

void fill_group1_info(void)
{
    ComponentIdRec *r = Group1;
    put_field(r->installation, "Not available");
    put_field(r->version, "Not available");
    put_field(r->serial_number, "Not available");
    put_field(r->manufacturer, "Vantor Corporation");
    put_field(r->product, "Vantor DCE for SOLARIS");
    lsvend_get(r);
    r->verify = 2;
    put_field(r->verify_string, "Verify is not supported");
}

void fill_group2_info(void)
{
    SoftwareCompRec *r = Group2;
    for (char *f : {r->major_version, r->minor_version, r->revision, r->build})
        std::snprintf(f, sizeof r->build, "%s", "Not applicable");
    put_field(r->language_edition, "English");
    put_field(r->identification_code, Group1->serial_number);
    // major.minor.build: a third "." stays in the build part (1.2.3.4: build 3.4)
    char work[sizeof Group1->version];
    put_field(work, Group1->version);
    char *first = std::strchr(work, '.');
    if (first != nullptr) {
        *first = '\0';
        char *minor = first + 1;
        char *second = std::strchr(minor, '.');
        if (second != nullptr)
            *second = '\0';
        put_field(r->major_version, work);
        put_field(r->minor_version, minor);
        put_field(r->revision, "0");
        if (second != nullptr)
            put_field(r->build, second + 1);
    }
    r->target_os = 4;
    put_field(r->target_os_string, "SOLARIS");
}

void fill_group3_info(void)
{
    SubagentRec *r = Group3;
    r->start_time = time(nullptr);
    put_field(r->subagt_name, "Vantor DCE SNMP Subagent");
    char when[50];
    if (utc_asclocaltime(when, sizeof when, nullptr) != 0)
        when[0] = '\0';
    put_field(r->subagt_up_time, when);
    r->heartbeat_interval = iPoll.load();
    r->binlog_interval = iLogPoll.load();
}

void fill_group4_info(void)
{
    {
        MibSharedFieldsLock lock;
        std::memset(Group4, 0, sizeof *Group4);
    }
    get_host_cell();
}
