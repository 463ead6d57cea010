// The registry's policies and properties in the cell store.
// Fixture records:
//   policy <org | -> <min-length> <lifetime> <expiration-date> <account-lifespan> <flags>
//   property <name> <value>
// "-" is the registry's own policy; an organisation's policy needs its org record first.
// Lifetimes are seconds, dates seconds since the epoch, 0 for none; flags are a number
// (1: no passwords of blanks only, 2: a character other than letters and digits needed).
// Properties are numbers: min-ticket-lifetime, default-cert-lifetime, low-unix-id-person,
// low-unix-id-group, low-unix-id-org, max-unix-id, flags; an absent one has its default.
#pragma once

#include <cell/store.h>

namespace cell {

struct PolicyRow {
    long long min_length = 0, lifetime = 0, exp_date = 0, lifespan = 0, flags = 0;
};

// The policy of org ("" for the registry's own); false when none is stored.
bool policy_of(Store &s, const std::string &org, PolicyRow &out, std::string &err);
// The stricter of each field of two policies (0 counting as no limit).
PolicyRow policy_combine(const PolicyRow &a, const PolicyRow &b);

struct PropertyDefault {
    const char *name;
    long long value;
};
// Every property with its default, in dump order.
const std::vector<PropertyDefault> &property_names();
// The stored value of a property, else its default.
long long property_value(Store &s, const std::string &name, std::string &err);

} // namespace cell
