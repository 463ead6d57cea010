/* Replies of a user at a prompt. */
#ifndef DCE_PROMPT_H
#define DCE_PROMPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the reply means yes in the locale's messages (LC_MESSAGES), 0 when it
 * means no, -1 otherwise (also for NULL). */
int dce_rpmatch(const char *response);

/* Shows the prompt (NULL: none) and reads one line of standard input without
 * echo into reply, at most size-1 bytes and a NUL; the rest of a longer line is
 * read and dropped, the line end is not kept. On a terminal, echo is off only
 * while reading and is restored on every way out, also when a signal ends the
 * read: the signal is then passed on as it would have come (a default action
 * ends the process, with the terminal restored). Without a terminal the line
 * is read as it comes and the prompt goes to standard error. flags is reserved
 * (0). Returns 0, EINVAL for a bad argument, ENODATA when the input ended before
 * anything was read, EINTR when a signal ended the read, or the errno of a
 * failed read. */
int _dce_TsOdHqnVWp(const char *prompt, int flags, char *reply, int size);

#ifdef __cplusplus
}
#endif

#endif
