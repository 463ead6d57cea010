// The trace facility: file naming, header and record format, filters, rotation, and the
// shared single file. Each case runs its tracing process as a child: settings are read
// once per process, and the file names carry the process id.
#include <web/ras_trace.h>
#include <web/ras_trace_settings.h>

#include "web_test_support.h"

#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

using webtest::TempDir;

namespace {

// A child inherits the environment of whoever started the tests. Clearing it first makes the
// defaults apply to whatever a case does not set, and it must happen before the first trace call,
// since the settings are read once.
void clear_settings()
{
    for (const char *v :
         {"RAS_TRACE", "RAS_COMPONENTS", "RAS_TYPES", "RAS_LEVEL", "RAS_LIMIT", "RAS_KEEP", "RAS_SINGLE_FILE"})
        ::unsetenv(v);
}

// Builds the name the trace facility is expected to use: base, process id in decimal, a dot and a
// file number of at least three digits, such as trc1234.000.
std::string per_process_file(const TempDir &dir, const char *base, pid_t pid, unsigned n)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%d.%3.3u", base, static_cast<int>(pid), n);
    return dir / name;
}

// The records (lines after the column line) of a per-process file.
std::vector<std::string> records_of(const std::string &path)
{
    auto lines = webtest::lines_of(webtest::read_file(path));
    std::vector<std::string> out;
    // Everything up to and including the column line is dropped, so a file without that line gives
    // an empty result. The column line of the shared single file starts with " pid/ppid" and would
    // not be recognised here.
    bool seen_columns = false;
    for (const auto &l : lines) {
        if (seen_columns)
            out.push_back(l);
        else if (l.rfind("record ", 0) == 0)
            seen_columns = true;
    }
    return out;
}

// Accepts lower-case digits only, and refuses an empty string, which would otherwise pass for lack
// of a wrong character.
bool is_hex(const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos; }

} // namespace

