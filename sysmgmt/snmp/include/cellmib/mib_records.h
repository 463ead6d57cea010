/* The MIB group records: one static record per group of the DCE MIB, reached through
 * its global pointer (grp_N through GroupN). The status collectors write them, the
 * accessors read them; nothing else passes between collecting and answering.
 *
 * A text field is a NUL-terminated buffer of the size given; int32 fields are signed,
 * uint32 fields are counters; `refreshed` and `start_time` are seconds since the epoch.
 * State texts and values go together: 0 "Unknown", 1 "Not running", 2 "Available",
 * 3 "Not configured". */
#ifndef CELLMIB_MIB_RECORDS_H
#define CELLMIB_MIB_RECORDS_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

enum { SVR_LIST_MAX_ROWS = 20 };

/* A record refilled more than this many seconds ago is stale. */
enum { MIB_RECORD_MAX_AGE = 30 };

struct ComponentIdRec { /* grp_1 componentIDGroup */
    char manufacturer[32];
    char product[32];
    char version[16];
    char serial_number[16];
    char installation[28];
    int32_t verify;
    char verify_string[32];
};

struct SoftwareCompRec { /* grp_2 softwareCompInfoGroup */
    char major_version[16];
    char minor_version[16];
    char revision[16];
    char build[16];
    int32_t target_os;
    char language_edition[16];
    char identification_code[16];
    char target_os_string[32];
};

struct SubagentRec { /* grp_3 dceSubagentGroup */
    char subagt_name[32];
    char subagt_up_time[50];
    int32_t heartbeat_interval; /* minutes */
    int32_t binlog_interval;    /* minutes */
    time_t start_time;
};

struct IntervalSetBuf { /* cur_grp3, old_grp3 */
    int32_t binlog_interval;
    int32_t heartbeat_interval;
};

struct HostInfoRec { /* grp_4 dceHostInfoGroup */
    char host_name[64];
    char cell_name[64];
};

struct SvrListRow {
    char svr_name[128];
    char state[16];
    int32_t state_value;
    char process_name[32];
    int32_t pwd_strength;
    int32_t pid;
    int32_t mark;
};

struct SvrListHdr { /* grp_5, grp5_Current, grp5_Previous */
    int32_t row_count;
    time_t refreshed;
    SvrListRow *rows; /* the list's own array of SVR_LIST_MAX_ROWS */
};

struct SvrStatusRec { /* grp_6 dced, grp_7 emsd, grp_15 gdad, grp_20 auditd */
    int32_t pid, uid, gid;
    uint32_t in_rpc_calls, out_rpc_calls, in_rpc_pkts, out_rpc_pkts;
    char state[16];
    int32_t state_value;
    time_t refreshed;
};

struct SecSvrRec { /* grp_8 dceSecSvrGroup */
    int32_t role;  /* 1 master, 2 replica, 0 unknown */
    int32_t mode;  /* 1 service, 2 maintenance, 0 otherwise */
    char upd_time[50];
    int32_t upd_seq;
    int32_t pid, uid, gid;
    uint32_t in_rpc_calls, out_rpc_calls, in_rpc_pkts, out_rpc_pkts;
    char state[16];
    int32_t state_value;
    char role_string[16];
    char mode_string[16];
    time_t refreshed;
};

struct CdsSvrRec { /* grp_9 dceCdsSvrGroup */
    char up_time[50];
    uint32_t child_upd_fails, crucial_reps;
    int32_t max_skew_time; /* seconds */
    uint32_t lookup_path_brokens, sec_fails, skulk_initd, skulk_cmpltd, read_ops, write_ops;
    int32_t pid, uid, gid;
    uint32_t in_rpc_calls, out_rpc_calls, in_rpc_pkts, out_rpc_pkts;
    char state[16];
    int32_t state_value;
    time_t refreshed;
};

struct CdsAdvRec { /* grp_10 dceCdsAdvGroup */
    char up_time[50];
    int32_t pid, uid, gid;
    uint32_t in_rpc_calls, out_rpc_calls, in_rpc_pkts, out_rpc_pkts;
    char state[16];
    int32_t state_value;
    time_t refreshed;
};

struct CdsClerksRec { /* grp_11 dceCdsClerksGroup */
    uint32_t auth_fails, cache_bypasses, cache_hits, misc_ops, read_ops, write_ops;
    time_t refreshed;
};

struct DtsEntityRec { /* grp_16 dceDtsEntityGroup */
    char curr_time[50];
    uint32_t bad_protocols, bad_time_reps, insuf_res, local_not_intersects, sync_cmpltd, sys_errors, too_few_svrs;
    char global_to[32];
    char local_to[32];
    int32_t pid, uid, gid;
    uint32_t in_rpc_calls, out_rpc_calls, in_rpc_pkts, out_rpc_pkts;
    char state[16];
    int32_t state_value;
    time_t refreshed;
};

