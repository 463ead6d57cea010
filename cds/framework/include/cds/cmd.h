/* The command framework of the namespace tools.
 *
 * A program describes its commands as syntax records (a name, a procedure and up to
 * 32 parameter slots; slot 31 is always the flag "-help"), then hands its argument
 * vector to cmd_Dispatch, which picks the command, assigns the words to parameters by
 * switch or by position, checks the values and runs the procedures. Messages are the
 * cmc family (<cds/cmc_texts.h>). Single-threaded: all state is global. */
#ifndef CDS_CMD_H
#define CDS_CMD_H

#include <cstdint>
#include <cstdio>
#include <string>

struct cmd_Syntax;
struct cmd_Parm;

using cmd_Proc = int32_t (*)(cmd_Syntax *syntax, void *rock);
using cmd_ValidateProc = int (*)(const char *value, cmd_Parm *slot);

inline constexpr int CMD_MAXPARMS = 32;
inline constexpr int CMD_HELPPARM = 31;

/* parameter types */
inline constexpr int CMD_FREE = 0, CMD_FLAG = 1, CMD_SINGLE = 2, CMD_LIST = 3;

/* parameter flags */
inline constexpr int CMD_OPTIONAL = 0x01, CMD_EXPANDS = 0x02;

/* help entry flags; any of 0x08 to 0x40 asks for the numeric check */
inline constexpr int CMD_HELP_LITERAL = 0x04;
inline constexpr int CMD_HELP_NUMERIC = 0x08;
inline constexpr int CMD_HELP_SIGN = 0x10;
inline constexpr int CMD_HELP_POINT = 0x20;
inline constexpr int CMD_HELP_COMMA = 0x40;
inline constexpr int CMD_HELP_NUMERIC_ANY = 0x78;

/* syntax record flags */
inline constexpr int CMD_ALIAS = 0x01;

/* framework status codes */
enum : int32_t {
    cmd_s_slot_range = 0x20e63001,      /* slot index 32 or more */
    cmd_s_internal = 0x20e63002,        /* internal error; input unreadable in interactive mode */
    cmd_s_too_many_values = 0x20e63003, /* second value for a single-value parameter */
    cmd_s_too_many_args = 0x20e63004,   /* positional words beyond the slots; tokenizer overflow */
    cmd_s_conflict = 0x20e63005,        /* two alternates given together */
    cmd_s_no_command = 0x20e63006,
    cmd_s_unknown_command = 0x20e63007, /* unknown or ambiguous */
    cmd_s_unknown_switch = 0x20e63008,  /* unknown or ambiguous; unknown name in a set-up call */
    cmd_s_missing_required = 0x20e6300a,
    cmd_s_bad_value = 0x20e6300b,
    cmd_s_apropos_nothing = 0x20e6300c,
    cmd_s_interactive_refused = 0x20e6300d,
    cmd_s_quit = 0x20e6300e,          /* the user quit interactive mode */
    cmd_s_word_too_long = 0x20e6300f, /* tokenizer word of 256 characters or more */
};

struct cmd_Item {
    cmd_Item *next = nullptr;
    std::string text;
};

struct cmd_ParmHelp {
    std::string text;
    int flags = 0;
    cmd_ParmHelp *next = nullptr;
};

struct cmd_Parm {
    std::string name; /* switch name with its leading "-" */
    int type = CMD_FREE;
    cmd_Item *items = nullptr; /* values of this dispatch; &cmd_dummy for a given flag */
    int flags = 0;
    uint32_t alternates = 0; /* slots exclusive with this one, own bit included */
    int helpCount = 0;
    cmd_ParmHelp *helpHead = nullptr;
    cmd_ParmHelp *helpTail = nullptr;
    cmd_ValidateProc validate = nullptr;
    int switchSeen = 0;
    const char *interactiveHelp = nullptr; /* shown for "?" in interactive mode */
};

