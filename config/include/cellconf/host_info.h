/* Host names and IPv4 addresses of host records, through the resolver seam
 * (host_resolver.h). `name` buffers hold 256 bytes, `address` buffers 16. */
#ifndef CELLCONF_HOST_INFO_H
#define CELLCONF_HOST_INFO_H

#include "cellconf/records.h"

/* Completes a name and address pair: 0, 184 (the host has no IP protocol) or 194. */
extern "C" int gethostinfo(dce_host_data *host, char *name, char *address);

/* 0, 249 (address without name), 250 (no name at all) or 251 (name without address). */
unsigned get_ip_info(dce_host_data *host, char *name, char *address);
/* The first local address that resolves (array new, 16 bytes), or null; the host's
 * address lists receive every local address that resolves. */
char *get_local_IP_host(dce_host_data *host);
/* A dotted address given as the name moves to the address. Returns 0. */
unsigned fix_ip_info(char *name, char *address);
int IsIpAddrForm(const char *text);

int InsertIPinfoInList(const char *name, const char *address, _adapter_info **list); /* 0 */
int FoundMatchingEntry(_adapter_info *list, const char *name);
int CopyAvAdptrInfoToCfgedAdptr(_adapter_info *adapters, _adapter_info *configured); /* 0 */

#endif
