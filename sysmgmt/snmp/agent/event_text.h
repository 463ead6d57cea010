// Taking a serviceability event apart for its trap: the message text expanded from its
// format and arguments, the severity, and the cell and host of its origin.
#pragma once

#include <dce/ems.h>

#include <cstddef>

// Positions of the items of a serviceability event.
enum : unsigned {
    kItemTime = 1,
    kItemArgTypes = 2,
    kItemMessageId = 5,
    kItemFormat = 6,
    kItemFile = 7,
    kItemProgram = 8,
    kItemLine = 9,
    kItemThread = 10,
    kItemComponent = 11,
    kItemSubcomponent = 12,
    kItemSeverity = 14,
    kItemFirstArg = 16,
};

// The item at pos, or null when the event has none there.
const ems_attr_value_t *event_item(const ems_event_t *event, unsigned pos);
// The text of a text item, else "".
const char *event_text_item(const ems_event_t *event, unsigned pos);
// The value of an integer item (any width), else 0.
long long event_int_item(const ems_event_t *event, unsigned pos);

// The first place in text where pattern matches without regard to case; text itself
// for an empty pattern; null when there is none or either is null.
const char *stristr(const char *text, const char *pattern);

// The message text of the event into out (size bytes, always terminated): its format
// with each conversion applied to its argument item when the event carries arguments,
// else the format as it stands.
void build_event_text(const ems_event_t *event, char *out, std::size_t size);

// The severity's name and letter and the index of its trap counter (0 fatal ... 4
// notice verbose, 5 any other value).
struct EventSeverity {
    const char *text;
    char letter;
    int counter;
};
EventSeverity event_severity(const ems_event_t *event);

// The cell and host of an origin network name "/.../<cell>/hosts/<host>".
void split_origin(const char *origin, char *cell, std::size_t cell_size, char *host, std::size_t host_size);
