// Archives come from wherever a backup was kept: restoring any stream into a private
// directory must refuse it or restore it, never write outside that directory, and never
// read past what the stream holds.
#include "fuzz_workdir.h"
#include "tar.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fs::path work = fuzz_workdir("fuzz_tar");
    fs::path archive = work / "in.tar", root = work / "root", outside = work / "outside";
    fs::remove_all(root);
    fs::remove_all(outside);
    fs::create_directories(outside);
    if (FILE *f = std::fopen(archive.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    (void)ExtractFiles(nullptr, archive.c_str(), 0, nullptr, root.c_str());
    // the restore stays inside its root: nothing appears beside it
    if (!fs::is_empty(outside))
        std::abort();
    return 0;
}
