// etc/cellconf.dat: the in-memory image, its reader and its writer.
#include "cellconf/config_data.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/safe_file.h"
#include "etc_path.h"
#include "text/format_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Holds the configuration values in a ConfigData object and moves them between memory and disk.
// The constructors set defaults and the path; read() passes the open file to parse(), which takes
// the lines in the order write() puts them out, so the two must change together. Texts pass
// through hide() on the way out and show() on the way in when the mode asks for rotation, and
// reading and writing have separate modes. The server entries are a linked list owned by the
// object, with server_count kept in step.
constexpr unsigned char kMarker = 0x1A;
// Serves both as the result of a failed parse and as the number of the message read() shows for
// it.
constexpr int kCutShort = 257;
constexpr int kOutOfRange = 1601;

// Numbers are stored as 32-bit values on every build: a 64-bit build must neither
// widen a negative id to 16 digits nor misread the low 32 bits of such a number.
std::string hex32(uint32_t v) { return FormatText("%lx", static_cast<unsigned long>(v)); }

// Moves p past the number, so several can be read from one line. Only the low 32 bits are kept:
// "ffffffffffffffff" gives ffffffff, which is -1 once cast to a signed id. Signs are refused
// because strtoull would accept them.
bool parse_hex32(const char *&p, uint32_t *out)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(p, &end, 16);
    if (end == p || errno || *p == '-' || *p == '+')
        return false;
    p = end;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Decimal from 0 to 65535; 65536 is refused rather than wrapped to 0.
bool parse_u16(const char *p, uint16_t *out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || *p == '-' || errno || v > 0xffff)
        return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// Rotates a copy, so the member stays readable, and adds the line end afterwards so that it is
// stored as a plain newline.
void rotated_line(std::string &out, const char *text, bool rotate)
{
    std::string t = text;
    if (rotate)
        ConfigData::hide(t.data());
    out += t;
    out += '\n';
}

// A rotated text must not turn into a line end (only the control byte 0x14 does).
bool text_fits(const char *text, bool rotate) { return !rotate || !std::strchr(text, 0x14); }

} // namespace

ConfigData::ConfigData() { initialize_default_data(); }

ConfigData::ConfigData(uint32_t rmode, uint32_t wmode)
{
    // Must come before the modes are stored, because it sets both to CFGDATA_MODE_ROTATED.
    initialize_default_data();
    read_mode = rmode;
    write_mode = wmode;
}

ConfigData::~ConfigData() { free_servers(); }

void ConfigData::free_servers()
{
    while (servers) {
        STRN_COMP *next = servers->next;
        delete servers;
        servers = next;
    }
    server_count = 0;
}

// Also used by read() to clear a half-filled object, hence the list is freed first. It resets the
// modes, report_missing and path too, so a caller that needs its own settings has to save them.
void ConfigData::initialize_default_data()
{
    free_servers();
    read_mode = write_mode = CFGDATA_MODE_ROTATED;
    write_time = write_time_2 = 0;
    cell_admin[0] = lan_profile[0] = time_host_name[0] = time_host_addr[0] = '\0';
    time_host_netbios[0] = sec_server_name[0] = clr_house[0] = reserved_addr[0] = '\0';
    timehost[0] = timehost_netbios[0] = master_sec_svr_ip[0] = master_netbios[0] = '\0';
    max_unix_id = min_princ_id = min_group_id = min_org_id = 0;
    time_host_flag = courier_role = CFGDATA_ROLE_UNSET;
    sync_clocks = 0;
    std::strcpy(kinds, "00");
    autostart = autostart_2 = 0;
    // This value stays in place when a file ends before the autostart line.
    clean_autostart = 65535;
    cell_admin_unix_id = 0;
    proxy = 0;
    report_missing = 1;
    bool found = false;
    path = DceEtcPath("cellconf.dat", &found);
    path_found = found ? 1 : 0;
}

// A true one-bit rotation, so every byte comes back; for seven-bit text it gives the
// same bytes as the files already written.
char *ConfigData::hide(char *text)
{
    // The low bit moves to the top: 'a' (0x61) becomes 0x30 | 0x80 = 0xB0. A nonzero byte never
    // becomes zero, so the text keeps its length and can be changed in place.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); p && *p; ++p)
        *p = static_cast<unsigned char>((*p >> 1) | ((*p & 1) << 7));
    return text;
}