TEST(RasTrace, PerProcessFileHeaderAndRecordFormat)
{
    TempDir dir;
    // The child's pid is kept because the parent needs it to find the file. A failed ASSERT inside
    // leaves only the lambda, not the whole test.
    pid_t child = webtest::run_in_child([&] {
        clear_settings();
        ::setenv("RAS_TRACE", (dir / "trc").c_str(), 1);
        // Called directly so that the open file can be checked before any record; the filter test
        // leaves it out and relies on the first RAS_trace call to set up.
        RAS_trace_setup();
        ASSERT_NE(RAS_trace_file.load(), nullptr);
        RAS_trace("entry", nullptr, 0x1234, 5, "SMGR", "create_session", "websessd_main", 42);

        static const unsigned char bytes[] = {0x01, 0xff, 0x7f};
        std::string long_text(2000, 'a');
        // One item of each kind, with its zero form where that prints differently. Values and
        // addresses alike travel as integers, so the bytes and strings must live until RAS_trace
        // returns. The last row has a kind outside the named ones and must add nothing to the
        // record.
        RAS_data_item items[] = {
            {0xabc, 0, RAS_POINTER},
            {static_cast<std::uintptr_t>(-5), 0, RAS_SIGNED},
            {7, 0, RAS_UNSIGNED},
            {0x534d4752, 0, RAS_CHARS4},
            {0, 0, RAS_CHARS4},
            {reinterpret_cast<std::uintptr_t>(bytes), 3, RAS_BYTES},
            {0, 0, RAS_BYTES},
            {reinterpret_cast<std::uintptr_t>("user\nname"), 0, RAS_STRING},
            {reinterpret_cast<std::uintptr_t>("XXXXXXXX"), 0, RAS_STRING},
            {0, 0, RAS_STRING},
            {99, 0, 9},
        };
        RAS_data data{sizeof items / sizeof items[0], items};
        RAS_trace("data", &data, 0, 5, "SMGR", "dce_login", "websessd_main", 43);
        // Null names must not reach the output as pointers: the type is written as "trace", the
        // component and the file name as "none".
        RAS_trace(nullptr, nullptr, 0, 5, nullptr, "f", nullptr, 7);

        RAS_data_item big{reinterpret_cast<std::uintptr_t>(long_text.c_str()), 0, RAS_STRING};
        RAS_data big_data{1, &big};
        RAS_trace("data", &big_data, 0, 5, "SMGR", "big", "x", 1);
    });

    std::string path = per_process_file(dir, "trc", child, 0);
    auto lines = webtest::lines_of(webtest::read_file(path));
    // Six header lines and four records. Stopping here keeps the fixed indexes below within the
    // vector.
    ASSERT_GE(lines.size(), 10u) << path;
    EXPECT_EQ(lines[0], "");
    // the local time as asctime gives it: "Wed Dec 16 21:40:25 2026"
    const std::string initialized = "RAS Trace Initialized: ";
    EXPECT_EQ(lines[1].rfind(initialized, 0), 0u) << lines[1];
    // asctime pads the day of the month, so its text always has 24 characters before the newline.
    EXPECT_EQ(lines[1].size(), initialized.size() + 24) << lines[1];
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Process ID/Parent Process ID:  " + std::to_string(child) + " " + std::to_string(::getpid()));
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "record timeval  object   threadid type component function filename:linenum data");

    auto records = records_of(path);
    ASSERT_EQ(records.size(), 4u);
    // record number, time, object and thread number, then the names
    ASSERT_GE(records[0].size(), 16u);
    EXPECT_EQ(records[0].substr(0, 7), "000001 ");
    // The time cannot be foretold, so only its form is checked: after the 6-digit number and a
    // blank, 8 hex digits fill positions 7 to 14. The fixed remainder starts at 15.
    EXPECT_TRUE(is_hex(records[0].substr(7, 8))) << records[0];
    EXPECT_EQ(records[0].substr(15), " 00001234 00000001 entry SMGR create_session websessd_main:42");
    // Items mostly bring their own leading blank, but a null byte array or null string is written
    // as NULL right behind the item before it, hence "7FNULL". The number 0x534d4752 comes out as
    // SMGR, highest byte first, and the newline in "user\nname" becomes a blank so that the record
    // stays on one line.
    const std::string data_part = " 00000abc -5 7 SMGR NULL 01 FF 7FNULL user name XXXXXXXXNULL";
    EXPECT_TRUE(records[1].rfind("000002 ", 0) == 0) << records[1];
    // 26 is the length of "dce_login websessd_main:43"; the data follows directly.
    EXPECT_EQ(records[1].substr(records[1].find("dce_login websessd_main:43") + 26), data_part) << records[1];
    EXPECT_NE(records[2].find(" trace none f none:7"), std::string::npos) << records[2];
    // the data part of one record has room for 1023 characters
    std::string big_data = records[3].substr(records[3].find("big x:1") + 7);
    // The 2000-character string is cut rather than written past the record's room, and the count
    // includes any blank before it. The 7 above skips "big x:1".
    EXPECT_EQ(big_data.size(), 1023u);
}

