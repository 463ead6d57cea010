// Tokenizer for lines typed in interactive mode.
#include "cmd_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Splits a line into separately allocated words, with an empty first entry where a program name
// would stand. Blanks separate words except inside quotes, and the quote characters themselves are
// dropped. On failure the words made so far are freed and the status is returned.
constexpr size_t maxWordLength = 255;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

} // namespace

void cmd_FreeArgv(char **argv)
{
    if (!argv)
        return;
    // Stops at the first null, so cmd_ParseLine rewrites the end mark after each word.
    for (char **a = argv; *a; a++) {
        free(*a);
        *a = nullptr;
    }
}

int32_t cmd_ParseLine(const char *line, char **argv, int *argcOut, int maxWords)
{
    *argcOut = 0;
    if (maxWords < 2)
        return cmd_s_too_many_args;
    int argc = 0;
    argv[argc++] = strdup("");
    argv[argc] = nullptr;

    auto fail = [&](int32_t status) {
        cmd_FreeArgv(argv);
        return status;
    };

    std::string word;
    bool inWord = false, quoted = false;
    for (const char *c = line;; c++) {
        if (*c == '\0' || (!quoted && isSeparator(*c))) {
            if (inWord) {
                // the end mark needs a slot of its own
                if (argc + 1 >= maxWords)
                    return fail(cmd_s_too_many_args);
                argv[argc++] = strdup(word.c_str());
                argv[argc] = nullptr;
                word.clear();
                inWord = false;
            }
            if (*c == '\0')
                break;
            continue;
        }
        // Set before the quote test, so a pair of quotes with nothing inside still yields an empty
        // word.
        inWord = true;
        if (*c == '"' || *c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (word.size() >= maxWordLength)
            return fail(cmd_s_word_too_long);
        word += *c;
    }
    *argcOut = argc;
    return 0;
}
