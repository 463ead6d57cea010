#include <cellmib/agent_services.h>

std::atomic<int32_t> iPoll{10};
std::atomic<int32_t> iLogPoll{10};
pthread_mutex_t hbmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t logmutex = PTHREAD_MUTEX_INITIALIZER;