char *ConfigData::show(char *text)
{
    // The inverse of hide(): 0xB0 shifts to 0x60, and its top bit returns as the low bit, giving
    // 0x61.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); p && *p; ++p)
        *p = static_cast<unsigned char>((*p << 1) | (*p >> 7));
    return text;
}

// Returns 1 only when the file ends before any character; an empty line, or a last line without a
// newline, is still a line. Characters beyond size - 1 are read and dropped, so the next call
// starts on the next line.
int ConfigData::get_line(FILE *stream, char *buffer, int size)
{
    int n = 0;
    int c = fgetc(stream);
    if (c == EOF) {
        if (size > 0)
            buffer[0] = '\0';
        return 1;
    }
    for (; c != EOF && c != '\n'; c = fgetc(stream))
        if (n < size - 1)
            buffer[n++] = static_cast<char>(c);
    if (size > 0)
        buffer[n] = '\0';
    return 0;
}

// Looks one character ahead and puts it back, so the stream position is unchanged for the next
// reader.
int ConfigData::is_eof(FILE *stream)
{
    int c = fgetc(stream);
    if (c == EOF)
        return 1;
    ungetc(c, stream);
    return 0;
}

// Returns 0 whether or not a file was removed.
int ConfigData::delete_file()
{
    remove(path.c_str());
    return 0;
}

// Appends at the tail, so the list keeps the order of the file. Null means nothing was added, and
// the count then stays as it was.
STRN_COMP *ConfigData::add_server()
{
    STRN_COMP *added = nullptr;
    if (!servers) {
        added = servers = new STRN_COMP();
    } else {
        STRN_COMP *tail = servers;
        while (tail->next)
            tail = tail->next;
        added = add_strn_svr(tail);
    }
    if (added)
        ++server_count;
    return added;
}

// Walks the links rather than the nodes, so the head needs no special case. Only the first entry
// of that name goes; returns 1 if one was removed, otherwise 0.
int ConfigData::remove_server(const char *name)
{
    for (STRN_COMP **link = &servers; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, name) != 0)
            continue;
        STRN_COMP *gone = *link;
        *link = gone->next;
        delete gone;
        --server_count;
        return 1;
    }
    return 0;
}

