// The one place where response-file sections and the cell and host records meet:
// record to list before a pass (the file's defaults, or the values to write), list to
// record after a read (with the component states and their prerequisites).
#pragma once

#include "cellconf/records.h"

#include <cstdint>

class CCellValueList;
class CHostValueList;
class CComponentValueList;

#include <string>

class CDataHose {
  public:
    // list to record
    void copy(dce_cell_data *cell, CCellValueList *list);
    void copy(dce_cell_data *cell, CHostValueList *first);
    // record to list
    void copy(CCellValueList *list, dce_cell_data *cell);
    void copy(CHostValueList *first, dce_host_data *host);

    // The values of the record this hose refused to give its lists, each reported with
    // message 266: texts a response file cannot carry as they stand (rspCarriesValue),
    // refused while writing a file.
    int refused() const { return refused_; }

    // Empties every text of the record that a response file cannot carry as it stands
    // (see rspCarriesValue), each reported with message 266: the number emptied.
    static int dropUncarriedValues(dce_cell_data *cell);

    // Protocol words ("tcpip", "tcpip_connection_oriented", "tcpip_connectionless",
    // "all") into the set; null or blank text leaves it alone.
    static void selectProtocols(const char *text, uint16_t *set);
    // The words of the set (new[] text, caller deletes): "none" for an empty set.
    static char *getProtocols(uint16_t set);
    // Non-zero when the two host names name the same host: equal without regard
    // to case, or a short name that resolves to the other.
    static int isSameTCPIPName(const char *a, const char *b);
    // The official name a short host name resolves to (its address, then that address's
    // name), as the comparison above asks the resolver: 1, or 0 when it does not resolve.
    static int officialTCPIPName(const char *shortName, std::string *official);

    static void updateComponentInfo(dce_host_data *host, CComponentValueList *section, int bit);
    static void updateComponentInfo2(dce_host_data *host, int16_t *state, int value, int16_t *reconfigure, int bit,
                                     uint32_t mask);
    static int translateConfigState(int state, int reconfigure);
    static void setClientState(dce_host_data *host, CComponentValueList *client);

  private:
    int refused_ = 0;
};