struct cmd_Syntax {
    cmd_Syntax *next = nullptr;
    cmd_Syntax *nextAlias = nullptr;
    cmd_Syntax *aliasOf = nullptr;
    std::string name;
    std::string a0name;
    std::string help;
    cmd_Proc proc = nullptr;
    void *rock = nullptr;
    int seek = 0;
    int flags = 0;
    int interactiveAllowed = 0;
    cmd_Parm parms[CMD_MAXPARMS];
};

/* globals */
extern cmd_Syntax *allSyntax;       /* sorted by name */
extern int noOpcodes;               /* one unnamed command, no command word */
extern cmd_Item cmd_dummy;          /* the value of a flag that was given */
extern const char initcmd_opcode[]; /* "initcmd" */
extern char programName[1024];      /* argv[0] of the program; see cmd_SetProgramName */

/* Copies argv[0] into programName (at most 1023 characters kept). */
void cmd_SetProgramName(const char *argv0);

/* Set-up. Each returns 0 or a status unless said otherwise. */
cmd_Syntax *cmd_CreateSyntax(const char *name, cmd_Proc proc, void *rock, const char *help);
int32_t cmd_CreateAlias(cmd_Syntax *syntax, const char *name);
int32_t cmd_Seek(cmd_Syntax *syntax, int slot);
int32_t cmd_AddParm(cmd_Syntax *syntax, const char *name, int type, int flags, const char *help);
int32_t cmd_AddParamHelp(cmd_Syntax *syntax, const char *parmName, const char *text, int helpFlags);
int32_t cmd_MakeAlternate(cmd_Syntax *syntax, const char *nameA, const char *nameB);
int32_t cmd_AddValidationRoutine(cmd_Syntax *syntax, const char *parmName, cmd_ValidateProc routine);
int32_t cmd_SetBeforeProc(cmd_Proc proc, void *rock);
int32_t cmd_SetAfterProc(cmd_Proc proc, void *rock);

/* Runs one command line; returns 0 or a status (the command procedure's result when it ran). */
int32_t cmd_Dispatch(int argc, char **argv);

/* A new vector: argv[0], "initcmd", then argv[1..]; words are shared with argv, the
 * vector and the inserted word are malloc'd. nullptr (with a message) when memory runs out. */
char **cmd_InsertInitcmd(int argc, char **argv, int *newArgc);

/* Lookups. */
cmd_Syntax *cmd_FindSyntax(const char *name, int *ambiguousOut);
int cmd_FindParam(const cmd_Syntax *syntax, const char *name);
int cmd_FindAllParams(const cmd_Syntax *syntax, const char *prefix, uint32_t *maskOut);
int cmd_CheckAlternateUsage(const cmd_Syntax *syntax, int slot);
int cmd_CheckConflictingUsage(const cmd_Syntax *syntax, int slot);

/* Value checks: 0 for good. */
int cmd_param_CheckItemsValid(cmd_Parm *slot);
int cmd_param_CheckDataValid(cmd_Parm *slot, const char *value);
int cmd_param_CheckStringNumeric(const char *value, int helpFlags);
int cmd_param_CheckStringLiteral(const char *value, const char *keyword);
int cmd_param_ValidateDecimalOrHexString(const char *text);

/* The usage line of a command on standard output. */
void PrintSyntax(cmd_Syntax *syntax);

/* The program name followed by suffix, or "" when the name is empty; lives until the next call. */
const char *NName(const char *programName, const char *suffix);
/* 1 when part occurs in text, else 0. */
int SubString(const char *text, const char *part);

/* Interactive mode and tokenizer. */
int32_t cmd_ProcessInteraction(cmd_Syntax *syntax, int startSlot);
/* Splits line into words: argv[0] is an empty text, then the words, then nullptr.
 * argv has room for maxWords entries, end mark included. */
int32_t cmd_ParseLine(const char *line, char **argv, int *argcOut, int maxWords);
void cmd_FreeArgv(char **argv);
void cmd_PrintCurrentArgValues(const cmd_Parm *slot, FILE *stream);

#endif
