// Routing of message texts to the screen and the logs by action bits.
#include <cellconf/messages.h>
#include <cellconf/startup.h>
#include <cellconf/strutil.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// room for one screen line of multibyte text
constexpr int kLineBytes = MSG_SCREEN_WIDTH * MB_LEN_MAX + 2;

// Returns 1 when the index is out of range or no text could be made. A failed log write does not
// show in the result.
int route(int index, int bits, va_list args)
{
    if (index < 0 || index >= CELLCONF_MSG_COUNT)
        return 1;
    // The text is taken as it stands, so a '%' in it is not read as a conversion. A null or a bare
    // EndMsg prints nothing.
    if (index == MSG_PASS_THROUGH) {
        // the first argument is the finished text
        va_list ap;
        va_copy(ap, args);
        const char *text = va_arg(ap, const char *);
        va_end(ap);
        if (text && text != EndMsg)
            PrintAndLog(text, bits);
        return 0;
    }
    char *text = GetMessage(index, args);
    if (!text)
        return 1;
    PrintAndLog(text, bits);
    cfg_free_msg(text);
    return 0;
}

// text with a line end appended unless it ends with one
std::string with_crlf(const char *text)
{
    std::string s = text;
    if (s.empty() || s.back() != '\n')
        s += '\n';
    return s;
}

} // namespace

