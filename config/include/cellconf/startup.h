// The per-process start-up object of libcellconf: log names, program name,
// start banners, log rotation and the recursive process mutex that serialises
// message formatting, screen output and log writes.
#pragma once

#include <dce/dce_pthread.h>

class StartupProcess {
  public:
    enum { NAME_SIZE = 512 };

    char *log_name;          // main configuration log
    char *backup_log_name;   // rotation target of the main log
    char *fallback_log_name; // used when the main log cannot be written
    char *run_log_name;      // log of the current run
    char *trace_log_name;    // action bit 16
    char *extra_log_name;    // action bit 32
    int log_failed;
    int fallback_failed;
    char *program_name;
    char *start_time; // local time of the start banner; null before it
    int trace_started;
    int extra_started;
    int run_log_enabled; // set by the loading program
    int use_mutex;
    int graceful_exit;
    char *pending_message; // set by the loading program; shown at exit unless graceful
    dce_pthread_mutex_t mutex;
    dce_pthread_t owner;
    unsigned short lock_count;
    int msg_table_registered;

    StartupProcess();
    ~StartupProcess();
    StartupProcess(const StartupProcess &) = delete;
    StartupProcess &operator=(const StartupProcess &) = delete;

    void RegisterDefaultMsgTable();
    void GetLogNames();
    void SetLogName(const char *name);
    void SetProgramName(const char *name);
    void SetupMutex();
    void LockMutex();
    void UnlockMutex();
    void ForceUnlockMutex();
    void SetGracefulExit();
    void WriteStartMessageToSingleLog(const char *path, const char *text);
    void LogStartMessage(int delimiter_only);
    void LogAdditionalStartMessage(const char *path);
    void LogSingleRunStartMessage();
    void LogTraceStartMessage();
    void LogExtraStartMessage();
    int BackupDceLogIfNecessary();
    int CheckForLogfileThreshold();
    int InitializeLogging(const char *program);
    void InitializeLoggingSimple(const char *program);

    // the log size limit: DCE_CFG_LOG_MAX when all digits, else 100000
    static long LogMax();

  private:
    bool owned_by_caller() const;
};

extern StartupProcess sp;

extern "C" {
void LockMutex(void);
void UnlockMutex(void);
void SetGracefulExit(void);
void InitializeLoggingSimple(const char *program);
void LogProgramDelimeter(const char *program);
void message_once(void);
}
