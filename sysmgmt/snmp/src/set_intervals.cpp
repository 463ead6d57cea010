/* SNMP sets of the two poll intervals: a check pass that refuses negative values, and
 * a commit that records the change and opens or closes the poll thread's gate. The
 * gate is held by the request thread exactly while its interval is 0. */
#include "dcemib.h"

#include <cellmib/agent_services.h>
#include <cellmib/mib_records.h>

namespace {

void gate(dce_pthread_mutex_t *mutex, bool close)
{
    int rc = close ? dce_pthread_mutex_lock(mutex) : dce_pthread_mutex_unlock(mutex);
    if (rc != 0) {
        cellmib_report_api_failure(close ? "pthread_mutex_lock" : "pthread_mutex_unlock", rc);
        exit_handler(__LINE__, __FILE__);
    }
}

int32_t set_interval(int32_t pass, const int32_t *value, int32_t SubagentRec::*field, int32_t IntervalSetBuf::*buffer,
                     std::atomic<int32_t> &interval, dce_pthread_mutex_t *mutex)
{
    if (value == nullptr)
        return MIB_FAIL;
    if (pass == MIB_SET_CHECK)
        return *value < 0 ? MIB_FAIL : MIB_OK;
    if (pass != MIB_SET_COMMIT)
        return MIB_FAIL;
    int32_t old_value = Group3->*field;
    int32_t new_value = *value;
    old_Group3->*buffer = old_value;
    cur_Group3->*buffer = new_value;
    Group3->*field = new_value;
    interval.store(new_value);
    if (old_value == 0 && new_value != 0)
        gate(mutex, false);
    else if (old_value != 0 && new_value == 0)
        gate(mutex, true);
    return MIB_OK;
}

} // namespace

int32_t set_aSubagtHeartbeatInterval(int32_t pass, int32_t *value)
{
    return set_interval(pass, value, &SubagentRec::heartbeat_interval, &IntervalSetBuf::heartbeat_interval, iPoll,
                        &hbmutex);
}

int32_t set_aSubagtBinLogInterval(int32_t pass, int32_t *value)
{
    return set_interval(pass, value, &SubagentRec::binlog_interval, &IntervalSetBuf::binlog_interval, iLogPoll,
                        &logmutex);
}