// Checks everything first, then builds the whole text in memory and replaces the file in one call.
// Returns 0, kOutOfRange when a value cannot be stored, or 104 when the replacement failed; a
// refused value leaves both the file and the write times untouched.
int ConfigData::write()
{
    const bool rotate = write_mode & CFGDATA_MODE_ROTATED;
    // one raw byte each: a value that reads as a line end would shift the whole file
    const char *bad = nullptr;
    // CFGDATA_ROLE_UNSET lies outside the normal range check but is a legal stored value.
    if (courier_role > CFGDATA_MAX_COURIER_ROLE && courier_role != CFGDATA_ROLE_UNSET)
        bad = "courier_role";
    else if (time_host_flag == '\n')
        bad = "time_host_flag";
    for (STRN_COMP *s = servers; s && !bad; s = s->next)
        if (s->protect_level > CFGDATA_MAX_PROTECT_LEVEL)
            bad = "protect_level";
        else if (!text_fits(s->server_command, rotate) || !text_fits(s->command_args, rotate) ||
                 !text_fits(s->name, rotate))
            bad = "server";
    for (const char *t :
         {cell_admin, lan_profile, sec_server_name, clr_house, reserved_addr, timehost, kinds, master_sec_svr_ip})
        if (!bad && !text_fits(t, rotate))
            bad = "text";
    if (bad) {
        PutMsg(kOutOfRange, bad, "ConfigData::write", EndMsg);
        return kOutOfRange;
    }

    write_time = write_time_2 = static_cast<uint32_t>(std::time(nullptr));
    std::string out;
    if (rotate) {
        // The reader checks for this marker and the space after it before it takes any value.
        out += static_cast<char>(kMarker);
        out += " \n";
    }
    out += hex32(write_time) + "\n";
    rotated_line(out, cell_admin, rotate);
    // The cast to unsigned keeps a negative id at eight digits: -1 is written as "ffffffff" and
    // reads back as -1.
    out += hex32(static_cast<uint32_t>(max_unix_id)) + " " + hex32(static_cast<uint32_t>(min_princ_id)) + " " +
           hex32(static_cast<uint32_t>(min_group_id)) + " " + hex32(static_cast<uint32_t>(min_org_id)) + "\n";
    out += hex32(write_time_2) + "\n";
    rotated_line(out, lan_profile, rotate);
    out += static_cast<char>(time_host_flag);
    out += static_cast<char>(courier_role);
    out += '\n';
    out += std::to_string(sync_clocks) + "\n";
    rotated_line(out, sec_server_name, rotate);
    rotated_line(out, clr_house, rotate);
    rotated_line(out, reserved_addr, rotate);
    rotated_line(out, timehost, rotate);
    // With this bit the kinds stay readable even in a rotated file. The reader needs the same bit
    // in read_mode, or it would rotate plain text.
    if (write_mode & CFGDATA_MODE_PLAIN_KINDS)
        out += std::string(kinds) + "\n";
    else
        rotated_line(out, kinds, rotate);
    rotated_line(out, master_sec_svr_ip, rotate);
    out += std::to_string(proxy) + "\n";
    // The reader takes exactly this many entries, so the count must match the list that follows.
    out += std::to_string(server_count) + "\n";
    for (STRN_COMP *s = servers; s; s = s->next) {
        rotated_line(out, s->server_command, rotate);
        rotated_line(out, s->command_args, rotate);
        rotated_line(out, s->name, rotate);
        out += static_cast<char>(s->protect_level);
        out += '\n';
        // Stored unsigned, so -1 is written as 65535; the reader's cast back to int16_t restores
        // it.
        out += std::to_string(static_cast<uint16_t>(s->protect_level_set)) + "\n";
    }
    out += std::to_string(clean_autostart) + "\n";
    out += hex32(static_cast<uint32_t>(cell_admin_unix_id)) + "\n";

    PutMsg(11, path.c_str(), EndMsg);
    const char *step = "";
    if (int err = ReplaceFile(path.c_str(), out.data(), out.size(), 0644, &step)) {
        PutMsg(101, (std::string(step) + "()").c_str(), 0, err, EndMsg);
        PutMsg(104, path.c_str(), EndMsg);
        return 104;
    }
    PutMsg(12, path.c_str(), EndMsg);
    ChangeFilePermissions(path.c_str(), 0644, 1);
    return 0;
}

