/* The system commands the process probes need, and the runner of a listing command. */
#ifndef CELLCONF_SYSTEM_COMMANDS_H
#define CELLCONF_SYSTEM_COMMANDS_H

#include <stdio.h>

class cfgPopen;

/* Per-process state of the check: looked up once, and a failure is final. */
extern int PidsAndCountFirstTime;      /* 1 until the first check */
extern int PidsAndCountProcessFailure; /* 1 once a command was found missing */

/* 0 when "ps", "grep" and "cut" are present, else 103 (reported once). */
unsigned CheckForSystemFunctions(void);
/* 1 when the shell finds `name` as a program, 0 otherwise (reported with its
 * messages when the lookup ran but did not find it). */
unsigned CheckForSystemFunction(const char *name);

/* Runs a listing command through `runner` (owned by the caller); *stream receives
 * its output or null. 0, 1 for a null or empty command, 92 when it cannot run. */
unsigned RunPsCommand(const char *command, FILE **stream, cfgPopen *runner);

#endif