TEST(RasTrace, LevelComponentAndTypeFilters)
{
    TempDir dir;
    pid_t child = webtest::run_in_child([&] {
        clear_settings();
        ::setenv("RAS_TRACE", (dir / "f").c_str(), 1);
        ::setenv("RAS_LEVEL", "5", 1);
        ::setenv("RAS_COMPONENTS", "WEB*,CGI", 1);
        ::setenv("RAS_TYPES", "entry,data", 1);
        // Each dropped row fails exactly one filter, so a filter that stopped working shows by
        // name. Level 9 is above the limit of 5, while 5 itself still passes, and WEB.auth matches
        // WEB*. The last row fails both the component and the type filter, yet is written, because
        // level 0 passes regardless.
        struct Case {
            unsigned level;
            const char *component;
            const char *type;
            const char *function;
        } cases[] = {
            {9, "CGI", "entry", "dropped_level"},   {5, "CGI", "entry", "kept_level5"},
            {5, "WEB.auth", "data", "kept_prefix"}, {5, "SMGR", "entry", "dropped_component"},
            {5, "CGI", "exit", "dropped_type"},     {0, "SMGR", "exit", "kept_level0"},
        };
        for (const Case &c : cases)
            RAS_trace(c.type, nullptr, 0, c.level, c.component, c.function, "f", 1);
    });
    std::string text = webtest::read_file(per_process_file(dir, "f", child, 0));
    // These checks also show that records were written at all; the checks for dropped names would
    // pass on an empty text.
    for (const char *kept : {"kept_level5", "kept_prefix", "kept_level0"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    for (const char *dropped : {"dropped_level", "dropped_component", "dropped_type"})
        EXPECT_EQ(text.find(dropped), std::string::npos) << dropped;
}

namespace {

// What the scopes share: component, file name and level. The level 5 lies within the default limit
// of 10, so the records are not filtered out.
const RAS_origin kScopeOrigin{"WEB", "scope", 5};

int inner()
{
    // The scope needs a name. An unnamed temporary would be destroyed at the end of this statement
    // and write its exit before the body ran.
    RAS_trace_scope trace(kScopeOrigin, "inner", 1);
    return 0;
}

// leaves by the return how names, after calling inner on the way
int leave_by(int how)
{
    // The data goes into the entry record only. The text ends in a blank and the number brings its
    // own, so the record reads "how  0" with two blanks.
    RAS_trace_scope trace(kScopeOrigin, "leave_by", 2, {"how ", static_cast<long>(how)});
    if (how == 0)
        return 0;
    // Called before the remaining exits, so that its entry and exit must stand between those of
    // leave_by.
    inner();
    if (how == 1)
        return 1;
    if (how == 2)
        throw std::runtime_error("left by an exception");
    return 3;
}

} // namespace

// Every way out of a function writes its exit, after the records of what it called.
TEST(RasTrace, AScopeWritesTheExitOnEveryReturn)
{
    TempDir dir;
    pid_t child = webtest::run_in_child([&] {
        clear_settings();
        ::setenv("RAS_TRACE", (dir / "s").c_str(), 1);
        RAS_trace_setup();
        for (int how : {0, 1, 2, 3}) {
            // The handler is needed for the exit record too: only for a caught exception does the
            // language promise that the scope's destructor runs during unwinding.
            try {
                leave_by(how);
            } catch (const std::runtime_error &) {
            }
        }
    });
    std::vector<std::string> seen;
    for (const std::string &r : records_of(per_process_file(dir, "s", child, 0))) {
        std::istringstream fields(r);
        std::string number, time, object, thread, type, component, function, where, data;
        fields >> number >> time >> object >> thread >> type >> component >> function >> where;
        // Takes the rest of the line with its blanks untouched, which reading with >> would lose.
        // A record without data leaves the string empty. Time, object and thread are read only to
        // step over them.
        std::getline(fields, data);
        seen.push_back(type + " " + function + " " + where + data);
    }
    std::vector<std::string> expected;
    // Builds the records in call order: 2 for how 0, which returns before inner, and 4 for each
    // other value, 14 in all.
    for (int how : {0, 1, 2, 3}) {
        expected.push_back("entry leave_by scope:2 how  " + std::to_string(how));
        if (how > 0) {
            expected.push_back("entry inner scope:1");
            expected.push_back("exit inner scope:1");
        }
        expected.push_back("exit leave_by scope:2");
    }
    EXPECT_EQ(seen, expected);
}

TEST(RasTrace, RotatesToNumberedFilesKeepingSome)
{
    TempDir dir;
    // The checks run inside the tracing process while it still traces, so each record must already
    // have reached its file when RAS_trace returns.
    webtest::run_in_child([&] {
        clear_settings();
        ::setenv("RAS_TRACE", (dir / "r").c_str(), 1);
        ::setenv("RAS_LIMIT", "10", 1);
        ::setenv("RAS_KEEP", "2", 1);
        // Taken inside the child, since the file names carry the id of the process that traces.
        pid_t me = ::getpid();
        auto write = [](int from, int to) {
            for (int i = from; i <= to; ++i)
                RAS_trace("data", nullptr, 0, 1, "SMGR", ("n" + std::to_string(i)).c_str(), "f", 1);
        };
        // With a limit of 10, records n1 to n10 fill .000 and n11 goes to .001, where the
        // numbering starts again at 000001.
        write(1, 11);
        auto first = records_of(per_process_file(dir, "r", me, 0));
        ASSERT_EQ(first.size(), 10u);
        auto second = records_of(per_process_file(dir, "r", me, 1));
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].substr(0, 7), "000001 ");
        // The blanks on both sides make the name match as a whole field.
        EXPECT_NE(second[0].find(" n11 "), std::string::npos) << second[0];

        write(12, 39);
        EXPECT_TRUE(webtest::exists(per_process_file(dir, "r", me, 0)));
        write(40, 41); // the 40th record starts file .004, which removes .000
        EXPECT_FALSE(webtest::exists(per_process_file(dir, "r", me, 0)));
        // Four full files of ten take n1 to n40, so n41 lands in .004. With RAS_KEEP at 2, the
        // files .001 to .004 all still stand at this point.
        for (unsigned n = 1; n <= 4; ++n)
            EXPECT_TRUE(webtest::exists(per_process_file(dir, "r", me, n))) << n;
        EXPECT_NE(webtest::read_file(per_process_file(dir, "r", me, 4)).find(" n41 "), std::string::npos);
    });
}

