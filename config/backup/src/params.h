// cellsave's command line front end: the parameter table, the parser with prefix
// abbreviation, help and usage, the checks, dispatch and apropos. All its output goes to
// standard output.
#pragma once

#include <cstdint>
#include <vector>

struct PARAM_STRUCT;
using param_handler_t = int (*)(PARAM_STRUCT *table);

struct PARAM_STRUCT {
    const char *display; // shown in messages; switches with their "-"
    const char *match;   // matched against typed words; switches without the "-"
    unsigned short kind; // 0 operation, 1 switch, 2 either
    unsigned short minimum;
    std::vector<const char *> values;
    unsigned short multi;
    int repeated;
    unsigned short takesValue;
    int position; // index of the word that gave the row; -1 not given
    uint32_t help;
    uint32_t usage;
    const char *const *allowedValues;
    const unsigned short *allowedSwitches; // row indexes ended by 0
    const unsigned short *required;
    const unsigned short *requiredOneOf;
    param_handler_t handler;
};

enum : unsigned short {
    row_help = 0,
    row_destdir,
    row_destfile,
    row_sourcefile,
    row_component,
    row_topic,
    row_host,
    row_stdout,
    row_stdin,
    row_apropos,
    row_dumpcds,
    row_dumpdfs,
    row_dumpmisc,
    row_dumpsecurity,
    row_help_op,
    row_restorecds,
    row_restoredfs,
    row_restoremisc,
    row_restoresecurity,
    param_rows,
};
inline constexpr unsigned short first_operation = row_apropos;

extern PARAM_STRUCT ParamArray[param_rows];

unsigned long GatherParams(unsigned short argc, char **argv, PARAM_STRUCT *table, unsigned short count);
int CheckForUsageQuery(unsigned short argc, char **argv, PARAM_STRUCT *table);
unsigned long ValidateParams(unsigned short argc, char **argv, PARAM_STRUCT *table, unsigned short count);
long cmd_Dispatch(PARAM_STRUCT *table);
int cmd_IsParamPresent(PARAM_STRUCT *table, unsigned short row);
const char *cmd_FirstData(PARAM_STRUCT *table, unsigned short row);
unsigned short GetCmdIndex(PARAM_STRUCT *table, unsigned short count);
void RunApropos(PARAM_STRUCT *table);
