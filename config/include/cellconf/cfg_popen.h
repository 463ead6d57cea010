/* A shell command whose standard output and standard error are read back from a
 * work file "cfg_*" under the DCE path's tmp directory, the way a pipe would be read.
 * Every word a caller inserts into the command must be quoted (ShellQuote). */
#ifndef CELLCONF_CFG_POPEN_H
#define CELLCONF_CFG_POPEN_H

#include <stdio.h>

class cfgPopen {
  public:
    cfgPopen() = default;
    cfgPopen(const cfgPopen &) = delete;
    cfgPopen &operator=(const cfgPopen &) = delete;
    /* Closes the stream and removes the work file. */
    ~cfgPopen();

    /* Runs the command to its end and returns its output as a stream owned by this
     * object, or null when the command could not be started (error holds why). */
    FILE *run(const char *command);
    void SaveError(int err);

    int error = 0;
    char *error_text = nullptr; /* strerror(error), null until a failure */
    char *temp_name = nullptr;  /* the work file */
    FILE *stream = nullptr;

  private:
    void release();
};

#endif
