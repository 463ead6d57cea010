/* The trace facility of the web programs.
 *
 * One line per record in a per-process file (or one file shared by all processes),
 * switched on and tuned by the RAS_* environment variables or, when RAS_TRACE is not in
 * the environment, by the settings file. Files rotate to the next number every
 * RAS_LIMIT records, keeping RAS_KEEP older ones. Callers pass "XXXXXXXX" in place of
 * any password. Safe to call from any thread. */
#ifndef WEB_RAS_TRACE_H
#define WEB_RAS_TRACE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

/* Kinds of data items. */
enum : std::uint16_t {
    RAS_POINTER = 1,  /* value in hexadecimal */
    RAS_SIGNED = 2,   /* value as a signed decimal */
    RAS_UNSIGNED = 3, /* value as an unsigned decimal */
    RAS_CHARS4 = 4,   /* the value's four bytes as characters, most significant first */
    RAS_BYTES = 5,    /* `length` bytes at the address `value`, in hexadecimal */
    RAS_STRING = 6,   /* NUL-terminated text at the address `value` */
};

struct RAS_data_item {
    std::uintptr_t value; /* a number, or an address for RAS_BYTES and RAS_STRING */
    std::uint16_t length;
    std::uint16_t kind;
};

struct RAS_data {
    unsigned count;
    const RAS_data_item *items;
};

/* The open trace file; null while tracing is off. Test it before building a record. */
extern std::atomic<FILE *> RAS_trace_file;

/* Fixed path of the settings file; it does not follow DCELOCAL. */
inline constexpr const char *RAS_SETTINGS_FILE = "/opt/dcelocal/etc/web/RAStrace.dat";

/* Reads the settings and opens the trace file; does nothing once a file is set up. */
void RAS_trace_setup();

/* Writes one record. A null type is written as "trace", a null component or file as
 * "none"; level 0 passes every filter. */
void RAS_trace(const char *type, const RAS_data *data, unsigned long object, unsigned level, const char *component,
               const char *function, const char *file, unsigned line);

/* Where a source's records come from: the component the filters see, the file name the
 * records give, and their level. */
struct RAS_origin {
    const char *component;
    const char *file;
    unsigned level;
};

/* One data item of RAS_trace_values: a text, or a number written signed (long) or
 * unsigned (unsigned long). */
struct RAS_value {
    RAS_data_item item;
    RAS_value(const char *text) : item{reinterpret_cast<std::uintptr_t>(text), 0, RAS_STRING} {}
    RAS_value(long number) : item{static_cast<std::uintptr_t>(number), 0, RAS_SIGNED} {}
    RAS_value(unsigned long number) : item{number, 0, RAS_UNSIGNED} {}
};

/* The one way the web programs trace: a record of the values, in order, built only while
 * tracing is on. A null text is left out of the record. `object` is the record's object
 * (0: none). */
void RAS_trace_values(const RAS_origin &origin, const char *type, const char *function, unsigned line,
                      std::initializer_list<RAS_value> values = {}, unsigned long object = 0);

/* Writes the entry record of a function where it is declared and the exit record when
 * it goes out of scope, so that every return of the function, early ones included, has
 * its exit. Both records name the line of the declaration. Declare one at the top of
 * the function: RAS_trace_scope trace(origin, "function", __LINE__); */
class RAS_trace_scope {
  public:
    RAS_trace_scope(const RAS_origin &origin, const char *function, unsigned line,
                    std::initializer_list<RAS_value> values = {});
    ~RAS_trace_scope();
    RAS_trace_scope(const RAS_trace_scope &) = delete;
    RAS_trace_scope &operator=(const RAS_trace_scope &) = delete;

  private:
    RAS_origin origin_;
    const char *function_;
    unsigned line_;
};

/* Compares two setting names: 0 when they have the same length and the same letters
 * regardless of case. */
int compare(const char *a, const char *b);

#endif
