// nsfind's pattern over the matcher of regexp.h.
#include "pattern.h"

#include "regexp.h"

#include <cstdio>

// Keeps one compiled pattern in static storage and tests names against it. InitMatch has to
// succeed before MatchThisEntry is used with a pattern, since a failed compile leaves
// pattern_present set and the buffer incomplete. Without a call of InitMatch each name matches.
int pattern_present = 0;
int regexp_errorcode = 0;

namespace {
// The 4096 bytes hold at most 1023 plain characters: 3 for the header, 4 for each character and 1
// for the end.
char compiledPatternBuffer[compiledPatternSize];
}

int InitMatch(const char *pattern)
{
    regexp_errorcode = 0;
    pattern_present = 1;
    int error = 0;
    if (!cdsre::compile(pattern, compiledPatternBuffer, compiledPatternBuffer + compiledPatternSize, '\0', &error))
        regexp_errorcode = error ? error : 50;
    return regexp_errorcode;
}

// step looks for the pattern at any place in the name; a leading ^ ties it to the start.
int MatchThisEntry(const char *name) { return !pattern_present || cdsre::step(name, compiledPatternBuffer); }

void PatternErrorString(int code, char *buffer, size_t size)
{
    const char *text = nullptr;
    switch (code) {
    case 11:
        text = "Range endpoint too large";
        break;
    case 16:
        text = "Bad number";
        break;
    case 25:
        text = "`` digit'' out of range";
        break;
    case 36:
        text = "Illegal or missing delimiter";
        break;
    case 41:
        text = "No remembered search string";
        break;
    case 42:
        text = "( ) imbalance";
        break;
    case 43:
        text = "Too many (";
        break;
    case 44:
        text = "More than 2 numbers  given  in { }";
        break;
    case 45:
        text = "} expected after \\";
        break;
    case 46:
        text = "First number exceeds second in { }";
        break;
    case 49:
        text = "[] imbalance";
        break;
    case 50:
        text = "Regular expression too long";
        break;
    default:
        break;
    }
    if (text)
        std::snprintf(buffer, size, "%s", text);
    else
        std::snprintf(buffer, size, "Unrecognized regexp code: %d", code);
}
