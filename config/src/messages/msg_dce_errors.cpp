// Reports of failed DCE calls and the completion message.
#include <cellconf/messages.h>
#include <cellconf/startup.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {

// The status is turned into text first, so both arguments travel as strings, just as
// BufferDceApiError passes them for message 309.
void LogDceApiError(const char *call, long status)
{
    char code[32];
    std::snprintf(code, sizeof code, "%ld", status);
    PrintLogMsg(309, MSG_LOG, call, code, EndMsg);
}

void LogCdsApiError(const char *call, int rc, cdsFlagStat_t *flags)
{
    PutMsg(102, call, rc, EndMsg);
    if (flags)
        PutMsg(153, flags->fsLocStat, EndMsg);
}

// Appends to what *buffer holds and replaces the pointer. The old text must come from new[] or be
// null, because cfg_free_msg uses delete[]; the new one is released the same way.
void BufferDceApiError(char **buffer, const char *call, long status)
{
    if (!buffer || !call)
        return;
    char code[32];
    std::snprintf(code, sizeof code, "%ld", status);
    char *text = cfg_sprintf(309, call, code, EndMsg);
    if (!text)
        return;
    // Both texts are copied here before either is freed.
    std::string both = std::string(*buffer ? *buffer : "") + text;
    cfg_free_msg(text);
    char *joined = new char[both.size() + 1];
    std::memcpy(joined, both.c_str(), both.size() + 1);
    cfg_free_msg(*buffer);
    *buffer = joined;
}

void LogDceApiErrorBuffer(const char *text)
{
    if (text)
        PrintAndLog(text, MSG_LOG);
}

// Cuts the name at ".EXE", in capitals only: "SETUP.EXE" becomes "SETUP". The graceful exit it
// then sets keeps the destructor of sp from printing a pending message.
void DisplayCompletionMsg(int failed)
{
    std::string name = sp.program_name ? sp.program_name : "";
    size_t exe = name.find(".EXE");
    if (exe != std::string::npos)
        name.resize(exe);
    PutMsg(failed ? 306 : 305, name.c_str(), EndMsg);
    SetGracefulExit();
}

} // extern "C"
