// Sorted table of status codes and their texts, generated from status/*.tsv.
#pragma once

struct dce_status_entry {
    unsigned code;
    const char *text;
};

extern const dce_status_entry dce_status_entries[];
extern const unsigned dce_status_entry_count;
