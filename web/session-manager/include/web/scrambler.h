/* The in-memory password scrambler: a random byte substitution, chosen anew in every
 * process, that keeps passwords out of memory in clear text. The encode table is a
 * permutation of 1..255 that keeps 0 at 0, the decode table its inverse, so a scrambled
 * string keeps its length and its NUL. */
#ifndef WEB_SCRAMBLER_H
#define WEB_SCRAMBLER_H

#include <cstddef>

/* Longest string codeit takes (its work area is one byte more). */
inline constexpr std::size_t CODEIT_MAX = 511;

/* The process's tables, set by buildtables at start-up. */
extern unsigned char *password_encode_table;
extern unsigned char *password_decode_table;

/* Allocates and fills a new pair of tables from the system's random source and stores
 * their addresses. Returns 0, or -1 when no table or no random bytes could be had. */
int buildtables(unsigned char **encode, unsigned char **decode);

/* Replaces every byte of `string` in place by table[byte]: the encode table scrambles,
 * the decode table unscrambles. Returns 0, or -1 (string untouched) for a string longer
 * than CODEIT_MAX bytes. */
[[nodiscard]] int codeit(char *string, const unsigned char *table);

#endif
