/* The DTS daemon's control interface time_control 2.0: its records and the encoding
 * of its seventeen operations (0 to 16), shared by client and server stubs. Every
 * operation answers a status block whose status is 1 when the daemon carried out the
 * request, else the daemon's status code. */
#ifndef DCE_TIME_CONTROL_H
#define DCE_TIME_CONTROL_H

#include <dce/rpc_stub.h>
#include <dce/utc.h>

#include <cstdint>

struct DtsStatusBlock {
    std::uint32_t status;
    std::uint32_t detail;
};

/* Value types of an attribute value (GetAttrType gives the one for each code). */
enum DtsValueType : std::int8_t {
    dts_vt_abstime = 0,
    dts_vt_reltime = 1,
    dts_vt_int = 2,
    dts_vt_enum = 3,
    dts_vt_bool = 4,
    dts_vt_text = 5,
    dts_vt_uuid = 6,
    dts_vt_name = 7,
    dts_vt_set = 8,
    dts_vt_counter = 10,
};

constexpr std::size_t dts_text_size = 1024;

struct DtsAttrValue {
    std::int8_t type;
    union {
        utc_t time;               /* 0 absolute, 1 relative */
        std::int32_t value;       /* 2, 3, 4 */
        char text[dts_text_size]; /* 5, 7, 8: NUL-terminated */
        uuid_t uuid;              /* 6 */
        std::int64_t counter;     /* 10 */
    } u;
    std::int32_t extra[2];
};

enum { dts_counter_count = 22 };

struct DtsCounters {
    std::int32_t reserved;
    utc_t since;
    std::int64_t counter[dts_counter_count];
};

struct DtsServerName {
    char text[dts_text_size]; /* NUL-terminated */
};

struct DtsServerEntry {
    utc_t last_polled;   /* all zero: never */
    utc_t last_observed; /* all zero: never */
    DtsServerName name;
    std::uint8_t used_in_last_sync;
    std::uint8_t reserved;
    std::int32_t transport;
};

/* ChangeCmd: a new epoch, and with time_given non-zero a new time. */
struct DtsChange {
    std::int32_t epoch;
    std::int32_t time_given;
    utc_t time;
};

/* SetDefaultCmd, and the head of SetAttrCmd's record: which attribute. */
struct DtsAttrSelector {
    std::uint8_t flag;
    std::int32_t attribute;
};

/* SetAttrCmd: the attribute and its new value (the value in force comes back). */
struct DtsAttrSetting {
    DtsAttrSelector which;
    DtsAttrValue value;
};

/* ShowAllCharsCmd: the entity's characteristics. The times are the relative-time
 * attributes and the values the integer attributes, in the order of char_time_attrs
 * and char_value_attrs (an attribute not shown reads 0); the last value is 1 while the
 * server is advertised; the texts and versions are the daemon's own. */
enum { dts_char_times = 7, dts_char_texts = 3, dts_char_values = 11, dts_char_versions = 3 };
struct DtsCharacteristics {
    utc_t times[dts_char_times];
    std::int32_t epoch;
    DtsServerName texts[dts_char_texts];
    std::int32_t values[dts_char_values];
    std::uint8_t versions[dts_char_versions][4];
};

/* ShowAllStatusCmd: the entity's state, its id, its last synchronization, the
 * synchronizations it has made. */
struct DtsEntityStatus {
    std::int32_t state; /* dts_state_off or dts_state_on */
    uuid_t uid;
    utc_t last_sync; /* all zero: never */
    std::int32_t syncs;
};
enum : std::int32_t { dts_state_off = 0, dts_state_on = 1 };

static_assert(sizeof(utc_t) == 16, "a DCE time is 16 octets");
static_assert(sizeof(DtsStatusBlock) == 8, "status block layout");
static_assert(sizeof(DtsAttrValue) == 1040, "attribute value layout");
static_assert(sizeof(DtsCounters) == 200, "counter record layout");
static_assert(sizeof(DtsServerEntry) == 1064, "server entry layout");

namespace time_control {

enum op : unsigned32 {
    op_create = 0,
    op_delete = 1,
    op_enable = 2,
    op_disable = 3,
    op_update = 4,
    op_change = 5,
    op_synchronize = 6,
    op_advertise = 7,
    op_unadvertise = 8,
    op_set_default = 9,
    op_set_attr = 10,
    op_show_attr = 11,
    op_show_all_chars = 12,
    op_show_all_status = 13,
    op_show_all_counters = 14,
    op_show_local_servers = 15,
    op_show_global_servers = 16,
    op_count = 17,
};

/* Attribute codes read by the management agent. */
constexpr std::int32_t attr_local_set_timeout = 8;
constexpr std::int32_t attr_global_set_timeout = 9;
constexpr std::int32_t attr_server_type = 11;  /* 0 server, else clerk */
constexpr std::int32_t attr_courier_role = 13; /* 0 courier, 1 noncourier, 2 backup */
constexpr std::int32_t attr_current_time = 30;
/* Selectors of the server lists. */
constexpr std::int32_t select_local = 15;
constexpr std::int32_t select_global = 16;
/* Entries one list call carries at most. */
constexpr std::int32_t list_max = 64;

const char *const if_text = "5bc45f35-2652-11cd-8b09-08002b3c98dd,2.0";

/* The attributes the characteristics record carries, in its order (0: the
 * advertisement flag). */
constexpr std::int32_t char_time_attrs[dts_char_times] = {1, 3, 4, 5, 8, 9, 10};
constexpr std::int32_t char_value_attrs[dts_char_values] = {2, 6, 7, 11, 13, 14, 15, 16, 29, 33, 0};

/* The interface record; client stubs pass null ops and epv. */
rpc_if_rep_t interface(const rpc_ss_server_op_t *ops, rpc_mgr_epv_t epv);

void put_value(dce::rpc::writer &w, const DtsAttrValue &v);
bool get_value(dce::rpc::reader &r, DtsAttrValue &v);
void put_status(dce::rpc::writer &w, const DtsStatusBlock &b);
bool get_status(dce::rpc::reader &r, DtsStatusBlock &b);
void put_counters(dce::rpc::writer &w, const DtsCounters &c);
bool get_counters(dce::rpc::reader &r, DtsCounters &c);
void put_entry(dce::rpc::writer &w, const DtsServerEntry &e);
bool get_entry(dce::rpc::reader &r, DtsServerEntry &e);
void put_utc(dce::rpc::writer &w, const utc_t &t);
bool get_utc(dce::rpc::reader &r, utc_t &t);
void put_change(dce::rpc::writer &w, const DtsChange &c);
bool get_change(dce::rpc::reader &r, DtsChange &c);
void put_selector(dce::rpc::writer &w, const DtsAttrSelector &a);
bool get_selector(dce::rpc::reader &r, DtsAttrSelector &a);
void put_chars(dce::rpc::writer &w, const DtsCharacteristics &c);
bool get_chars(dce::rpc::reader &r, DtsCharacteristics &c);
void put_entity_status(dce::rpc::writer &w, const DtsEntityStatus &s);
bool get_entity_status(dce::rpc::reader &r, DtsEntityStatus &s);

} // namespace time_control

/* The value type an attribute's value carries (the caller sets it before ShowAttrCmd). */
std::int8_t GetAttrType(std::int32_t attribute);

#endif
