// Shared steps of the directory clerk calls: names, the flag record, finding entries.
#pragma once

#include <dce/cds.h>

#include "../rpcns/ns_internal.h"

#include <memory>
#include <string>
#include <vector>

namespace dce::cds {

// Fills the flag record and returns CDS_SUCCESS, CDS_EMPTY or result.
int finish(cdsFlagStat_t *flags, int status, int result = CDS_ERROR);
// Puts the longest existing part of a name (a full name) in fsPartialRes, cut to fit.
void set_partial(cdsFlagStat_t *flags, const std::string &full);
// The installation's store (cell::default_path()), looked up once per call: the fault
// table and the kept rows go by it.
const std::string &store_path();
// True when the fault table makes the call fail; rc is then what the call returns.
bool faulted(const char *call, cdsFlagStat_t *flags, int &rc);
bool faulted(const char *call, const std::string &path, cdsFlagStat_t *flags, int &rc);
// Whether an entry of the kind can be read as the entry type (0: any).
bool kind_fits(int kind, int entry_type);
// Whether an entry of the kind answers attr with a value made from its times when none
// is stored (every entry its CDS_CTS and CDS_UTS, directories their version,
// clearinghouses their class and state).
bool from_times(int kind, const char *attr);
// The cell-relative name ("/.:/...") of a caller's name, or a CDS status; cell: the
// cell name to read it with (else read from the configuration).
int name_of(const char *text, std::string &out, const std::string *cell = nullptr);
// Unknown entry: the longest existing prefix of the name goes in fsPartialRes.
int unknown(cell::Store &s, const std::string &name, cdsFlagStat_t *flags);
// Clears fsPartialRes, reads the caller's name and opens the store (a store that does not
// exist yet is an unknown entry when only reading); CDS_SUCCESS or the status, already in the flags.
// cell: the cell name to read the caller's name with (else read from the configuration).
int open_named(const char *text, bool write, std::unique_ptr<cell::Store> &s, std::string &name, cdsFlagStat_t *flags,
               const std::string *cell = nullptr);
// Finds the entry of the name, soft links inside it followed (name becomes the entry's own
// name); CDS_SUCCESS or the status, already in the flags.
int find_entry(cell::Store &s, std::string &name, cell::NsEntry &e, cdsFlagStat_t *flags);
// Opens the store and finds the entry of the type (0: any), soft links inside the
// name followed; CDS_SUCCESS or the status, already in the flags.
int entry_of(const char *text, int entry_type, bool write, std::unique_ptr<cell::Store> &s, std::string &name,
             cell::NsEntry &e, cdsFlagStat_t *flags, const std::string *cell = nullptr);
// entry_of answered from the rows the clerk keeps (of the store at path), with the
// stored values of attr; -1 when they do not hold the entry (then ask entry_of).
int kept_entry_of(const std::string &path, const char *text, int entry_type, const char *attr, cell::NsEntry &e,
                  std::vector<cell::NsValue> &values, cdsFlagStat_t *flags);
// Creates an entry of the kind; CDS_SUCCESS or the status.
int create(const char *text, int kind, cdsFlagStat_t *flags, std::unique_ptr<cell::Store> &s, std::string &name);

} // namespace dce::cds
