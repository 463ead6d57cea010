/* The status collectors that fill the MIB group records. They live in
 * sysmgmt/snmp/collectors/, a file per kind of group: static_groups.cpp (groups 1 to 4),
 * server_list.cpp (group 5), server_status.cpp (the server groups 6, 7, 8, 15, 20 and 21),
 * cds_groups.cpp (9 to 14) and dts_groups.cpp (16 to 18); collector_support.* holds what
 * they share.
 *
 * Groups 1 to 4 are filled once at start-up, in that order. The refreshing collectors
 * (groups 6 to 18, 20, 21) take no arguments and return nothing: each refills its
 * record only when mib_record_stale() says so (on the suite clock, dce_clock_time) and
 * then sets `refreshed`; query failures are logged, leave "Unavailable" texts or the
 * earlier values, and never reach the caller. There is no collector for group 19 (the
 * trap builders write it). */
#ifndef CELLMIB_COLLECTORS_H
#define CELLMIB_COLLECTORS_H

#include <cellmib/mib_records.h>

#include <sys/types.h>

#include <map>
#include <string>

/* The user each of dced's server configurations names (its POSIX uid), by server
 * name: what dced last answered, kept while it cannot be asked (empty until it first
 * answers). The process probes count a server's process only when it runs as root or
 * as this user. */
std::map<std::string, uid_t> configured_server_users(void);

void fill_group1_info(void);
void fill_group2_info(void);
void fill_group3_info(void);
void fill_group4_info(void);

/* Refills a server list under gp5mutex: with flag 1 only when the list is stale, with
 * any other flag always. After a refill the list has at least one row. */
void fill_group5_info(SvrListHdr *list, int32_t flag);

void fill_group6_info(void);
void fill_group7_info(void);
void fill_group8_info(void);
void fill_group9_info(void);
void fill_group10_info(void);
void fill_group11_info(void);
void fill_group12_info(void);
void fill_group13_info(void);
void fill_group14_info(void);
void fill_group15_info(void);
void fill_group16_info(void);
void fill_group17_info(void);
void fill_group18_info(void);
void fill_group20_info(void);
void fill_group21_info(void);

#endif
