/* Splitting a configured argument text into words the way the shell would, but with
 * no expansion of any kind: quotes and backslashes are honoured and removed, and
 * everything else ($, `, *, ~, ;, |, &, <, >) stays literal text of a word. */
#ifndef CELLCONF_SHELL_WORDS_H
#define CELLCONF_SHELL_WORDS_H

#include <string>
#include <vector>

/* Appends the words of `text` to *words. An unquoted '#' starting a word ends the
 * text. False, with *words unchanged, when a quote is left open. */
bool SplitShellWords(const char *text, std::vector<std::string> *words);

#endif
