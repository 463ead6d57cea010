// The agent's report of a failed API call.
#include <cellmib/agent_services.h>

enum : unsigned32 { ssa_s_api_failed = 0x17350036 };

void cellmib_report_api_failure(const char *api, int rc)
{
    dce_svc_printf(DCE_SVC(ssa_svc_handle, "%s%d"), 0, svc_c_sev_error, ssa_s_api_failed, api, rc);
}