TEST(RasTrace, SingleFileSharedByProcesses)
{
    TempDir dir;
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(webtest::run_in_child([&] {
            clear_settings();
            ::umask(0); // the file's mode must not depend on it
            ::setenv("RAS_TRACE", (dir / "shared").c_str(), 1);
            ::setenv("RAS_SINGLE_FILE", "ON", 1);
            RAS_trace("entry", nullptr, 0, 5, "SMGR", "main", "websessd_main", 10);
        }));
    }
    std::string path = dir / "shared.000";
    auto lines = webtest::lines_of(webtest::read_file(path));
    // One column line and one record from each child: the second process must append to the
    // existing file and not write the column line again.
    ASSERT_EQ(lines.size(), 3u) << webtest::read_file(path);
    EXPECT_EQ(lines[0], " pid/ppid record timeval  object    tid type component function filename:linenum data");
    for (int i = 0; i < 2; ++i) {
        char head[32];
        // Both ids are in hex with at least four digits, and larger ids simply take more. Two ids
        // of 8 digits, the slash, the record number with its blanks and the terminating 0 need 26
        // bytes of the 32. The number is 000001 in both lines because each process counts its own
        // records.
        std::snprintf(head, sizeof head, "%4.4x/%4.4x 000001 ", static_cast<unsigned>(children[i]),
                      static_cast<unsigned>(::getpid()));
        EXPECT_EQ(lines[1 + i].rfind(head, 0), 0u) << lines[1 + i];
        EXPECT_NE(lines[1 + i].find(" 0001 entry SMGR main websessd_main:10"), std::string::npos) << lines[1 + i];
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With the umask cleared in the children, these are exactly the bits the file was created
    // with: owner and group may write, others get nothing.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST(RasTrace, SingleFileNeverFollowsALink)
{
    TempDir dir;
    webtest::write_file(dir / "victim", "untouched\n");
    // The link stands at the very name the single file would get, so opening it in the usual way
    // would append to victim.
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "shared.000").c_str()), 0);
    webtest::run_in_child([&] {
        clear_settings();
        ::setenv("RAS_TRACE", (dir / "shared").c_str(), 1);
        ::setenv("RAS_SINGLE_FILE", "ON", 1);
        RAS_trace_setup();
        EXPECT_EQ(RAS_trace_file.load(), nullptr);
        // Level 0 passes the filters, so only the missing file keeps this record from being
        // written; the call must cope with that.
        RAS_trace("entry", nullptr, 0, 0, "SMGR", "main", "f", 1);
    });
    EXPECT_EQ(webtest::read_file(dir / "victim"), "untouched\n");
}

