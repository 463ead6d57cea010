// The records, scalar and table accessors and the interval sets, in-process over the
// fake collectors.
#include "dcemib.h"
#include "fake_collectors.h"

#include <cellmib/agent_services.h>
#include <cellmib/collectors.h>
#include <cellmib/mib_records.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Calls the accessors directly and compares their answers with the values the fake collectors
// write. Apart from the plain freshness check at the end, tests begin with start_up, which resets
// the settings, stops the clock and creates the records; they then age records by moving the clock
// and watch fake_refills to see whether a collector really ran. Texts are read by their length,
// and releasing one must leave it null and empty. Table tests pass an Index, which the accessor
// may move, and the interval test probes the two gates from a second thread.
std::string text_of(int32_t (*get)(MibString *), void (*release)(MibString *))
{
    MibString s{nullptr, 0};
    EXPECT_EQ(get(&s), MIB_OK);
    std::string out(reinterpret_cast<const char *>(s.chars), static_cast<size_t>(s.len));
    release(&s);
    EXPECT_EQ(s.chars, nullptr);
    EXPECT_EQ(s.len, 0);
    return out;
}

int32_t int_of(int32_t (*get)(int32_t *))
{
    // A value no collector writes, so a getter that returns MIB_OK without storing anything is
    // noticed.
    int32_t v = -12345;
    EXPECT_EQ(get(&v), MIB_OK);
    return v;
}

// what agent start-up does before any accessor runs
void start_up(const char *fake)
{
    // The static makes this run once per process, although start_up runs for every test: a mutex
    // that is already initialised must not be initialised again.
    static bool gates_created = [] {
        return dce_pthread_mutex_init(&hbmutex, dce_pthread_mutexattr_default) == 0 &&
               dce_pthread_mutex_init(&logmutex, dce_pthread_mutexattr_default) == 0;
    }();
    // A failed ASSERT returns from start_up only; the calling test goes on.
    ASSERT_TRUE(gates_created);
    fake_collectors_configure(fake);
    // Must follow the configure call, which sets the clock back to 0, meaning real time. From here
    // time moves only when a test adds to it.
    fake_settings.clock = 1000000;
    create_instance();
}

class Accessors : public ::testing::Test {
  protected:
    void SetUp() override { start_up(""); }
};

TEST_F(Accessors, RecordsReadZeroAndEmptyBeforeAnyFill)
{
    // These getters must answer from the record as create_instance left it, without running a
    // collector.
    EXPECT_EQ(text_of(get_aManufacturer, free_aManufacturer), "");
    EXPECT_EQ(int_of(get_aVerify), 0);
    EXPECT_EQ(text_of(get_aEventText, free_aEventText), "");
    EXPECT_EQ(int_of(get_aLine), 0);
    // The clerk table has its one row from the start, whereas the clearinghouse rows are null
    // until the first refill allocates them.
    EXPECT_EQ(Group12->row_count, 1);
    EXPECT_EQ(Group5->rows[0].svr_name[0], '\0');
    EXPECT_EQ(Group13->rows, nullptr);
}

TEST_F(Accessors, StartUpGroupsAnswerWhatTheCollectorsFilled)
{
    // Group 1 comes before group 2, which copies its serial number.
    fill_group1_info();
    fill_group2_info();
    fill_group3_info();
    fill_group4_info();
    EXPECT_EQ(text_of(get_aManufacturer, free_aManufacturer), "Vantor Corporation");
    EXPECT_EQ(int_of(get_aVerify), 2);
    EXPECT_EQ(text_of(get_aVerifyString, free_aVerifyString), "Verify is not supported");
    EXPECT_EQ(int_of(get_aTargetOperatingSystem), 4);
    EXPECT_EQ(text_of(get_aDCEHostCellName, free_aDCEHostCellName), "fake.cell");
    EXPECT_EQ(int_of(get_aSubagtHeartbeatInterval), 10);
}

