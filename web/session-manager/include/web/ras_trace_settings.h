/* The trace settings file: "NAME=value" lines (names in any case, other lines ignored,
 * a later line replacing an earlier one), read as RAS_trace_setup reads the file at
 * RAS_SETTINGS_FILE. */
#ifndef WEB_RAS_TRACE_SETTINGS_H
#define WEB_RAS_TRACE_SETTINGS_H

#include <string>

/* What a settings file gives, over the defaults: no base name (tracing off), every
 * component and type, level 10, a new file every 100000 records, 100 old files kept,
 * one file per process. A number that does not read as one keeps the default. */
struct RAS_trace_settings {
    std::string base;
    std::string components = "all";
    std::string types = "all";
    unsigned long level = 10;
    unsigned long limit = 100000;
    unsigned long keep = 100;
    bool single_file = false;
};

/* The settings of the file at path; a file that cannot be opened gives the defaults. */
RAS_trace_settings RAS_read_trace_settings_file(const char *path);

/* The settings of a file holding text. */
RAS_trace_settings RAS_read_trace_settings_text(const std::string &text);

#endif
