// The command line of one run: program path and name, message prefix, the command's
// directory, and the argument vector handed to fssave.
#pragma once

#include <string>
#include <vector>

class cellsaveCmdLine {
  public:
    cellsaveCmdLine(int argc, char **argv);

    const std::string &programPath() const { return path_; }
    const std::string &programName() const { return name_; }
    const std::string &prefix() const { return prefix_; }
    int argc() const { return argc_; }
    char **argv() const { return argv_; }
    // the command's directory ending in "/" ("/" when it has none), computed once
    const std::string &getCallingPath();
    // program, every argument after argv[0] unchanged, then "-host" "local" unless an
    // argument is exactly "-host"
    std::vector<std::string> createCmdLine(const std::string &program) const;

  private:
    std::string path_, name_, prefix_, calling_;
    bool have_calling_ = false;
    int argc_;
    char **argv_;
};

extern cellsaveCmdLine *cmdLine;