TEST_F(Accessors, TextFieldWithoutTerminatorIsCutAtItsWidth)
{
    // Fills the field to its last byte, so no terminator is left. The getter must stop at the
    // field's width and not read on into what follows it.
    std::memset(Group19->event_type, 'x', sizeof Group19->event_type);
    EXPECT_EQ(text_of(get_aEventType, free_aEventType), std::string(sizeof Group19->event_type, 'x'));
}

TEST_F(Accessors, ServerGroupRefillsOnlyWhenOlderThanThirtySeconds)
{
    EXPECT_EQ(int_of(get_aHostSvrPid), 1006); // never filled: refilled on first get
    EXPECT_EQ(fake_refills[6], 1);
    // The age is now exactly 30, which is still fresh; one more second below makes it 31 and
    // brings the second refill.
    fake_settings.clock += 30;
    EXPECT_EQ(int_of(get_aHostSvrStateValue), 2);
    EXPECT_EQ(fake_refills[6], 1);
    fake_settings.clock += 1;
    EXPECT_EQ(text_of(get_aHostSvrState, free_aHostSvrState), "Available");
    EXPECT_EQ(fake_refills[6], 2);
    // the audit server's state value is refreshed like the rest of its group
    EXPECT_EQ(int_of(get_aAuditSvrStateValue), 2);
    EXPECT_EQ(fake_refills[20], 1);
}

// Holds a row index together with the storage it points to. The pointer leads into the object
// itself, so a copy would still refer to the parts of the original. The kind 7 is just a mark by
// which a test can see that accessors leave it alone.
struct Index {
    int32_t parts[2] = {0, 0};
    MibRowIndex index{7, 1, parts};
    explicit Index(int32_t row, int32_t length = 1)
    {
        parts[0] = row;
        index.length = length;
    }
};

TEST_F(Accessors, ColumnGetterFindsRowsBySearchType)
{
    // The table has the default three rows. A positive result is the number of the row that must
    // be found, and anything else is the expected return code. row_after is what the index must
    // hold afterwards: a next search from row 3 finds nothing yet leaves 4, while INT32_MAX stays
    // as it is, since adding 1 would overflow.
    struct Case {
        int32_t search, row, length;
        int32_t result, row_after;
    } cases[] = {
        {MIB_SEARCH_FIRST, 0, 0, 1, 1},
        {MIB_SEARCH_EXACT, 2, 1, 2, 2},
        {MIB_SEARCH_NEXT, 2, 1, 3, 3},
        {MIB_SEARCH_NEXT, 3, 1, MIB_NO_ROW, 4},
        {MIB_SEARCH_EXACT, 0, 1, MIB_NO_ROW, 0},
        {MIB_SEARCH_EXACT, 4, 1, MIB_NO_ROW, 4},
        {MIB_SEARCH_EXACT, -1, 1, MIB_NO_ROW, -1},
        {MIB_SEARCH_EXACT, 1, 0, MIB_NO_ROW, 1},                // an index without parts names no row
        {MIB_SEARCH_NEXT, INT32_MAX, 1, MIB_NO_ROW, INT32_MAX}, // no row after the last number
        {9, 3, 1, 3, 3},                                        // any other search type: exact
    };
    for (const Case &c : cases) {
        Index i(c.row, c.length);
        int32_t v = -1;
        int32_t rc = get_aChReadOps(c.search, &v, &i.index);
        SCOPED_TRACE(testing::Message() << "search " << c.search << " row " << c.row);
        if (c.result > 0) {
            EXPECT_EQ(rc, MIB_OK);
            // Row 3, for example, must give 1302. On a miss the value has to stay at the -1 set
            // above.
            EXPECT_EQ(v, 1300 + c.result - 1);
        } else {
            EXPECT_EQ(rc, c.result);
            EXPECT_EQ(v, -1);
        }
        EXPECT_EQ(i.parts[0], c.row_after);
        EXPECT_EQ(i.index.kind, 7);
    }
}

