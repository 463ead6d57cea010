// State shared by the framework's own units.
#ifndef CDS_CMD_INTERNAL_H
#define CDS_CMD_INTERNAL_H

#include <cds/cmd.h>

#include <string>

extern cmd_Proc beforeProc;
extern void *beforeRock;
extern cmd_Proc afterProc;
extern void *afterRock;
extern int implicitCommand; /* cleared the first time a dispatch falls back to "initcmd" */

inline constexpr uint32_t cmd_bit(int slot) { return 1u << slot; }

inline bool cmd_InUse(const cmd_Parm &p) { return p.type != CMD_FREE; }
inline bool cmd_HasValues(const cmd_Parm &p) { return p.items != nullptr; }

/* NName as a value, for callers that need two at once */
std::string cmd_Prefix(const std::string &name, const char *suffix);

/* frees the values of every slot and resets switchSeen */
void cmd_ClearValues(cmd_Syntax *syntax);

/* appends a value (one leading backslash already dropped by the caller when wanted) */
void cmd_AppendValue(cmd_Parm *slot, const char *text);

/* help command and apropos command */
int32_t HelpProc(cmd_Syntax *syntax, void *rock);
int32_t AproposProc(cmd_Syntax *syntax, void *rock);

#endif
