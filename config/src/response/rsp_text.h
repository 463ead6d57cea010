// Owned texts of the response-file classes: array new, freed with delete[].
#pragma once

#include <string>

class CStringElement;

char *rspDup(const char *text);
void rspReplace(char *&field, const char *text);
void rspFree(char *&field);
// Wipes the text before freeing it (passwords).
void rspFreeSecret(char *&field);
// The text without regard to case, for comparisons by equality.
std::string rspLower(const char *text);
// A keyword's form without regard to case, kept for the process: the keyword itself
// when it has no capitals (the usual case, no copy), else one shared copy per text.
// Null gives "".
const char *rspKeyLower(const char *keyword);
// name=open, kept once for the process.
const char *rspKeyLine(const char *name, const char *open);
// A copy of the text kept for the process, one per distinct text; null gives null.
const char *rspKeep(const char *text);

// A copy of a text that is safe to show: bytes outside printable ASCII become "?".
std::string rspPrintable(const std::string &text);
// True when the text is well formed in the locale's encoding.
bool rspIsLocaleText(const std::string &text);
// True when `keyword=<text>` reads back as exactly this value: no line end, no blank,
// tab or "=" first, no blank, tab or carriage return last (the reader strips them), not
// "(" (which opens a section), and text in the locale's encoding.
bool rspCarriesValue(const char *text);
// True when a string element holds a text that is not empty.
bool rspHasText(const CStringElement *e);