TEST_F(Accessors, EntryGetterFillsOneRowAndMovesTheCallersIndex)
{
    Index i(1);
    // The getter sets this pointer, and the test must hand the record back through
    // free_cdsCHEntry, which has to accept null as well.
    cdsCHEntryValue *rec = nullptr;
    ASSERT_EQ(get_cdsCHEntry(MIB_SEARCH_NEXT, &rec, &i.index), MIB_OK);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(i.parts[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec->aChName.chars), rec->aChName.len), "/.../fake.cell/ch2");
    EXPECT_EQ(rec->aChReadOps, 1301); // every column from the same row
    EXPECT_EQ(rec->aChWriteOps, 1311);
    free_cdsCHEntry(rec);
    free_cdsCHEntry(nullptr);

    Index past(3);
    // Starts from a pointer that is not null, so that the getter's clearing of it can be seen; it
    // is never followed.
    rec = reinterpret_cast<cdsCHEntryValue *>(&past); // must come back null
    EXPECT_EQ(get_cdsCHEntry(MIB_SEARCH_NEXT, &rec, &past.index), MIB_NO_ROW);
    EXPECT_EQ(rec, nullptr);

    // Starts with no parts at all; a first search must set both the length and the row number.
    Index first(0, 0);
    dtsKnownSvrEntryValue *dts = nullptr;
    ASSERT_EQ(get_dtsKnownSvrEntry(MIB_SEARCH_FIRST, &dts, &first.index), MIB_OK);
    EXPECT_EQ(first.index.length, 1);
    EXPECT_EQ(first.parts[0], 1);
    EXPECT_EQ(dts->aDtsSvrProto, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dts->aDtsSvrProtoString.chars), dts->aDtsSvrProtoString.len), "RPC");
    free_dtsKnownSvrEntry(dts);
}

TEST(TableAccessors, EmptyTableEndsAtOnceAndPlaceholdersFillTheServerList)
{
    // Both row counts are 0, yet only the clearinghouse table ends at once: the server list
    // collector puts in its "Not configured" row.
    start_up("rows13=0,rows5=0");
    Index i(0, 0);
    cdsCHEntryValue *rec = nullptr;
    EXPECT_EQ(get_cdsCHEntry(MIB_SEARCH_FIRST, &rec, &i.index), MIB_NO_ROW);
    EXPECT_EQ(rec, nullptr);

    Index s(0, 0);
    dceHostSvrEntryValue *svr = nullptr;
    ASSERT_EQ(get_dceHostSvrEntry(MIB_SEARCH_FIRST, &svr, &s.index), MIB_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(svr->aDCESvrState.chars), svr->aDCESvrState.len), "Not configured");
    EXPECT_EQ(svr->aDCESvrStateValue, 3);
    free_dceHostSvrEntry(svr);
}

TEST(TableAccessors, ClerkTableHasOneRowRefilledOnEveryCall)
{
    start_up("");
    Index one(1);
    int32_t pid = 0;
    EXPECT_EQ(get_aClerkPid(MIB_SEARCH_EXACT, &pid, &one.index), MIB_OK);
    EXPECT_EQ(pid, 1212);
    // The index is the row number, not the process id, so 1212 must find nothing although that is
    // the clerk's pid.
    Index by_pid(1212);
    EXPECT_EQ(get_aClerkPid(MIB_SEARCH_EXACT, &pid, &by_pid.index), MIB_NO_ROW);
    Index row(1);
    cdsClerkEntryValue *rec = nullptr;
    // The calls above have already been counted, so only the difference belongs to the entry
    // getter.
    int before = fake_refills[12];
    ASSERT_EQ(get_cdsClerkEntry(MIB_SEARCH_EXACT, &rec, &row.index), MIB_OK);
    EXPECT_EQ(fake_refills[12] - before, 4); // once per column
    free_cdsClerkEntry(rec);
}

TEST(TableAccessors, ServerListRefillsOnceWithinThirtySeconds)
{
    start_up("");
    // Two separate indexes, so the second call does not depend on what the first did to its own.
    Index a(1), b(1);
    int32_t v = 0;
    EXPECT_EQ(get_aDCESvrStateValue(MIB_SEARCH_EXACT, &v, &a.index), MIB_OK);
    fake_settings.clock += 10;
    EXPECT_EQ(get_aDCESvrStateValue(MIB_SEARCH_EXACT, &v, &b.index), MIB_OK);
    // This holds only if the accessor asks the collector to respect the age of the list, which is
    // flag 1.
    EXPECT_EQ(fake_refills[5], 1);
}

