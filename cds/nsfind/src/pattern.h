// nsfind's pattern: compiled once per run, matched against full names.
#pragma once

#include <cstddef>

inline constexpr size_t compiledPatternSize = 4096;
extern int pattern_present;
extern int regexp_errorcode;

/* Compiles the pattern; 0, or the compiler's error number. */
int InitMatch(const char *pattern);
/* 1 when no pattern was given or the name matches it. */
int MatchThisEntry(const char *name);
/* The text of a compiler error number; buffer of at least 64 bytes. */
void PatternErrorString(int code, char *buffer, size_t size);
