// What libcertlogin's sources share.
#ifndef PKC_SRC_CERTLOGIN_CERTLOGIN_H
#define PKC_SRC_CERTLOGIN_CERTLOGIN_H

#include <pkc/pkinit_cms.h>

namespace certlogin {

// registers the component and its messages, once
void ensure_svc();
// the status of a toolkit result, without the notice
error_status_t translate(int result);

} // namespace certlogin

// translates a non-zero toolkit result where it happened
#define PKC_ET(result) pkinit_cms_ent_to_dce_status_svc((result), __func__, __LINE__)

#endif
