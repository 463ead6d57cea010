/* The status table of one host: which DCE components are configured and whether their
 * daemons run and answer, one row per configured component in a fixed order.
 *
 * Component letters: 'A' all (daemon mask 0xF57FF), 'D' DCE only (0x757FF), 'F' DFS
 * only (0x80000); any other letter leaves the mask as the caller had it. */
#ifndef CELLCONF_COMPONENT_DISPLAY_H
#define CELLCONF_COMPONENT_DISPLAY_H

#include "cellconf/records.h"

/* Prints the table for hostName (null: this host); listOnly 1 shows the configuration
 * only and probes no daemon for the rows. 1 when the component states cannot be read;
 * the DFS hook's result when the letter covers DFS; else 0. */
extern "C" unsigned short display_component_states(const char *hostName, char letter, int listOnly);

/* The gathering and probing step alone: 0, or 1 when the component states cannot be
 * read (the mask is then untouched). */
unsigned short get_comp_status(const char *hostName, char letter, int listOnly, unsigned *mask, dce_cell_data *cell,
                               char ***strnList, unsigned *running, unsigned *notListening, unsigned *unconfirmed,
                               unsigned *strnRunning, unsigned *strnNotListening, unsigned *strnUnconfirmed);

/* One row: nothing when the state is 0. statusMessage -1: no running column;
 * labelArgument and suffix may be null. Always 0. */
unsigned short show_component_info(int labelMessage, int *shown, int state, int statusMessage,
                                   const char *labelArgument, int indented, const char *suffix);

/* The DCE components' states as component masks (bits are only added) and the daemon
 * maps, printing nothing but the gathering line: 0 or get_comp_status's result. */
unsigned short get_tarvo_status(unsigned *configured, unsigned *partial, unsigned *running, unsigned *notListening,
                                unsigned *unconfirmed);

#endif
