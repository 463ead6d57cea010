// What init_dcedcf left for the other script commands.
#pragma once

#include <string>

// True when init_dcedcf moved to the configuration work directory (named in *dir);
// commands that act on "the working directory" act only then.
bool ScriptWorkDirSet(std::string *dir);