TEST(RasTrace, OffWithoutABaseName)
{
    webtest::run_in_child([&] {
        clear_settings();
        RAS_trace_setup(); // the settings file is absent here, or names no trace
        // A machine with its own settings file may well have a trace base named there, so the
        // check is made only where the file does not exist.
        if (!webtest::exists(RAS_SETTINGS_FILE)) {
            EXPECT_EQ(RAS_trace_file.load(), nullptr);
        }
        EXPECT_EQ(compare("ras_level", "RAS_LEVEL"), 0);
        // A name that is merely the beginning of another must not match it.
        EXPECT_NE(compare("RAS_LEVE", "RAS_LEVEL"), 0);
    });
}

// The settings file's form, read from text and from a file alike; values that do not
// read keep their defaults.
TEST(RasTrace, SettingsFileForm)
{
    // Each row is a settings text and all the values it must yield; the first row shows the
    // defaults. A line without "=" is ignored. "seven" and an empty value leave the numbers at 10
    // and 100000, while 0 is a valid limit. Of two RAS_KEEP lines the last counts, giving 4. The
    // value starts after the first "=", so "a=b" stays whole, and a blank before or after a name
    // makes it unknown.
    struct Case {
        const char *text;
        const char *base, *components, *types;
        unsigned long level, limit, keep;
        // Unlike the names, this value is compared with its case: ON sets it, on does not.
        bool single_file;
    } cases[] = {
        {"", "", "all", "all", 10, 100000, 100, false},
        {"ras_trace=/x/base\nRaS_LeVeL=7\ncomment line\nRAS_TYPES=entry", "/x/base", "all", "entry", 7, 100000, 100,
         false},
        {"RAS_LEVEL=seven\nRAS_LIMIT=\nRAS_KEEP=3\nRAS_KEEP=4\n", "", "all", "all", 10, 100000, 4, false},
        {"RAS_COMPONENTS=a=b\n RAS_LEVEL=3\nRAS_LEVEL =3\n", "", "a=b", "all", 10, 100000, 100, false},
        {"RAS_SINGLE_FILE=ON\nRAS_LIMIT=0\n", "", "all", "all", 10, 0, 100, true},
        {"RAS_SINGLE_FILE=on\n", "", "all", "all", 10, 100000, 100, false},
    };
    TempDir dir;
    for (const auto &c : cases) {
        webtest::write_file(dir / "RAStrace.dat", c.text);
        // Both readers must agree on every row, so a difference between parsing a text and parsing
        // a file fails here.
        for (const RAS_trace_settings &s :
             {RAS_read_trace_settings_text(c.text), RAS_read_trace_settings_file((dir / "RAStrace.dat").c_str())}) {
            EXPECT_EQ(s.base, c.base) << c.text;
            EXPECT_EQ(s.components, c.components) << c.text;
            EXPECT_EQ(s.types, c.types) << c.text;
            EXPECT_EQ(s.level, c.level) << c.text;
            EXPECT_EQ(s.limit, c.limit) << c.text;
            EXPECT_EQ(s.keep, c.keep) << c.text;
            EXPECT_EQ(s.single_file, c.single_file) << c.text;
        }
    }
    // An absent file is no error: the base stays empty, as with an empty text.
    EXPECT_EQ(RAS_read_trace_settings_file((dir / "absent").c_str()).base, "");
}
