// The agent's self-contained pieces: snmptrap.tbl, the event text of a trap, the
// process table's match, and the heartbeat's comparison of two server lists.
#include "event_text.h"
#include "interface_id.h"
#include "process_table.h"
#include "server_compare.h"
#include "trap_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds small fixed inputs to the agent's parsing, formatting, matching and comparing functions
// and checks the exact results. Each test builds its own input, so their order does not matter.
// FakeEvent assembles events for the two event text tests, and Lists builds the previous and
// current server lists for the comparison. Only the process table test also looks at the live
// system, where it expects to find itself.
TEST(TrapTable, LinesSetTheSettings)
{
    // The expected values stand in the order routing, heartbeat, binlog, trace. The first row,
    // without lines, shows the defaults 1, -1, -1 and 0, so the other rows can be read as
    // differences from them. A number too large for 32 bits is held at 2147483647, and one without
    // digits reads as 0.
    struct Case {
        std::vector<const char *> lines;
        TrapTableSettings want;
    } cases[] = {
        {{}, {1, -1, -1, 0}},
        {{"ROUTING=BinLog\n"}, {1, -1, -1, 0}},
        {{"routing=binlog \n"}, {0, -1, -1, 0}}, // a blank after the value turns it off
        {{"routing=none\n"}, {0, -1, -1, 0}},
        {{"heartbeat=0\n", "binlog= 7\n"}, {1, 0, 7, 0}},
        {{"heartbeat=-3\n"}, {1, -3, -1, 0}},
        {{"  # heartbeat=5\n", "\n", "trace=2\r\n"}, {1, -1, -1, 2}},
        {{"heartbeat=5\n", "HEARTBEAT=9\n"}, {1, 9, -1, 0}},
        {{"heartbeat=abc\n"}, {1, 0, -1, 0}},
        {{"heartbeat=99999999999\n"}, {1, 2147483647, -1, 0}},
        {{"filter=sev:error\n"}, {1, -1, -1, 0}}, // left to the bin-log supplier
    };
    for (const Case &c : cases) {
        // One settings object takes all lines of a case, which is how a later line can override an
        // earlier one: heartbeat 5, then 9, ends as 9.
        TrapTableSettings s;
        for (const char *l : c.lines)
            read_trap_table_line(l, s);
        std::string what = c.lines.empty() ? "(none)" : c.lines.back();
        EXPECT_EQ(s.routing, c.want.routing) << what;
        EXPECT_EQ(s.heartbeat, c.want.heartbeat) << what;
        EXPECT_EQ(s.binlog, c.want.binlog) << what;
        EXPECT_EQ(s.trace, c.want.trace) << what;
    }
}

// A serviceability event with the format and arguments given (items 0 to 15 filled).
struct FakeEvent {
    // The event points into items, and text items point into texts. Both vectors must therefore
    // stay where they are while the event is in use, and a copied FakeEvent would still refer to
    // the original's storage.
    std::vector<ems_attribute_t> items;
    std::vector<std::string> texts;
    ems_event_t event{};
    FakeEvent(const char *argtypes, const char *format, std::vector<ems_attr_value_t> args)
    {
        // Reserved up front because short strings usually keep their characters inside the string
        // object; if the vector grew and moved them, pointers stored by set_text would dangle.
        texts.reserve(64);
        items.resize(16);
        for (auto &i : items)
            i.attr_value.format = ems_c_attr_uint32;
        set_text(2, argtypes);
        set_text(6, format);
        items[14].attr_value.format = ems_c_attr_uint16;
        // Severity 2, which event_severity reports as "ERROR" below.
        items[14].attr_value.tagged_union.uint16_v = 2;
        // Arguments follow the 16 fixed items, so the first one is item 16 and an event without
        // arguments has a count of exactly 16.
        for (auto &a : args) {
            ems_attribute_t at{};
            at.attr_value = a;
            items.push_back(at);
        }
        // Count and address are taken only after the last push_back, since growing the vector may
        // move its items.
        event.count = static_cast<unsigned32>(items.size());
        event.item = items.data();
    }
    void set_text(unsigned pos, const char *t)
    {
        texts.push_back(t);
        items[pos].attr_value.format = ems_c_attr_char_string;
        items[pos].attr_value.tagged_union.char_string_v = texts.back().data();
    }
    std::string text()
    {
        char out[256];
        build_event_text(&event, out, sizeof out);
        return out;
    }
};

