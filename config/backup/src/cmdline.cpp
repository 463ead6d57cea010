// cellsave's command line of one run: calling path, program name and the command line of a child.
#include "cmdline.h"

#include "paths.h"

#include <cstring>

// Keeps the arguments a run was started with, so that later code can name the program, look beside
// it for others and start a child with the same arguments. The global is null until main sets it
// and again once main has deleted the object.
cellsaveCmdLine *cmdLine = nullptr;

// Only the argv pointer is kept, so the array must outlive this object.
cellsaveCmdLine::cellsaveCmdLine(int argc, char **argv) : argc_(argc), argv_(argv)
{
    path_ = argc > 0 && argv[0] ? argv[0] : "";
    const char *last = GetFilename(path_.c_str());
    name_ = last ? last : "";
    prefix_ = name_ + ": ";
}

const std::string &cellsaveCmdLine::getCallingPath()
{
    // A flag marks the work as done, so the cached text needs no special value for "not yet".
    if (!have_calling_) {
        calling_ = AppendSlash(GetCommandLocation(path_.c_str()));
        have_calling_ = true;
    }
    return calling_;
}

std::vector<std::string> cellsaveCmdLine::createCmdLine(const std::string &program) const
{
    std::vector<std::string> args{program};
    bool host = false;
    for (int i = 1; i < argc_; ++i) {
        args.emplace_back(argv_[i]);
        if (std::strcmp(argv_[i], "-host") == 0)
            host = true;
    }
    if (!host) {
        args.emplace_back("-host");
        args.emplace_back("local");
    }
    return args;
}