extern "C" {

// Takes the destinations from the message's table row, where PrintLogMsg2 takes them from its
// caller. The index must be checked before the table is read.
int PutMsg2(int index, va_list args)
{
    if (index < 0 || index >= CELLCONF_MSG_COUNT)
        return 1;
    return route(index, MsgActTable[index].bits, args);
}

int PutMsg(int index, ...)
{
    va_list ap;
    va_start(ap, index);
    int rc = PutMsg2(index, ap);
    va_end(ap);
    return rc;
}

int dcf_PutMsg(unsigned32 code, ...)
{
    va_list ap;
    va_start(ap, code);
    int rc = PutMsg2(GetMsgIndex(code), ap);
    va_end(ap);
    return rc;
}

// No bits means no destination, which counts as success even for an invalid index.
int PrintLogMsg2(int index, int bits, va_list args)
{
    if (bits == 0)
        return 0;
    return route(index, bits, args);
}

int PrintLogMsg(int index, int bits, ...)
{
    va_list ap;
    va_start(ap, bits);
    int rc = PrintLogMsg2(index, bits, ap);
    va_end(ap);
    return rc;
}

int dcf_PrintLogMsg(unsigned32 code, int bits, ...)
{
    va_list ap;
    va_start(ap, bits);
    int rc = PrintLogMsg2(GetMsgIndex(code), bits, ap);
    va_end(ap);
    return rc;
}

// Sends one text to each destination named in bits. Its own reports go through PutMsg, which comes
// back here, so the failure flags have to be set before those calls. The result is always 0.
int PrintAndLog(const char *text, int bits)
{
    if (!text)
        return 0;
    if (bits & MSG_SCREEN)
        PrintMsg(text, bits);
    if (!(bits & (MSG_LOG | MSG_TRACE | MSG_EXTRA)))
        return 0;
    // The banner must come before the first record; sp remembers that it was written, so later
    // calls add nothing.
    if (bits & MSG_TRACE)
        sp.LogTraceStartMessage();
    if (bits & MSG_EXTRA)
        sp.LogExtraStartMessage();
    std::string line = with_crlf(text);
    if (bits & MSG_TRACE)
        WriteMessageToLog(GetTraceLogName(), line.c_str()); // failures ignored
    if (bits & MSG_EXTRA)
        WriteMessageToLog(GetExtraLogName(), line.c_str());
    if (bits & MSG_LOG) {
        // Held across the check and the change of the failure flags, so two threads cannot both
        // announce the switch to the fallback log. The nested locking by WriteMessageToLog and
        // PutMsg works because the mutex counts its owner's locks.
        sp.LockMutex();
        bool main_ok = false;
        // Once log_failed is set the main log is not tried again, and the run log is skipped along
        // with it.
        if (!sp.log_failed && !sp.fallback_failed) {
            main_ok = WriteMessageToLog(sp.log_name, line.c_str()) == 0;
            if (sp.run_log_enabled)
                WriteMessageToLog(sp.run_log_name, line.c_str());
        }
        if (!main_ok && !sp.fallback_failed) {
            // Remembers the earlier state, so that message 319 appears only when the switch
            // happens and not for each later record.
            bool failed_before = sp.log_failed;
            // Set before PutMsg(319), whose own log record then goes straight to the fallback log
            // instead of failing on the main one again.
            sp.log_failed = 1;
            if (WriteMessageToLog(sp.fallback_log_name, line.c_str()) == 0) {
                if (!failed_before)
                    PutMsg(319, sp.program_name, sp.log_name, sp.fallback_log_name, EndMsg);
            } else {
                // Set before PutMsg(320), so the nested call tries neither log and the recursion
                // ends.
                sp.fallback_failed = 1;
                PutMsg(320, sp.program_name, sp.log_name, sp.fallback_log_name, EndMsg);
            }
        }
        // With no log left the text goes to the screen, unless it was printed there at the start.
        bool to_screen = sp.fallback_failed && !(bits & MSG_SCREEN);
        sp.UnlockMutex();
        if (to_screen)
            PrintMsg(text, bits);
    }
    return 0;
}

// Puts the next screen line into line as multibyte text and returns where the rest begins, or null
// at the end. The result points into text, so text must outlive the loop. Width counts wide
// characters, size counts bytes.
wchar_t *wcsSplitLine(wchar_t *text, char *line, int width, int size)
{
    if (size <= 0 || !line)
        return nullptr;
    line[0] = '\0';
    if (!text || !*text)
        return nullptr;
    auto put = [&](const wchar_t *from, size_t count) {
        std::wstring part(from, count);
        char *mb = GetMbString(part.c_str());
        std::snprintf(line, static_cast<size_t>(size), "%s", mb);
        delete[] mb;
    };
    // An empty line is given as one space without a line end; PrintMsg then adds the line end.
    if (text[0] == L'\n') {
        std::snprintf(line, static_cast<size_t>(size), " ");
        return text[1] ? text + 1 : nullptr;
    }
    const wchar_t *nl = std::wcschr(text, L'\n');
    size_t upto = nl ? static_cast<size_t>(nl - text) : std::wcslen(text);
    if (upto <= static_cast<size_t>(width)) {
        // the line keeps its line end
        put(text, nl ? upto + 1 : upto);
        return (nl && nl[1]) ? const_cast<wchar_t *>(nl + 1) : nullptr;
    }
    size_t cut = static_cast<size_t>(width);
    // Looks backwards for the last space that fits and breaks after it. With width 10, "hello
    // world foo" has its space at index 5, so cut is 6: "hello " is printed and "world foo"
    // remains. A word longer than the width is split at the width.
    for (size_t i = static_cast<size_t>(width); i > 0; --i)
        if (text[i - 1] == L' ') {
            cut = i;
            break;
        }
    put(text, cut);
    return text[cut] ? text + cut : nullptr;
}

void PrintMsg(const char *text, int bits)
{
    if (!text || !*text)
        return;
    wchar_t *wide = GetWcsString(text);
    // Unwrapped text goes out in one piece, whatever its length.
    if (bits & MSG_NO_WRAP) {
        if (!(bits & MSG_NO_CRLF))
            wcsAppendCRLF(wide); // the wide copy has room for it
        char *mb = GetMbString(wide);
        sp.LockMutex();
        std::fputs(mb, stdout);
        sp.UnlockMutex();
        delete[] mb;
        delete[] wide;
        return;
    }
    std::vector<char> line(kLineBytes);
    sp.LockMutex();
    for (wchar_t *rest = wide; rest;) {
        rest = wcsSplitLine(rest, line.data(), MSG_SCREEN_WIDTH, kLineBytes);
        std::fputs(line.data(), stdout);
        size_t n = std::strlen(line.data());
        bool last = rest == nullptr;
        // A piece that kept its own line end gets no second one. MSG_NO_CRLF affects the last
        // piece alone; the breaks made by wrapping still need theirs.
        if ((n == 0 || line[n - 1] != '\n') && !(last && (bits & MSG_NO_CRLF)))
            std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    sp.UnlockMutex();
    delete[] wide;
}

} // extern "C"
