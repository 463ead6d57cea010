// The per-process start-up object: log names, program name, banners, log rotation and the process mutex.
#include <cellconf/dcepath.h>
#include <cellconf/file_utils.h>
#include <cellconf/messages.h>
#include <cellconf/startup.h>
#include <cellconf/strutil.h>

#include <dce/utc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Holds the state that the message and log functions share: log names, failure flags, banner marks
// and one counted mutex. The constructor prepares the mutex, registers the message table and
// derives the log names, so texts can be routed before a program calls an initialise method.
// InitializeLogging then sets the program name, rotates a full log, writes the banner and warns
// when the log is nearly full. Trace and extra logs get their banner later, when PrintAndLog first
// writes to them. The destructor prints a pending message after an exit not marked graceful and
// frees the names.
StartupProcess sp;

namespace {

// Shared by the constructor and both initialise methods: each calls SetupMutex, yet the mutex is
// initialised once.
dce_pthread_once_t mutex_once = dce_pthread_once_init;

// Zero-filled on purpose: GetLogNames takes an empty log_name as the sign that no names were set
// yet.
char *name_buffer() { return new char[StartupProcess::NAME_SIZE](); }

void set_name(char *buf, const std::string &value)
{
    std::snprintf(buf, StartupProcess::NAME_SIZE, "%s", value.c_str());
}

// An empty DCE_CFG_LOGPATH counts as unset. The result ends in '/', so names can be appended
// directly: "/var/log" leads to "/var/log/cellconf.log".
std::string log_directory()
{
    const char *env = std::getenv("DCE_CFG_LOGPATH");
    std::string dir = (env && *env) ? env : std::string(GetDCEPath()) + "/etc";
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// Logs are opened to everybody unless DCE_HARDEN_FILE_PERMS is set; the mode
// of a symbolic link's target is never changed.
void open_log_mode(const char *path)
{
    if (std::getenv("DCE_HARDEN_FILE_PERMS"))
        return;
    // O_NONBLOCK keeps the open from waiting on a FIFO. The check and the mode change both use
    // this descriptor, so they concern the same file even if the name is replaced meanwhile.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        (void)fchmod(fd, 0666);
    close(fd);
}

} // namespace

// The order matters: the mutex comes before anything that may lock it, and the name buffers must
// exist before GetLogNames looks into them.
StartupProcess::StartupProcess()
{
    use_mutex = 1;
    SetupMutex();
    msg_table_registered = 0;
    RegisterDefaultMsgTable();
    log_name = name_buffer();
    backup_log_name = name_buffer();
    fallback_log_name = name_buffer();
    run_log_name = name_buffer();
    trace_log_name = name_buffer();
    extra_log_name = name_buffer();
    program_name = new char[1]();
    log_failed = fallback_failed = 0;
    trace_started = extra_started = 0;
    owner = 0;
    lock_count = 0;
    pending_message = nullptr;
    start_time = nullptr;
    run_log_enabled = 0;
    graceful_exit = 1;
    GetLogNames();
}

StartupProcess::~StartupProcess()
{
    // Has to come before the names are freed, because PrintAndLog still writes to the logs they
    // name.
    if (pending_message) {
        if (!graceful_exit)
            PrintAndLog(pending_message, MSG_SCREEN | MSG_LOG);
        delete[] pending_message;
        pending_message = nullptr;
    }
    for (char **p : {&log_name, &backup_log_name, &fallback_log_name, &run_log_name, &trace_log_name, &extra_log_name,
                     &program_name, &start_time}) {
        delete[] * p;
        *p = nullptr;
    }
}

void StartupProcess::RegisterDefaultMsgTable()
{
    if (msg_table_registered)
        return;
    unsigned32 st;
    dce_msg_define_msg_table(dcf_msg_table, CELLCONF_MSG_COUNT, &st);
    msg_table_registered = 1;
}

// Does nothing once log_name is filled, so a name given through SetLogName is not overwritten.
void StartupProcess::GetLogNames()
{
    if (log_name[0])
        return;
    std::string dir = log_directory();
    set_name(log_name, dir + "cellconf.log");
    set_name(backup_log_name, dir + "cellconf.bck");
    set_name(run_log_name, dir + "cellconf.run");
    set_name(trace_log_name, dir + "cellconf.trc");
    set_name(extra_log_name, dir + "cellconf.dmp");
    set_name(fallback_log_name, std::string(GetDCEPath()) + "/tmp/cellconf.log");
}

// Changes the main log alone; the backup, run and other names stay as they were. A null or empty
// name is ignored.
void StartupProcess::SetLogName(const char *name)
{
    if (name && *name)
        set_name(log_name, log_directory() + name);
}

void StartupProcess::SetProgramName(const char *name)
{
    // Copied before the old name is deleted, so passing the current program_name works too.
    char *copy = Strdup(name ? name : "");
    delete[] program_name;
    program_name = copy;
}

void StartupProcess::SetupMutex()
{
    if (use_mutex)
        dce_pthread_once(&mutex_once, message_once);
}

// May be asked without holding the mutex: owner equals the calling thread only if that thread
// stored it, and no other thread can make this true or false for it.
bool StartupProcess::owned_by_caller() const
{
    dce_pthread_t o = __atomic_load_n(&owner, __ATOMIC_ACQUIRE);
    return o != 0 && dce_pthread_equal(o, dce_pthread_self());
}

// Lets the owning thread lock again by raising lock_count. PrintAndLog depends on this when it
// calls WriteMessageToLog with the mutex held.
void StartupProcess::LockMutex()
{
    if (!use_mutex)
        return;
    if (!owned_by_caller()) {
        dce_pthread_mutex_lock(&mutex);
        __atomic_store_n(&owner, dce_pthread_self(), __ATOMIC_RELEASE);
    }
    ++lock_count;
}

// Calls from a thread that is not the owner are ignored. After two locks the first unlock leaves
// lock_count at 1 and the mutex held; the second releases it.
void StartupProcess::UnlockMutex()
{
    if (!use_mutex || !owned_by_caller())
        return;
    if (--lock_count == 0) {
        // Cleared before the release. Afterwards another thread could already have stored itself
        // as owner, and this store would wipe that out.
        __atomic_store_n(&owner, dce_pthread_t(0), __ATOMIC_RELEASE);
        dce_pthread_mutex_unlock(&mutex);
    }
}

// Drops the lock whatever its depth and without asking who owns it, unlike UnlockMutex.
void StartupProcess::ForceUnlockMutex()
{
    if (!use_mutex)
        return;
    __atomic_store_n(&owner, dce_pthread_t(0), __ATOMIC_RELEASE);
    lock_count = 0;
    dce_pthread_mutex_unlock(&mutex);
}

void StartupProcess::SetGracefulExit() { graceful_exit = 1; }

void StartupProcess::WriteStartMessageToSingleLog(const char *path, const char *text)
{
    if (!path || !*path)
        return;
    // A rule of 66 dashes, then the text indented by ten spaces. Without a text the program name
    // stands in for it.
    std::string banner = std::string(66, '-') + "\n" + std::string(10, ' ');
    if (text)
        banner += text;
    else
        banner += std::string(program_name ? program_name : "") + "\n\n";
    // Done before the write for a log that already exists, and again after it for one that the
    // write has just created.
    open_log_mode(path);
    WriteMessageToLog(path, banner.c_str());
    open_log_mode(path);
}

void StartupProcess::LogStartMessage(int delimiter_only)
{
    LockMutex();
    // A non-null start_time marks the main banner as written, so later calls do nothing, even with
    // another program name.
    if (start_time) {
        UnlockMutex();
        return;
    }
    // Stays empty in the delimiter case; banners written later for other logs then show no time.
    start_time = new char[NAME_SIZE]();
    if (delimiter_only) {
        std::string text = std::string(program_name) + "\n\n";
        WriteStartMessageToSingleLog(log_name, text.c_str());
    } else {
        utc_t now;
        char *text = nullptr;
        // If either time call fails, text stays null and the banner falls back to the program
        // name.
        if (utc_getusertime(&now) == 0 && utc_asclocaltime(start_time, NAME_SIZE, &now) == 0)
            text = cfg_sprintf(304, program_name, start_time, EndMsg);
        else
            start_time[0] = '\0';
        WriteStartMessageToSingleLog(log_name, text);
        cfg_free_msg(text);
    }
    UnlockMutex();
}

void StartupProcess::LogAdditionalStartMessage(const char *path)
{
    char *text = cfg_sprintf(304, program_name, start_time ? start_time : "", EndMsg);
    WriteStartMessageToSingleLog(path, text);
    cfg_free_msg(text);
}

void StartupProcess::LogSingleRunStartMessage()
{
    if (run_log_enabled)
        LogAdditionalStartMessage(run_log_name);
}

void StartupProcess::LogTraceStartMessage()
{
    LockMutex();
    // Checked and set under the mutex, so threads that log their first trace record together still
    // produce one banner.
    if (!trace_started) {
        trace_started = 1;
        LogAdditionalStartMessage(trace_log_name);
    }
    UnlockMutex();
}

void StartupProcess::LogExtraStartMessage()
{
    LockMutex();
    if (!extra_started) {
        extra_started = 1;
        LogAdditionalStartMessage(extra_log_name);
    }
    UnlockMutex();
}

// Size limit in bytes. An unset, non-numeric or out-of-range DCE_CFG_LOG_MAX gives 100000; the
// last case is caught through errno, which strtol sets but does not clear.
long StartupProcess::LogMax()
{
    const char *env = std::getenv("DCE_CFG_LOG_MAX");
    if (env && IsNumber(env)) {
        errno = 0;
        long v = std::strtol(env, nullptr, 10);
        if (errno == 0)
            return v;
    }
    return 100000;
}

// Returns 1 only when the log was really renamed. A log that cannot be examined or is below the
// limit stays in place.
int StartupProcess::BackupDceLogIfNecessary()
{
    long limit = LogMax();
    struct stat st;
    if (PerformStat(log_name, &st, 0) != 0 || st.st_size < limit)
        return 0;
    EraseFile(backup_log_name, 1, 0);
    PutMsg(307, log_name, backup_log_name, EndMsg);
    if (rename(log_name, backup_log_name) == 0)
        return 1;
    // Saved before PutMsg(310), which may change errno, so that message 101 carries the code of
    // the failed rename.
    int err = errno;
    PutMsg(310, EndMsg);
    std::string call = std::string("rename(") + log_name + ", " + backup_log_name + ")";
    PutMsg(101, call.c_str(), -1, err, EndMsg);
    return 0;
}

// Warns only when a backup exists, since the next rotation would erase it. With the default limit
// the threshold is 100000 * 90 / 100 = 90000 bytes.
int StartupProcess::CheckForLogfileThreshold()
{
    long limit = LogMax();
    struct stat st, bst;
    if (PerformStat(log_name, &st, 0) != 0 || PerformStat(backup_log_name, &bst, 0) != 0)
        return 0;
    if (st.st_size < limit * 90 / 100)
        return 0;
    PutMsg(311, log_name, 90, static_cast<int>(limit), backup_log_name, EndMsg);
    PutMsg(312, EndMsg);
    return 1;
}

int StartupProcess::InitializeLogging(const char *program)
{
    SetupMutex();
    SetProgramName(program);
    // Rotation precedes the banner, so that the banner opens the new log instead of ending up in
    // the backup.
    int rotated = BackupDceLogIfNecessary();
    LogStartMessage(0);
    if (run_log_enabled) {
        // The run log covers a single run, so the previous content goes before its banner is
        // written.
        EraseFile(run_log_name, 1, 0);
        LogSingleRunStartMessage();
    }
    // Held back until the banner is written, so that the new log begins with the banner.
    if (rotated)
        PutMsg(308, backup_log_name, EndMsg);
    return CheckForLogfileThreshold();
}

// Leaves out rotation, the run log and the size warning.
void StartupProcess::InitializeLoggingSimple(const char *program)
{
    SetupMutex();
    SetProgramName(program);
    LogStartMessage(0);
}

extern "C" {

// Runs through SetupMutex's once control; initialising the mutex again while it is in use would
// break it.
void message_once(void) { dce_pthread_mutex_init(&sp.mutex, dce_pthread_mutexattr_default); }

void LockMutex(void) { sp.LockMutex(); }

void UnlockMutex(void) { sp.UnlockMutex(); }

void SetGracefulExit(void) { sp.SetGracefulExit(); }

void InitializeLoggingSimple(const char *program) { sp.InitializeLoggingSimple(program); }

// Writes the program name alone as the banner, and nothing if a start message was already written.
void LogProgramDelimeter(const char *program)
{
    sp.SetProgramName(program);
    sp.LogStartMessage(1);
}

} // extern "C"