// The item borrows the pointer, so the text must outlive the event. The cast is needed because the
// field is not const.
ems_attr_value_t text_arg(const char *s)
{
    ems_attr_value_t v{};
    v.format = ems_c_attr_char_string;
    v.tagged_union.char_string_v = const_cast<char *>(s);
    return v;
}

ems_attr_value_t int_arg(int32_t i)
{
    ems_attr_value_t v{};
    v.format = ems_c_attr_int32;
    v.tagged_union.int32_v = i;
    return v;
}

TEST(EventText, ConversionsTakeTheirArguments)
{
    // Unconvertible specifications are expected to stay in the text as written. A positional
    // argument does not advance the plain ones: after %2$s and %1$d, a plain %d still takes the
    // first argument, 7. Without "l" only the low 16 bits count, so 70000 gives 70000 - 65536 =
    // 4464, and 32768 wraps to -32768 when signed.
    struct Case {
        const char *format;
        std::vector<ems_attr_value_t> args;
        const char *want;
    } cases[] = {
        {"Server %s stopped with %ld.", {text_arg("cdsd"), int_arg(-3)}, "Server cdsd stopped with -3."},
        {"%2$s then %1$d then %d", {int_arg(7), text_arg("two")}, "two then 7 then 7"},
        {"100%% sure %s", {text_arg("x")}, "100%% sure x"},
        {"[%-6s|%05d|%x]", {text_arg("ab"), int_arg(42), int_arg(255)}, "[ab    |00042|ff]"},
        {"%n and %s", {text_arg("safe")}, "%n and safe"}, // %n is never applied
        {"%999999s!", {text_arg("wide")}, "%999999s!"},   // no huge widths
        {"%s %s %s", {text_arg("one")}, "one %s %s"},     // past the last item
        {"%9$s", {text_arg("one")}, "%9$s"},
        {"%d", {text_arg("not a number")}, "%d"}, // the item's kind decides
        {"ends in %", {text_arg("x")}, "ends in %"},
        {"ends in %l", {text_arg("x")}, "ends in %l"},
        // 16 bits without "l", 32 with it, whatever the item holds
        {"%lx %x %lX", {int_arg(-1), int_arg(-1), int_arg(-2)}, "ffffffff ffffffff FFFFFFFE"},
        {"%u %lu %lo", {int_arg(-1), int_arg(-1), int_arg(-1)}, "65535 4294967295 37777777777"},
        {"%d %ld %i", {int_arg(70000), int_arg(70000), int_arg(32768)}, "4464 70000 -32768"},
    };
    for (Case &c : cases) {
        FakeEvent e("%s", c.format, c.args);
        EXPECT_EQ(e.text(), c.want) << c.format;
    }
    FakeEvent without("%s", "No %s arguments.", {}); // 16 items: the format as it stands
    EXPECT_EQ(without.text(), "No %s arguments.");
    FakeEvent no_types("", "Typed %s", {text_arg("x")});
    EXPECT_EQ(no_types.text(), "Typed %s");
    // 200 characters plus three single letters make 203, which fits the 256-byte buffer of text(),
    // so neither the long argument nor those after it may be cut.
    std::string many(200, 'a');
    FakeEvent longer("%s", "%s%s%s%s", {text_arg(many.c_str()), text_arg("b"), text_arg("c"), text_arg("d")});
    EXPECT_EQ(longer.text().size(), 203u);
}

