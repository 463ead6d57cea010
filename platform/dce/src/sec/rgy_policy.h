// Effective policies, shared by the policy query and the password change.
#pragma once

#include "sec/rgy_site.h"

namespace dce_sec {

// The registry's policy combined with org's ("" for the registry's alone); false with
// *status set for an unknown organisation or a store failure.
bool effective_policy(cell::Store &s, const std::string &org, sec_rgy_plcy_t &out, error_status_t *status);
// error_status_ok, or why clear does not satisfy the policy.
error_status_t password_fits(const sec_rgy_plcy_t &policy, const std::string &clear);

} // namespace dce_sec
