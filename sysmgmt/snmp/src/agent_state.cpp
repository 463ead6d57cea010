// The agent core's shared state: poll intervals, their mutexes and the serviceability handle.
#include <cellmib/agent_services.h>

std::atomic<int32_t> iPoll{10};
std::atomic<int32_t> iLogPoll{10};
dce_pthread_mutex_t hbmutex;
dce_pthread_mutex_t logmutex;
dce_svc_handle_t ssa_svc_handle;
