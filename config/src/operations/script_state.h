// What init_dcedcf left for the other script commands.
#pragma once

// Whether init_dcedcf entered the configuration work directory: commands that act on
// "the current directory" act only once it did (else "here" is wherever the caller began).
enum class ScriptWorkDir {
    never_set,   // init_dcedcf was not called in this process
    not_entered, // init_dcedcf could not enter it (reported then)
    entered,
};

ScriptWorkDir ScriptWorkDirState();
