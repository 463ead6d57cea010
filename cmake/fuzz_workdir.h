// The private directory of a fuzz target that writes files: made once under $TMPDIR
// (/tmp when unset) and removed, with whatever the target left in it, when the target
// exits. A crash leaves it behind beside the input that caused it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline const std::string &fuzz_workdir(const char *name)
{
    // kept on the heap for good: the handler that removes it runs after static objects die
    static const std::string *dir = [name] {
        const char *tmp = std::getenv("TMPDIR");
        auto *made =
            new std::string(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX");
        if (mkdtemp(made->data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return made;
    }();
    return *dir;
}
