// The frame of a script run: working directory, configuration lock and log.
#include "operations/script_state.h"

#include "cellconf/config_lock.h"
#include "cellconf/dcepath.h"
#include "cellconf/messages.h"
#include "cellconf/rsp_entry.h"
#include "cellconf/script_commands.h"
#include "cellconf/startup.h"
#include "cellconf/system_info.h"
#include "text/format_text.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// What this process's init_dcedcf did; it lives until term_dcedcf or the end.
bool g_holds_lock = false;
ScriptWorkDir g_work_dir_state = ScriptWorkDir::never_set;

} // namespace

ScriptWorkDir ScriptWorkDirState() { return g_work_dir_state; }

extern "C" int init_dcedcf(const char *program)
{
    if (!program)
        program = "";
    std::string dir = FormatText("%s/var/config", GetDCEPath());
    int rc = chdir(dir.c_str());
    if (rc != 0) {
        int err = errno;
        PutMsg(101, "chdir", rc, err, EndMsg);
        // the run goes on where it is, but wildcards no longer apply to "here"
        g_work_dir_state = ScriptWorkDir::not_entered;
    } else {
        g_work_dir_state = ScriptWorkDir::entered;
    }
    if (std::getenv("DCF_PROCESSING_PRE_POST") && std::getenv("DCF_SEM_CHECK_NOT_REQ")) {
        // a script started by a configuration run that holds the lock itself
    } else if (!g_holds_lock) {
        unsigned lock = GetandLockSemaphore(0, nullptr);
        if (lock != 0) {
            if (lock == 18)
                PutMsg(18, program, EndMsg);
            // 104 was reported by the lock itself; nothing here holds the lock
            SetDefaultSignalHandler();
            return 18;
        }
        g_holds_lock = true;
    }
    sp.InitializeLogging(program);
    reset_DCED_wont_start();
    resetRspHostInfo();
    return 0;
}

extern "C" int term_dcedcf(void)
{
    if (g_holds_lock) {
        UnlockAndFreeSemaphore(0, sp.program_name);
        g_holds_lock = false;
    }
    return 0;
}

extern "C" int cfg_check_semaphore(void)
{
    if (g_holds_lock)
        return 1; // held, by this run: its handlers stay
    if (GetandLockSemaphore(0, nullptr) != 0) {
        SetDefaultSignalHandler();
        return 1;
    }
    UnlockAndFreeSemaphore(0, nullptr);
    return 0;
}

extern "C" int cfg_return_or_exit(void) { return 1; }
