// The principals' current secret keys in the registry: one version per principal,
// kept only as a salted hash of the key bytes, so neither the store nor a dump can
// give a key away; a key offered by a login is checked against the hash.
// Fixture record:
//   key <principal> <version> <secret> <changed> <lifetime>
// <secret> is the stored hash (as for account passwords), or "=<16 hex digits>", the
// 8 key bytes, hashed as the record is loaded. <changed> is when the key was set
// (seconds since the epoch), <lifetime> how many seconds it may be used before it is
// to be changed (0: no limit). The principal must exist first.
#pragma once

#include <cell/store.h>

namespace cell {

constexpr size_t registry_key_size = 8;

struct RegistryKey {
    std::string name;
    long long version = 0;
    long long changed = 0;
    long long lifetime = 0;
};

// The principal's key record; false when it has none (err set only on a store failure).
bool registry_key(Store &s, const std::string &name, RegistryKey &out, std::string &err);
// Whether key (registry_key_size bytes) is the principal's current key of that
// version; version 0 matches any version.
bool registry_key_matches(Store &s, const std::string &name, long long version, const unsigned char *key,
                          std::string &err);
// Makes key the principal's current key, version and change time; keeps the lifetime
// of an earlier record. Returns "" or an error text.
std::string registry_key_set(Store &s, const std::string &name, long long version, const unsigned char *key,
                             long long changed);

} // namespace cell