// the gate is closed when a thread other than the request thread cannot take it
bool gate_closed(dce_pthread_mutex_t *gate)
{
    int got = -1;
    // The request thread may hold the gate itself, so its own attempt would not show how the gate
    // looks to others.
    std::thread t([&] {
        // The DCE call returns 1 when it took the mutex and 0 when it is held elsewhere, unlike
        // the POSIX one, where 0 means success.
        got = dce_pthread_mutex_trylock(gate);
        // Gives the gate back in the thread that took it, so probing does not change its state.
        if (got == 1)
            dce_pthread_mutex_unlock(gate);
    });
    t.join();
    return got == 0;
}

TEST_F(Accessors, IntervalSetsCheckThenCommitAndMoveTheGates)
{
    struct Interval {
        int32_t (*set)(int32_t, int32_t *);
        int32_t (*get)(int32_t *);
        std::atomic<int32_t> *poll;
        dce_pthread_mutex_t *gate;
        // Picks the field of the set buffers that belongs to this interval, so one loop can check
        // both.
        int32_t IntervalSetBuf::*buffer;
    } intervals[] = {
        {set_aSubagtHeartbeatInterval, get_aSubagtHeartbeatInterval, &iPoll, &hbmutex,
         &IntervalSetBuf::heartbeat_interval},
        {set_aSubagtBinLogInterval, get_aSubagtBinLogInterval, &iLogPoll, &logmutex, &IntervalSetBuf::binlog_interval},
    };
    for (const Interval &x : intervals) {
        // Both intervals go back to 10 and are copied into the record, because the previous round
        // ended with 3.
        iPoll = 10;
        iLogPoll = 10;
        fill_group3_info();
        int32_t v = -1;
        // A negative interval is refused, while 0 is allowed.
        EXPECT_EQ(x.set(MIB_SET_CHECK, &v), MIB_FAIL);
        v = 0;
        EXPECT_EQ(x.set(MIB_SET_CHECK, &v), MIB_OK);
        EXPECT_EQ(int_of(x.get), 10); // a check stores nothing
        EXPECT_FALSE(gate_closed(x.gate));

        // A commit of 0 closes the gate and any other value here opens it. The repeats matter: a
        // second 0 must not try to take a gate already held, and 7 after 5 must not release one
        // that is already open. The last step leaves the gate open.
        struct Step {
            int32_t value;
            bool closed;
        } steps[] = {{0, true}, {0, true}, {5, false}, {7, false}, {0, true}, {3, false}};
        int32_t previous = 10;
        for (const Step &s : steps) {
            v = s.value;
            ASSERT_EQ(x.set(MIB_SET_COMMIT, &v), MIB_OK);
            EXPECT_EQ(int_of(x.get), s.value);
            EXPECT_EQ(x.poll->load(), s.value);
            EXPECT_EQ(cur_Group3->*x.buffer, s.value);
            // The old buffer keeps the value before this commit: 10 after the first step, 0 after
            // the second and third, then 5 after the fourth.
            EXPECT_EQ(old_Group3->*x.buffer, previous);
            EXPECT_EQ(gate_closed(x.gate), s.closed) << "after setting " << s.value;
            previous = s.value;
        }
    }
}

TEST(RecordFreshness, StaleOnlyBeyondThirtySecondsSigned)
{
    EXPECT_TRUE(mib_record_stale(0, 1000));
    EXPECT_FALSE(mib_record_stale(1000, 1030));
    EXPECT_TRUE(mib_record_stale(1000, 1031));
    // The age is -1000 here; taken as unsigned it would be huge, and the record would look stale.
    EXPECT_FALSE(mib_record_stale(2000, 1000)); // a clock that went back is not stale
}

} // namespace