struct DtsSvrRec {        /* grp_17 dceDtsSvrGroup */
    int32_t role;         /* 1 local, 2 global, 0 otherwise */
    int32_t courier_role; /* 1 courier, 2 backup, 3 noncourier, 0 unknown */
    uint32_t diff_epochs, no_globals, not_responds, provider_errors;
    char role_string[16];
    char courier_role_string[16];
    time_t refreshed;
};

struct CdsClerkRow { /* grp_12 cdsClerkTable: always the one row ent_12 */
    char user[64];
    int32_t uid;
    int32_t pid;
    char up_time[50];
};

struct ClhRow { /* grp_13 cdsCHTable */
    char ch_name[64];
    uint32_t data_corrupts, enable_counts, disable_counts, ref_returns, skulk_fails, entry_misses, root_losts,
        upg_fails, read_ops, write_ops;
};

struct CachedClhRow { /* grp_14 cdsCachedCHTable */
    char ch_name[64];
    char up_time[50];
    uint32_t misc_ops, read_ops, write_ops;
};

struct DtsKnownSvrRow { /* grp_18 dtsKnownSvrTable */
    char svr_name[64];
    char last_polled[50];
    char last_obs_skew[32];
    char used_in_last_sync[32];
    char last_obs_time[50];
    int32_t proto; /* 0 unknown, 1 IEEE 802.3, 2 DECnet, 3 UDP/IP, 4 TCP/IP, 5 RPC */
    char proto_string[16];
};

struct PwdStrengthRow { /* grp_21 pwdStrengthSvrTable */
    char svr_name[16];
    int32_t pid, uid, gid;
    uint32_t in_rpc_calls, out_rpc_calls, in_rpc_pkts, out_rpc_pkts;
    char state[16];
    int32_t state_value;
};

/* Tables: rows 1..row_count of `rows`. The arrays of groups 13, 14, 18 and 21 are
 * malloc'ed blocks owned by the record; their collector frees the old one when it
 * refills, and `rows` is null until the first refill. */
template <class Row>
struct RowTableHdr {
    int32_t row_count;
    time_t refreshed;
    Row *rows;
};

struct TrapRec { /* grp_19 trapsGroup: the trap's variables */
    char event_type[12];
    char event_text[256];
    char event_severity[16];
    char cell_name[64];
    char host_name[128];
    char time[50];
    char program[32];
    char component[32];
    char subcomponent[32];
    int32_t thread_id;
    char file[128];
    int32_t line;
};

extern ComponentIdRec *Group1;
extern SoftwareCompRec *Group2;
extern SubagentRec *Group3;
extern HostInfoRec *Group4;
extern SvrListHdr *Group5, *Group5_Current, *Group5_Previous;
extern SvrStatusRec *Group6, *Group7, *Group15, *Group20;
extern SecSvrRec *Group8;
extern CdsSvrRec *Group9;
extern CdsAdvRec *Group10;
extern CdsClerksRec *Group11;
extern RowTableHdr<CdsClerkRow> *Group12;
extern RowTableHdr<ClhRow> *Group13;
extern RowTableHdr<CachedClhRow> *Group14;
extern DtsEntityRec *Group16;
extern DtsSvrRec *Group17;
extern RowTableHdr<DtsKnownSvrRow> *Group18;
extern TrapRec *Group19;
extern RowTableHdr<PwdStrengthRow> *Group21;
extern IntervalSetBuf *cur_Group3, *old_Group3;

/* Sets every record, both set buffers and the three server lists to zero; points the
 * server lists at their row arrays and grp_12 at its one row (row_count 1). Called
 * once by agent start-up, before any thread that reads or writes them exists. */
void create_instance(void);

/* True when a record refreshed at `refreshed` must be refilled at `now`: the signed
 * difference is more than MIB_RECORD_MAX_AGE seconds (a never-filled record, 0, is). */
bool mib_record_stale(time_t refreshed, time_t now);

/* The fields that a server-list refill may rewrite from another thread (grp_4, the
 * role and update fields of grp_8, the roles of grp_17): writers hold this lock, and
 * the accessors of those groups read under it. */
class MibSharedFieldsLock {
  public:
    MibSharedFieldsLock();
    ~MibSharedFieldsLock();
    MibSharedFieldsLock(const MibSharedFieldsLock &) = delete;
    MibSharedFieldsLock &operator=(const MibSharedFieldsLock &) = delete;
};

#endif
