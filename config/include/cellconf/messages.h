// libcellconf's messages: every text shown or logged is a numbered row of one
// table. A message number is a 0-based row index; functions that fail return
// the number of the message describing the failure, 0 for success.
#pragma once

#include <dce/dce_msg.h>

#include <cstdarg>
#include <cwchar>

#define CELLCONF_MSG_COUNT 1757

// action bits of a row, or of a caller of PrintLogMsg
enum {
    MSG_SCREEN = 1,  // show on standard output
    MSG_LOG = 2,     // append to the main log (and the run log when enabled)
    MSG_NO_CRLF = 4, // on screen, no line end after the last line (prompts)
    MSG_NO_WRAP = 8, // on screen, no wrapping at 79 columns
    MSG_TRACE = 16,  // append to the trace log
    MSG_EXTRA = 32,  // append to the extra log
};
enum { MSG_TYPE_INFO = 1, MSG_TYPE_ERROR = 2 };
enum { MSG_SCREEN_WIDTH = 79, MSG_PASS_THROUGH = 79 };

struct MsgAct {
    unsigned32 code;
    unsigned16 bits;
    unsigned16 type;
};

#include <dce/cds.h>

extern "C" {

// the table: CELLCONF_MSG_COUNT rows, then a row with code 0
extern const MsgAct MsgActTable[CELLCONF_MSG_COUNT + 1];
// default texts, registered with the DCE message facility
extern const dce_msg_table_t dcf_msg_table[CELLCONF_MSG_COUNT];

// Ends every argument list of the message functions (also an empty one).
extern const char *const EndMsg;

// Formatting: heap texts released with cfg_free_msg; null when the message
// has no text. At most nine arguments are used; missing ones print empty.
char *GetMessage(int index, va_list args);
char *FormatMsg(int index, const char *text);
// text's conversions filled from count pointer-sized slots (numbers cast to
// pointers, as the message functions take them); released with cfg_free_msg.
char *FillSlots(const char *text, const void *const *slots, int count);
int GetMsgIndex(unsigned32 code); // CELLCONF_MSG_COUNT when unknown
char *cfg_sprintf(int index, ...);
char *cfg_sprintf2(int index, va_list args);
char *dcf_sprintf(unsigned32 code, ...);
void cfg_free_msg(char *text);
void cfg_dce_free(void *p); // texts the DCE runtime allocated

// Output: 0 when routed, 1 when the message could not be formatted.
int PutMsg(int index, ...);
int PutMsg2(int index, va_list args);
int dcf_PutMsg(unsigned32 code, ...);
int PrintLogMsg(int index, int bits, ...);
int PrintLogMsg2(int index, int bits, va_list args);
int dcf_PrintLogMsg(unsigned32 code, int bits, ...);
int PrintAndLog(const char *text, int bits);
void PrintMsg(const char *text, int bits);
wchar_t *wcsSplitLine(wchar_t *text, char *line, int width, int size);

// Logs: 0 on success, 16 without a path, 12 when the file cannot be
// opened or the whole record was not written and closed.
int WriteMessageToLog(const char *path, const char *text);
void AppendFile(const char *file, const char *log);
void AppendFileToLog(const char *file);
const char *GetTraceLogName(void);
const char *GetExtraLogName(void);

// DCE error reports
void LogDceApiError(const char *call, long status);
// a failed directory clerk call: its result and the flag record's location status
void LogCdsApiError(const char *call, int rc, cdsFlagStat_t *flags);
void BufferDceApiError(char **buffer, const char *call, long status);
void LogDceApiErrorBuffer(const char *text);
void DisplayCompletionMsg(int failed);

} // extern "C"
