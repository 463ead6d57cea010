// The MIB group records, their creation, staleness and the lock of their shared fields.
#include <cellmib/mib_records.h>

#include <cellmib/agent_services.h>

#include <cstring>

namespace {

// Holds the static storage behind the agent's group records and exposes it through the Group
// pointers. create_instance puts the records into their starting state and has to run before the
// records are used, as it attaches the row arrays to their headers. Code that touches the shared
// fields holds a MibSharedFieldsLock for the length of a scope.
ComponentIdRec grp_1;
SoftwareCompRec grp_2;
SubagentRec grp_3;
HostInfoRec grp_4;
SvrListHdr grp_5, grp5_Current, grp5_Previous;
SvrListRow entry_5[SVR_LIST_MAX_ROWS], entry_5_Current[SVR_LIST_MAX_ROWS], entry_5_Previous[SVR_LIST_MAX_ROWS];
SvrStatusRec grp_6, grp_7, grp_15, grp_20;
SecSvrRec grp_8;
CdsSvrRec grp_9;
CdsAdvRec grp_10;
CdsClerksRec grp_11;
RowTableHdr<CdsClerkRow> grp_12;
CdsClerkRow ent_12;
RowTableHdr<ClhRow> grp_13;
RowTableHdr<CachedClhRow> grp_14;
DtsEntityRec grp_16;
DtsSvrRec grp_17;
RowTableHdr<DtsKnownSvrRow> grp_18;
TrapRec grp_19;
RowTableHdr<PwdStrengthRow> grp_21;
// An interval commit stores the new value in the first buffer and the one it replaced in the
// second.
IntervalSetBuf cur_grp3, old_grp3;

// Initialised statically, so the lock works even before create_instance has run.
pthread_mutex_t shared_fields_mutex = PTHREAD_MUTEX_INITIALIZER;

// Taking a reference keeps an array argument from decaying to a pointer, so sizeof covers all rows
// of the entry tables.
template <class T>
void zero(T &record)
{
    std::memset(static_cast<void *>(&record), 0, sizeof record);
}

} // namespace

ComponentIdRec *Group1 = &grp_1;
SoftwareCompRec *Group2 = &grp_2;
SubagentRec *Group3 = &grp_3;
HostInfoRec *Group4 = &grp_4;
SvrListHdr *Group5 = &grp_5;
SvrListHdr *Group5_Current = &grp5_Current;
SvrListHdr *Group5_Previous = &grp5_Previous;
SvrStatusRec *Group6 = &grp_6;
SvrStatusRec *Group7 = &grp_7;
SecSvrRec *Group8 = &grp_8;
CdsSvrRec *Group9 = &grp_9;
CdsAdvRec *Group10 = &grp_10;
CdsClerksRec *Group11 = &grp_11;
RowTableHdr<CdsClerkRow> *Group12 = &grp_12;
RowTableHdr<ClhRow> *Group13 = &grp_13;
RowTableHdr<CachedClhRow> *Group14 = &grp_14;
SvrStatusRec *Group15 = &grp_15;
DtsEntityRec *Group16 = &grp_16;
DtsSvrRec *Group17 = &grp_17;
RowTableHdr<DtsKnownSvrRow> *Group18 = &grp_18;
TrapRec *Group19 = &grp_19;
SvrStatusRec *Group20 = &grp_20;
RowTableHdr<PwdStrengthRow> *Group21 = &grp_21;
IntervalSetBuf *cur_Group3 = &cur_grp3;
IntervalSetBuf *old_Group3 = &old_grp3;

void create_instance(void)
{
    zero(grp_1);
    zero(grp_2);
    zero(grp_3);
    zero(grp_4);
    zero(cur_grp3);
    zero(old_grp3);
    zero(grp_6);
    zero(grp_7);
    zero(grp_8);
    zero(grp_9);
    zero(grp_10);
    zero(grp_11);
    zero(grp_15);
    zero(grp_16);
    zero(grp_17);
    zero(grp_19);
    zero(grp_20);
    zero(entry_5);
    zero(entry_5_Current);
    zero(entry_5_Previous);
    grp_5 = SvrListHdr{0, 0, entry_5};
    grp5_Current = SvrListHdr{0, 0, entry_5_Current};
    grp5_Previous = SvrListHdr{0, 0, entry_5_Previous};
    zero(ent_12);
    // This table has one static row, so it needs no heap memory, unlike the four below.
    grp_12 = RowTableHdr<CdsClerkRow>{1, 0, &ent_12};
    // the heap tables start empty; create_instance runs once, before any refill
    grp_13 = RowTableHdr<ClhRow>{0, 0, nullptr};
    grp_14 = RowTableHdr<CachedClhRow>{0, 0, nullptr};
    grp_18 = RowTableHdr<DtsKnownSvrRow>{0, 0, nullptr};
    grp_21 = RowTableHdr<PwdStrengthRow>{0, 0, nullptr};
}

// The comparison is strict: a record aged exactly MIB_RECORD_MAX_AGE is still fresh. A refresh
// time later than now gives a negative age and also counts as fresh.
bool mib_record_stale(time_t refreshed, time_t now) { return now - refreshed > MIB_RECORD_MAX_AGE; }

// The mutex is not recursive, so a thread must not create a second lock while it holds one.
MibSharedFieldsLock::MibSharedFieldsLock()
{
    int rc = pthread_mutex_lock(&shared_fields_mutex);
    if (rc != 0) {
        cellmib_report_api_failure("pthread_mutex_lock", rc);
        exit_handler(__LINE__, __FILE__);
    }
}

MibSharedFieldsLock::~MibSharedFieldsLock()
{
    int rc = pthread_mutex_unlock(&shared_fields_mutex);
    if (rc != 0) {
        cellmib_report_api_failure("pthread_mutex_unlock", rc);
        exit_handler(__LINE__, __FILE__);
    }
}
