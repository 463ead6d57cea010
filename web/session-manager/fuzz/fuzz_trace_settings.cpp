// The trace settings file may be edited by hand or planted: any text gives settings, the
// same ones whether it is read from memory or from a file, and each value is its default
// or no longer than the text it came from.
#include <web/ras_trace_settings.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool same(const RAS_trace_settings &a, const RAS_trace_settings &b)
{
    return a.base == b.base && a.components == b.components && a.types == b.types && a.level == b.level &&
           a.limit == b.limit && a.keep == b.keep && a.single_file == b.single_file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // one file in memory, rewritten for each input and read through its /proc name
    static const int fd = memfd_create("fuzz_trace_settings", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0)
        std::abort();
    std::string text(reinterpret_cast<const char *>(data), size);
    RAS_trace_settings from_text = RAS_read_trace_settings_text(text);
    // a value is its default or a piece of the text
    if (from_text.base.size() > text.size())
        std::abort();
    for (const std::string *value : {&from_text.components, &from_text.types})
        if (*value != "all" && value->size() > text.size())
            std::abort();

    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::abort();
    if (!same(from_text, RAS_read_trace_settings_file(path.c_str())))
        std::abort();
    return 0;
}
