// The operations of cellsave: transfers of an archive to and from a file or the
// standard streams, the handlers of the parameter table, and the hand-over to fssave.
#pragma once

#include <string>
#include <vector>

struct PARAM_STRUCT;

int InitProc();

// Backup into file through file.TEMP (0600, renamed over file only when complete), or to
// standard output when file is null. 0; 1 no temporary file; 2 no pipe record; 3 the
// archive failed; 4 the temporary file did not close; 5 it could not be renamed.
int cellsave_GetBytes(unsigned long flags, const char *file);
// Restore from source (null: standard input) under root. 0; 1 the source did not open;
// 2 no pipe record; 3 the archive failed; 4 the source did not close.
int cellsave_PutBytes(unsigned long flags, const char *source, const char *root);
// The two passes of a security restore from standard input, read once into a private
// unlinked file first.
int cellsave_PutBytesTwiceFromStdin(unsigned long first, unsigned long second, const char *root);
// The reason text of an engine result, or nullptr.
const char *cellsave_ErrorMessage(long code);

int cellsave_DoApropos(PARAM_STRUCT *table);
int cellsave_DoBackupCDS(PARAM_STRUCT *table);
int cellsave_DoBackupDFS(PARAM_STRUCT *table);
int cellsave_DoBackupMisc(PARAM_STRUCT *table);
int cellsave_DoBackupSecurity(PARAM_STRUCT *table);
int cellsave_DoRestoreCDS(PARAM_STRUCT *table);
int cellsave_DoRestoreDFS(PARAM_STRUCT *table);
int cellsave_DoRestoreMisc(PARAM_STRUCT *table);
int cellsave_DoRestoreSecurity(PARAM_STRUCT *table);

// fssave's status, or 0x1064a081 when it is nowhere to be found.
int RunFssave(bool frame_on_stderr);
// Runs argv (argv[0] a full path) without a shell; its exit status, 128 + signal when
// killed, -1 when it did not start.
int RunProgram(const char *name, const std::vector<std::string> &argv, bool frame_on_stderr);
