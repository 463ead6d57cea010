// The directory that holds the configuration lock: <DCE path>/var/cellconf.
#pragma once

#include <string>

// The lock's directory as its path (for messages).
std::string ConfigLockDirPath();

// Opens the lock's directory (O_RDONLY, close-on-exec), making it when `create` is set and
// it is missing. Only root and the installation's user (the owner of <DCE path>) may make
// entries in it or in the directories on its way, and nobody else may open it, so nothing
// in it was put there by another user and nobody else can flock it. A descriptor, or -1
// with errno (ENOENT: missing; EPERM: a directory on the way that another user could
// change, or a lock directory others may open) and `*where` naming the directory at fault.
int OpenConfigLockDir(bool create, std::string *where);
