/* The configuration lock: one configuration run at a time holds
 * <DCE path>/var/cellconf/cellconf.sem, which holds its decimal process id.
 *
 * The directory is one only root and the installation's user (the owner of <DCE path>)
 * may enter; it is made on the first run. The file is created exclusively (mode 0644,
 * never through a link) while the directory is flock'ed, so checking for a stale owner
 * and taking over are one step among runs; a flock held longer than 30 s (suite time)
 * belongs to a run that hangs, and the lock counts as taken. A recorded process that no
 * longer exists (kill(pid, 0)) or a file that is not a process id counts as free.
 * Nothing erases a lock file that does not hold the caller's own id. */
#ifndef CELLCONF_CONFIG_LOCK_H
#define CELLCONF_CONFIG_LOCK_H

/* 0 taken; 18 another live process (or this one) owns it, or the directory stayed
 * flock'ed; 104 the file cannot be written, or a directory on its way could be changed
 * by another user than root and the installation's (reported). The handlers for SIGINT, SIGTERM and SIGQUIT stay installed
 * in every case. The arguments are not read. */
unsigned GetandLockSemaphore(int, char *);
/* Erases the lock when it holds this process's id and restores the default
 * handlers. Always 0; the arguments are not read. */
unsigned UnlockAndFreeSemaphore(int, char *);
/* Erases the lock when it holds this process's id. Always 0. */
unsigned CleanupSemaphore(int, char *);

void SetSemSignalHandler(void);
void SetDefaultSignalHandler(void);
/* Removes the lock when this process holds it, then ends the process with
 * status 1; only async-signal-safe calls. */
extern "C" void sem_sig_handler(int);

/* `buffer` must hold at least 50 characters. 0 with the id copied (all digits
 * after removing CR and LF), 0 with the buffer untouched when there is no lock
 * file (or no lock directory yet), 2 for a null buffer, a line that is not all digits (empty included), a
 * link, an unreadable file or a lock directory another user could change. The other
 * arguments are not read. */
int GetPidInfoFromFile(char *buffer, int, char *);
/* 1 the recorded process is alive; 0 no lock or its process is gone; 2 the file
 * is not a process id. */
int CheckPid(void);
/* 1 the file holds this process's id; 0 another id; 2 no file or not an id. */
int IsPidCurrent(void);
/* Creates the lock file with this process's id: 0, 18 when a file is already
 * there, 104 when it cannot be written (reported). */
unsigned SavePid(void);
/* Removes the lock file whatever it holds (a link itself, never its target). */
void ErasePidFile(void);

#endif