TEST(EventText, SeverityAndOrigin)
{
    FakeEvent e("", "x", {});
    EXPECT_STREQ(event_severity(&e.event).text, "ERROR");
    // The event refers to the items rather than copying them, so this change is seen by the next
    // call.
    e.items[14].attr_value.tagged_union.uint16_v = 7;
    EXPECT_STREQ(event_severity(&e.event).text, "Unknown");
    EXPECT_EQ(event_severity(&e.event).letter, 'U');

    // The cell ends at the slash directly before "hosts", matched in either case, which is why a
    // doubled slash leaves one on the cell name. Without a hosts part, cell and host both get the
    // whole remaining name.
    struct Case {
        const char *origin, *cell, *host;
    } cases[] = {
        {"/.../my.cell/HOSTS/box1", "my.cell", "box1"},
        {"/.../my.cell//hosts/box2", "my.cell/", "box2"},
        {"/.../lonely", "lonely", "lonely"},
        {"box3", "box3", "box3"},
    };
    for (const Case &c : cases) {
        char cell[64], host[128];
        split_origin(c.origin, cell, sizeof cell, host, sizeof host);
        EXPECT_STREQ(cell, c.cell) << c.origin;
        EXPECT_STREQ(host, c.host) << c.origin;
    }
    EXPECT_EQ(stristr(nullptr, "a"), nullptr);
    const char *t = "abc";
    // An empty needle must return the haystack pointer itself, hence the comparison of addresses.
    EXPECT_EQ(stristr(t, ""), t);
    // The match starts at the second "a". A search that resumed after the failed partial match at
    // the first "a", instead of one character further, would miss it.
    EXPECT_STREQ(stristr("xaaab", "AAB"), "aab");
}

TEST(ProcessTable, TheLastMatchWinsAndAgentsAreToldApart)
{
    std::vector<ProcessLine> lines = {
        {10, "/opt/dcelocal/bin/dced"},        {11, "grep dced"},
        {12, "/opt/dcelocal/bin/secd -d"},     {13, "/opt/dcelocal/bin/dced -b"},
        {20, "/opt/dcelocal/bin/cellmibd -d"}, {30, "/usr/sbin/auditd"},
    };
    // Pids 10 and 13 both run dced, and the later line is the one reported.
    EXPECT_EQ(find_process_pid(lines, "dced"), 13);
    EXPECT_EQ(find_process_pid(lines, "secd"), 12);
    EXPECT_EQ(find_process_pid(lines, "cdsd"), 0);
    EXPECT_EQ(find_process_pid(lines, "auditd"), 30);  // the host's own auditd counts
    EXPECT_EQ(find_process_pid(lines, "cellmibd"), 0); // the agent itself
    lines.push_back({21, "/opt/dcelocal/bin/cellmibd -d"});
    EXPECT_EQ(find_process_pid(lines, "cellmibd"), 21); // a second agent

    // only root's processes and the configured user's count: another user's process
    // named like a server, or a set-user-id program someone else started, does not
    lines = {{40, "/opt/dcelocal/bin/cdsd", 0}, {41, "/home/eve/cdsd", 1000}, {42, "su cdsd", kNoUser}};
    EXPECT_EQ(find_process_pid(lines, "cdsd"), 40);
    // With user 1000 configured, pid 41 counts as well and wins as the later line; with 1001 it
    // drops out again and root's pid 40 is left.
    EXPECT_EQ(find_process_pid(lines, "cdsd", 1000), 41);
    EXPECT_EQ(find_process_pid(lines, "cdsd", 1001), 40);
    lines.push_back({44, "/opt/dcelocal/bin/cellmibd -d", 0});
    lines.push_back({45, "/home/eve/cellmibd -d", 1000});
    EXPECT_EQ(find_process_pid(lines, "cellmibd"), 0); // not a second agent

    // The live listing must contain this very process, with its effective user as the owner.
    std::vector<ProcessLine> mine = list_processes();
    bool found_self = false;
    for (const ProcessLine &l : mine)
        if (l.pid == getpid()) {
            found_self = true;
            EXPECT_EQ(l.user, geteuid());
        }
    EXPECT_TRUE(found_self);
}

// Both headers point at the arrays of the same object, so a copied Lists would still refer to the
// original's rows.
struct Lists {
    SvrListRow prev_rows[SVR_LIST_MAX_ROWS]{}, cur_rows[SVR_LIST_MAX_ROWS]{};
    SvrListHdr prev{0, 0, prev_rows}, cur{0, 0, cur_rows};
    // Appends at row_count and then raises it; callers must stay below SVR_LIST_MAX_ROWS. State
    // value 2 gets the text "Available", any other value "Not running".
    static void add(SvrListHdr &l, const char *name, const char *process, int value, int pid)
    {
        SvrListRow &r = l.rows[l.row_count++];
        std::snprintf(r.svr_name, sizeof r.svr_name, "%s", name);
        std::snprintf(r.process_name, sizeof r.process_name, "%s", process);
        std::snprintf(r.state, sizeof r.state, "%s", value == 2 ? "Available" : "Not running");
        r.state_value = value;
        r.pid = pid;
    }
};

