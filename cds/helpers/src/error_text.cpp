// Reports of failures: the text of a DCE status (or of a system error number), the
// program's error lines, and the warning when a change cannot be propagated.
#include <cds/cdsaux.h>

#include <dce/dce_error.h>

#include <cstring>
#include <string>

// Turns statuses into text and writes the error lines that use it. The DCE runtime is asked first;
// a status it has no text for is read as a system error number if below 0x7fffffff, and otherwise
// keeps the runtime's text and a nonzero result in statusOut. The caller's buffer must hold 1024
// characters.
void dce_error_inq_text_with_errno(uint32_t status, char *buffer, int *statusOut)
{
    dce_error_string_t text;
    int st = 0;
    dce_error_inq_text(status, text, &st);
    if (st == 0) {
        std::snprintf(buffer, 1024, "%s", reinterpret_cast<char *>(text));
    } else if (status < 0x7fffffff) {
        std::snprintf(buffer, 1024, "System: %s", std::strerror(static_cast<int>(status)));
        st = 0;
    } else {
        std::snprintf(buffer, 1024, "%s", reinterpret_cast<char *>(text));
    }
    if (statusOut)
        *statusOut = st;
}

// The text lies in one static buffer that the next call overwrites, so use or copy it before
// asking for another.
const char *cdsaux_StatusText(uint32_t status)
{
    static char buffer[1024];
    dce_error_inq_text_with_errno(status, buffer, nullptr);
    return buffer;
}

void PrintDCEError(int print, const char *entry, const char *what, uint32_t status)
{
    if (print)
        std::fprintf(stderr, "%s: Error on entry %s: %s: %s.\n", programName, entry, what, cdsaux_StatusText(status));
}

void TellUserError(FILE *stream, const char *prefix, const cdsFlagStat_t *flags)
{
    std::fprintf(stream, "%s: Error: ", prefix);
    // A zero status has no text worth printing, so only the CDS number follows.
    if (flags->fsLocStat != 0)
        std::fprintf(stream, "%s ", cdsaux_StatusText(static_cast<uint32_t>(flags->fsLocStat)));
    std::fprintf(stream, "(CDS: %d)\n", flags->fsCDSStat);
    std::fflush(stream);
}

// For "/.:/a/b" the directory "/.:/a" is skulked; a name without a slash has no parent and is
// passed over. Failure only warns, and the caller is not told.
void SkulkParent(const char *name, const char *program)
{
    std::string parent = name;
    auto slash = parent.rfind('/');
    if (slash == std::string::npos)
        return;
    parent.resize(slash);
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsSkulkDir(parent.c_str(), &flags) != CDS_SUCCESS)
        std::fprintf(stderr, "%s: Warning: unable to propagate changes to directory %s: %s\n", program, parent.c_str(),
                     cdsaux_StatusText(static_cast<uint32_t>(flags.fsLocStat)));
}
