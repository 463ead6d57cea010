// The pattern matcher of nsfind: basic regular expressions compiled into a buffer
// (compile) and matched anywhere in a text (step) or at its start (advance).
//
//   c        the character          .      any character
//   [set]    one of the set ("^" first: none of it; "]" first is itself; a-z ranges)
//   x*       x repeated, zero or more times; x\{m\}, x\{m,\}, x\{m,n\}: m to n times
//            (x: a character, ".", a set or a back-reference)
//   \( \)    a group (at most 9); \1 .. \9: the text the group matched
//   ^        at the start: anchors the match at the text's start
//   $        at the end: anchors the match at the text's end
//   \c       the character c itself
//
// Errors (compile returns nullptr and sets *error): 11 range endpoint too large, 16 bad
// number, 25 back-reference out of range, 36 illegal or missing delimiter, 41 empty
// pattern (nothing remembered), 42 group imbalance, 43 too many groups, 44 more than two
// numbers in braces, 45 "}" expected after "\", 46 first number above the second,
// 49 bracket imbalance, 50 expression too long for the buffer.
#ifndef NSFIND_REGEXP_H
#define NSFIND_REGEXP_H

namespace cdsre {

/* Compiles instring up to the character eof (or its end) into expbuf, which ends at
 * endbuf. Returns the end of the compiled form, or nullptr with *error set. */
char *compile(const char *instring, char *expbuf, const char *endbuf, int eof, int *error);

/* 1 when the compiled expression matches somewhere in string (only at its start when
 * the expression begins with "^"), else 0. */
int step(const char *string, const char *expbuf);

/* 1 when the compiled expression matches at the start of string. */
int advance(const char *string, const char *expbuf);

} // namespace cdsre

#endif
