/* The files that tell a host where its security servers are: the security site file
 * <DCE path>/etc/security/pe_site (the string bindings of the cell's security servers
 * in the order clients try them) and the Kerberos configuration /krb5/krb.conf (whose
 * line for the cell names the security master's host). rbuildpe_engn rebuilds both
 * from the namespace groups "<cell>/sec-v1" (the master) and "<cell>/sec" (all).
 *
 * Both files are replaced whole by one rename of a new file written beside them
 * (pe_site.new, newkrb.conf), so a reader sees the old or the new list, never none;
 * the previous file is kept as pe_site.old and oldkrb.conf. Any failure leaves the
 * current file as it was. */
#ifndef CELLCONF_SECURITY_SITES_H
#define CELLCONF_SECURITY_SITES_H

#include "cellconf/records.h"

#include <string>

/* One string binding of a security server; lists keep first-seen order without
 * duplicates and are freed with FreeBindingList. */
struct SecBinding {
    char *binding; /* array new */
    SecBinding *next;
};

/* 0; 303, 1443, 13, or the status of the first failing step (reported). */
extern "C" int rbuildpe_engn(void);

/* 1 when the local servers the rebuild reads from answer, else 0. */
int CanRbuildpeRun(void);
/* Appends the string bindings of every member of `group` (at most 30 s on a worker
 * task). The worker's status (0), or the task's failure (1424 time-out); on failure
 * the list is unchanged. */
unsigned get_info_for_server_group(const char *group, SecBinding **list);
/* 0 when the bindings of the first security server of this host's profile were
 * appended to the (empty) list, else 1. */
int get_info_for_preferred_server(const char *cell, SecBinding **list);

/* 0, 1442 (empty list), 1438 (no host name for the master), 2, 5, 1436, 1437. */
unsigned rebuild_krb_cnf(SecBinding *list, const char *cell);
/* 0, 1442, 2, 5, 1436, 1437. */
unsigned rebuild_pe_site(SecBinding *list, const char *cell, const char *dcePath);

int add_to_list(SecBinding **list, const char *binding); /* 0, or 1 out of memory */
int add_server(SecBinding **list);                       /* appends an empty node: 0 or 1 */
void FreeBindingList(SecBinding **list);
int my_random_function(int n); /* 0 .. n-1 */
/* Shuffles every entry but the last (message 1446 for two or more). 0. */
int Randomize_PeSite(SecBinding **list);
/* Records the master's address from the list in cellconf.dat. 0. */
int save_sec_svr_info(SecBinding *list);
/* The master's address (TCP/UDP) or NetBIOS name into the cell record: 0, or 99
 * when a binding does not parse. */
int ProcessSecSvr(SecBinding *list, dce_cell_data *cell);

/* krb.conf's text with the cell's line ("<cell without /.../> <master>") in place of
 * each line whose first word is the cell and that has a second word; *replaced tells
 * whether there was one. Lines of any length are taken whole. */
std::string KrbConfWithMaster(const std::string &text, const char *cell, const std::string &master, bool *replaced);

/* The directory of the Kerberos configuration: "/krb5". */
const char *KrbConfDirectory(void);

#endif
