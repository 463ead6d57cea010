// cellsave's messages: the bak family (catalogue cellsv.cat) and the cmc family
// (catalogue dcecmc.cat), looked up through NLSPATH with the built-in texts as fall-back.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <cds/cmc_texts.h> // cmc_catalogue_name: the one name of the cmc catalogue

struct bak_text_t {
    uint32_t id;
    const char *text;
};

// built-in texts of the bak family, sorted by id
extern const bak_text_t bak_msg_table[];
extern const size_t bak_msg_table_size;

inline constexpr const char *bak_catalogue_name = "cellsv.cat";
inline constexpr uint32_t bak_first_id = 0x1064a001;
inline constexpr uint32_t bak_last_id = 0x1064a08d;
inline constexpr uint32_t cmc_first_id = 0x10e62001;
inline constexpr uint32_t cmc_last_id = 0x10e62038;

bool IsCmcMsg(uint32_t id);
bool IsMsgNumOutOfRange(uint32_t id);
// built-in text of an id of either family, or nullptr
const char *GetFormatFromDefaultTable(uint32_t id);

// One lookup at a time: the text returned stays valid until the next lookup on the
// same object or its destruction.
class msgData {
  public:
    msgData() = default;
    ~msgData();
    msgData(const msgData &) = delete;
    msgData &operator=(const msgData &) = delete;

    // The text of id (catalogue first, built-in text after), formatted with the arguments;
    // the empty text for an id outside both families.
    const char *GetMessage(uint32_t id, ...);
    const char *vGetMessage(uint32_t id, va_list ap);
    void releaseMessageBuffer();

  private:
    char *text_ = nullptr;
    char empty_ = 0;
};

// Points NLSPATH at <command directory>/dce_modules/%L/%N, then the system place, then
// what NLSPATH held before.
void SetupMessaging(const char *argv0);

// One log line on standard error: the ctime date, ":", a blank, then the text unchanged.
void vaultio_backup_Log(const char *text);
// Logs the message id formatted with the arguments.
void vaultio_backup_LogMsg(uint32_t id, ...);

// bak message ids by name
enum : uint32_t {
    bak_help_dumpcds = 0x1064a004,
    bak_reason_internal = 0x1064a00d,
    bak_reason_not_authorized = 0x1064a00e,
    bak_reason_memory = 0x1064a00f,
    bak_reason_no_directory = 0x1064a010,
    bak_reason_not_implemented = 0x1064a011,
    bak_backup_failed = 0x1064a012,
    bak_restore_failed = 0x1064a013,
    bak_member_outside = 0x1064a014,
    bak_member_through_link = 0x1064a015,
    bak_hardlink_outside = 0x1064a016,
    bak_header_not_octal = 0x1064a017,
    bak_value_too_big = 0x1064a018,
    bak_host_only_local = 0x1064a020,
    bak_open_temp = 0x1064a025,
    bak_alloc_out_pipe = 0x1064a026,
    bak_rename_temp = 0x1064a027,
    bak_close_temp = 0x1064a028,
    bak_remove_temp = 0x1064a029,
    bak_open_source = 0x1064a02a,
    bak_alloc_in_pipe = 0x1064a02b,
    bak_close_source = 0x1064a02c,
    bak_mutex_init = 0x1064a036,
    bak_mutex_lock = 0x1064a037,
    bak_mutex_unlock = 0x1064a038,
    bak_cancel_off = 0x1064a03a,
    bak_cancel_on = 0x1064a03c,
    bak_alloc_name = 0x1064a03d,
    bak_alloc_misc = 0x1064a03e,
    bak_alloc_sec = 0x1064a03f,
    bak_cache_version = 0x1064a040,
    bak_no_ch_list = 0x1064a041,
    bak_alloc_ch_version = 0x1064a042,
    bak_alloc_ch_checkpoint = 0x1064a043,
    bak_alloc_ch_tlog = 0x1064a044,
    bak_ch_version_empty = 0x1064a045,
    bak_ch_version_close = 0x1064a046,
    bak_ch_version_open = 0x1064a047,
    bak_ch_list_short = 0x1064a048,
    bak_alloc_cds = 0x1064a049,
    bak_ch_list_close = 0x1064a04a,
    bak_cache_version_close = 0x1064a04b,
    bak_cache_version_open = 0x1064a04c,
    bak_readlink = 0x1064a04d,
    bak_link_too_long = 0x1064a04e,
    bak_unknown_kind = 0x1064a04f,
    bak_path_too_long = 0x1064a050,
    bak_write_record = 0x1064a051,
    bak_close_dir = 0x1064a052,
    bak_open_dir = 0x1064a053,
    bak_errno_suffix = 0x1064a054,
    bak_short_read = 0x1064a055,
    bak_short_read_archive = 0x1064a056,
    bak_skip_failed = 0x1064a057,
    bak_read_source = 0x1064a058,
    bak_write_member = 0x1064a059,
    bak_close_after_read = 0x1064a05a,
    bak_open_for_read = 0x1064a05b,
    bak_stat_failed = 0x1064a05c,
    bak_alloc_prefix_entry = 0x1064a05d,
    bak_alloc_prefix_array = 0x1064a05e,
    bak_make_prefix_dir = 0x1064a05f,
    bak_write_last_record = 0x1064a060,
    bak_close_archive = 0x1064a061,
    bak_open_archive = 0x1064a062,
    bak_alloc_buffer = 0x1064a063,
    bak_short_write = 0x1064a064,
    bak_dir_in_the_way = 0x1064a065,
    bak_unlink_prior = 0x1064a066,
    bak_prior_stat = 0x1064a067,
    bak_root_not_dir = 0x1064a068,
    bak_make_root = 0x1064a069,
    bak_stat_root = 0x1064a06a,
    bak_make_dir = 0x1064a06b,
    bak_open_after_prefix = 0x1064a06c,
    bak_open_file = 0x1064a06d,
    bak_write_file = 0x1064a06e,
    bak_set_time = 0x1064a06f,
    bak_close_file = 0x1064a070,
    bak_make_hardlink = 0x1064a071,
    bak_make_symlink = 0x1064a072,
    bak_unknown_typeflag = 0x1064a073,
    bak_chown_path = 0x1064a074,
    bak_chown_link = 0x1064a075,
    bak_checksum = 0x1064a076,
    bak_close_archive_source = 0x1064a077,
    bak_open_archive_source = 0x1064a078,
    bak_out_of_range = 0x1064a079,
    bak_api_failed = 0x1064a07b,
    bak_program_output = 0x1064a07d,
    bak_program_end = 0x1064a07e,
    bak_program_failed = 0x1064a07f,
    bak_program_command = 0x1064a080,
    bak_program_not_found = 0x1064a081,
    bak_usage_dumpcds = 0x1064a082,
    bak_usage_apropos = 0x1064a08a,
    bak_switch_twice = 0x1064a08b,
    bak_one_operation = 0x1064a08c,
    bak_full_path = 0x1064a08d,
};