TEST(ServerCompare, OneTrapPerChange)
{
    {
        Lists l; // nothing changed
        Lists::add(l.prev, "CDS Server", "cdsd", 2, 5);
        Lists::add(l.cur, "CDS Server", "cdsd", 2, 5);
        EXPECT_TRUE(compare_server_lists(&l.prev, &l.cur).empty());
    }
    {
        Lists l; // stopped, restarted under a new pid, DTS changing its role name
        Lists::add(l.prev, "CDS Server", "cdsd", 2, 5);
        Lists::add(l.prev, "EMS Server", "emsd", 2, 6);
        Lists::add(l.prev, "DTS Local Server", "dtsd", 2, 7);
        Lists::add(l.cur, "CDS Server", "cdsd", 1, 0);
        Lists::add(l.cur, "EMS Server", "emsd", 2, 60);
        Lists::add(l.cur, "DTS Global Server", "dtsd", 2, 7);
        // Only the stop is reported. The new emsd pid, 6 to 60, is no trap while the state stays
        // 2, and the dtsd rows are taken as one server although their names differ.
        auto traps = compare_server_lists(&l.prev, &l.cur);
        ASSERT_EQ(traps.size(), 1u);
        EXPECT_EQ(traps[0].list, &l.cur);
        EXPECT_EQ(traps[0].row, 0);
        EXPECT_EQ(traps[0].kind, kStoppedRunning);
    }
    {
        Lists l; // back to running; one server gone, one new
        Lists::add(l.prev, "CDS Server", "cdsd", 1, 0);
        Lists::add(l.prev, "GDA Server", "gdad", 2, 8);
        Lists::add(l.cur, "CDS Server", "cdsd", 2, 9);
        Lists::add(l.cur, "Audit Server", "auditd", 2, 10);
        auto traps = compare_server_lists(&l.prev, &l.cur);
        ASSERT_EQ(traps.size(), 3u);
        EXPECT_EQ(traps[0].kind, kBecameAvailable);
        // A server that is gone has no row in the current list, so its trap refers to the previous
        // one. Traps hold a list and a row number, not a copy, so the lists must outlive them.
        EXPECT_EQ(traps[1].list, &l.prev);
        EXPECT_EQ(traps[1].kind, kNoLongerConfigured);
        EXPECT_STREQ(l.prev.rows[traps[1].row].svr_name, "GDA Server");
        EXPECT_EQ(traps[2].kind, kBecameAvailable);
        EXPECT_STREQ(l.cur.rows[traps[2].row].svr_name, "Audit Server");
    }
}

TEST(InterfaceId, TextsAreReadOrRefused)
{
    rpc_if_id_t id{};
    EXPECT_EQ(convert_if_id(&id, "004958ae-0167-1ce9-b6f6-10005ab14004,1.0"), 0);
    EXPECT_EQ(id.vers_major, 1);
    EXPECT_EQ(id.vers_minor, 0);
    // A minor version that is not a number is accepted and read as 0.
    EXPECT_EQ(convert_if_id(&id, "257df1c9-c6d3-11ca-8554-08002b1c8f1f,2.x"), 0);
    EXPECT_EQ(id.vers_major, 2);
    EXPECT_EQ(id.vers_minor, 0);
    // Refused are a missing version, a version without a minor part, a malformed UUID and an
    // overlong text, the last one although its digits alone would be valid.
    for (const std::string &bad :
         {std::string("004958ae-0167-1ce9-b6f6-10005ab14004"), std::string("004958ae-0167-1ce9-b6f6-10005ab14004,1"),
          std::string("nouuid,1.0"), "004958ae-0167-1ce9-b6f6-10005ab14004,1." + std::string(250, '0')})
        EXPECT_EQ(convert_if_id(&id, bad.c_str()), 1) << bad;
}

} // namespace
