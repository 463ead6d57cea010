// What init_dcedcf left for the other script commands.
#pragma once

#include <string>

// Where init_dcedcf left this process: commands that act on "the working directory" act
// only in the configuration work directory.
enum class ScriptWorkDir {
    never_set,   // init_dcedcf was not called in this process
    not_entered, // init_dcedcf could not enter it (reported then)
    entered,
};

// The state, and the directory (in *dir) once entered.
ScriptWorkDir ScriptWorkDirState(std::string *dir);