// Reads the lines in order; 0, or kCutShort when the file ends early or a line is damaged.
int ConfigData::parse(FILE *in)
{
    const bool rotated = read_mode & CFGDATA_MODE_ROTATED;
    char buf[64];
    // The number must fill the line: any text after it, even a blank, makes the line damaged.
    auto number_line = [&](uint32_t *v) {
        if (get_line(in, buf, sizeof buf))
            return false;
        const char *p = buf;
        return parse_hex32(p, v) && *p == '\0';
    };
    auto u16_line = [&](uint16_t *v) { return !get_line(in, buf, sizeof buf) && parse_u16(buf, v); };
    // A text longer than its member is cut to fit, and the rotation is then undone on the part
    // that was kept.
    auto text_line = [&](char *member, int size) {
        if (get_line(in, member, size))
            return false;
        if (rotated)
            show(member);
        return true;
    };
    // Takes exactly n bytes whatever their value, then insists on a line end, so a line that is
    // too long or too short is caught here.
    auto raw_line = [&](unsigned char *bytes, int n) {
        for (int i = 0; i < n; ++i) {
            int c = fgetc(in);
            if (c == EOF)
                return false;
            bytes[i] = static_cast<unsigned char>(c);
        }
        return fgetc(in) == '\n';
    };

    if (rotated) {
        if (fgetc(in) != kMarker || fgetc(in) != ' ')
            return kCutShort;
        // The line end after the marker is optional; any other character is put back because it
        // already belongs to the first number.
        int c = fgetc(in); // the marker's line end
        if (c != '\n' && c != EOF)
            ungetc(c, in);
    }
    uint32_t ids[4];
    if (!number_line(&write_time) || !text_line(cell_admin, sizeof cell_admin))
        return kCutShort;
    if (get_line(in, buf, sizeof buf))
        return kCutShort;
    const char *p = buf;
    // Each call moves p on, so the four ids come from one line in the order they were written;
    // text left over after the fourth is damage.
    for (uint32_t &id : ids)
        if (!parse_hex32(p, &id))
            return kCutShort;
    if (*p)
        return kCutShort;
    max_unix_id = static_cast<int32_t>(ids[0]);
    min_princ_id = static_cast<int32_t>(ids[1]);
    min_group_id = static_cast<int32_t>(ids[2]);
    min_org_id = static_cast<int32_t>(ids[3]);
    unsigned char flags[2];
    // The chain stops at the first failure, and its order is the file's order: swapping two calls
    // would put values into the wrong members.
    if (!number_line(&write_time_2) || !text_line(lan_profile, sizeof lan_profile) || !raw_line(flags, 2) ||
        !u16_line(&sync_clocks) || !text_line(sec_server_name, sizeof sec_server_name) ||
        !text_line(clr_house, sizeof clr_house) || !text_line(reserved_addr, sizeof reserved_addr) ||
        !text_line(timehost, sizeof timehost))
        return kCutShort;
    time_host_flag = flags[0];
    courier_role = flags[1];
    if (read_mode & CFGDATA_MODE_PLAIN_KINDS) {
        if (get_line(in, buf, sizeof buf))
            return kCutShort;
        // Keeps the part before the first blank, cut to the member's size, and replaces an unknown
        // first character: "21 x" gives "21", and "71" gives "01".
        buf[std::strcspn(buf, " \t")] = '\0';
        buf[sizeof kinds - 1] = '\0';
        std::memcpy(kinds, buf, sizeof kinds);
        if (kinds[0] != '0' && kinds[0] != '1' && kinds[0] != '2')
            kinds[0] = '0';
    } else if (!text_line(kinds, sizeof kinds)) {
        return kCutShort;
    }
    uint16_t count = 0;
    if (!text_line(master_sec_svr_ip, sizeof master_sec_svr_ip) || !u16_line(&proxy) || !u16_line(&count))
        return kCutShort;
    // A failure in mid-list leaves the entries added so far; read() clears them through
    // initialize_default_data().
    for (unsigned i = 0; i < count; ++i) {
        STRN_COMP *s = add_server();
        if (!s)
            return kCutShort;
        uint16_t set = 0;
        if (!text_line(s->server_command, sizeof s->server_command) ||
            !text_line(s->command_args, sizeof s->command_args) || !text_line(s->name, sizeof s->name) ||
            !raw_line(&s->protect_level, 1) || !u16_line(&set))
            return kCutShort;
        s->protect_level_set = static_cast<int16_t>(set);
    }
    // the two last values may be missing: older files end before them
    if (!is_eof(in) && !u16_line(&clean_autostart))
        return kCutShort;
    uint32_t id = 0;
    // A missing line keeps the default, but one that is present and malformed still fails the
    // whole file.
    if (!is_eof(in)) {
        if (!number_line(&id))
            return kCutShort;
        cell_admin_unix_id = static_cast<int32_t>(id);
    }
    return 0;
}

// Returns 0, 202 when the file cannot be opened, with the values left as they were, or kCutShort
// when it is damaged.
int ConfigData::read()
{
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) {
        // Silences only the message about a file that cannot be opened; a damaged one is reported
        // regardless.
        if (report_missing)
            PutMsg(202, EndMsg);
        return 202;
    }
    PutMsg(9, path.c_str(), EndMsg);
    int rc = parse(in);
    fclose(in);
    if (rc) {
        // a damaged file gives no values at all, rather than a mix of file and defaults
        uint32_t rmode = read_mode, wmode = write_mode;
        int report = report_missing;
        // Overwrites the modes and the report flag, which is why they are saved above and restored
        // below; path is not saved and is looked up afresh.
        initialize_default_data();
        read_mode = rmode;
        write_mode = wmode;
        report_missing = report;
        PutMsg(kCutShort, EndMsg);
        return rc;
    }
    PutMsg(10, path.c_str(), EndMsg);
    return 0;
}
