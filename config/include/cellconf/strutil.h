// String utilities of libcellconf. Character work (case, line ends, white
// space) is done on a wide-character copy in the locale's encoding; heap
// results are allocated with new[] and released with delete[].
#pragma once

#include <cwchar>

// Line ends and separators
char *AppendSlash(char *s); // "/" appended unless already last; s needs room
void AppendCRLF(char *s);   // "\n" appended unless already last; s needs room
void wcsAppendCRLF(wchar_t *s);
int RemoveCRLF(char *s); // 1 when one trailing "\n" was removed
int wcsRemoveCRLF(wchar_t *s);

// Copies and conversions
void copyString(char *dst, const char *src);
void setString(char *dst, const char *src);
char *Strdup(const char *s);
wchar_t *GetWcsString(const char *s);                        // room for 4 more characters
wchar_t *GetWcsString2(const char *s, unsigned short *size); // *size = that room
// Multibyte copy of s with extra spare bytes; *size (when given) gets the buffer size.
char *GetMbString(const wchar_t *s, int extra, unsigned short *size);
char *GetMbString(const wchar_t *s, int extra);
char *GetMbString(const wchar_t *s);
char *FindLastWstringInMbString(char *s, const wchar_t *w);
char *ultoa(unsigned long value, char *buf, int base); // base 8, 10 or 16

// Case and comparison, as the locale's wide-character classes say
wchar_t *wcstolwr(wchar_t *s);
wchar_t *wcstoupr(wchar_t *s);
char *mbs_wcstolwr(char *s);
char *mbs_wcstoupr(char *s);
char *strlwr(char *s);
char *strupr(char *s);
int wcsicmp(const wchar_t *a, const wchar_t *b);
int mbs_wcsicmp(const char *a, const char *b);
int stricmp(const char *a, const char *b);
int IsDBCSString(const char *s);

// Tests
int IsNumber(const char *s);
int wIsNumber(const wchar_t *s);
int IsHexNumber(const char *s);
int isCommentOrBlank(const char *line);
int isCommentOrBlank2(char *line, wchar_t c);

// White space: blank, line end, tab, carriage return
char *stripEndBlanks(char *s);
char *stripFrontWhite(char *s);
wchar_t *wStripFrontWhite(wchar_t *s);
int wStripFrontWhiteIndex(wchar_t *s);
char *stripWhitespace(char *s);
wchar_t *wStripWhitespace(wchar_t *s);
char *stripFile(char *s, const char *separator);
