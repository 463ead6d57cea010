// The CGI directory setting of skyhold_addkrb, as any text: accepted, every directory is
// an absolute path of plain names that the text holds as a line of its own, and the
// directories written one a line read back the same; refused, the line named is one of
// the text's, neither blank nor a comment, and no directory is kept.
#include <addkrb_dirs.h>
#include <addkrb_walk.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> dirs, names;
    std::string bad;
    if (addkrb::parse_cgi_dirs(text, dirs, bad)) {
        std::string again;
        for (const std::string &d : dirs) {
            check(addkrb::plain_names(d, names) && d.find('\n') == std::string::npos);
            check(text.find(d) != std::string::npos);
            again += d + "\n";
        }
        std::vector<std::string> reread;
        check(addkrb::parse_cgi_dirs(again, reread, bad) && reread == dirs);
    } else {
        check(dirs.empty() && !bad.empty() && bad[0] != '#' && bad.find('\n') == std::string::npos);
        check(text.find(bad) != std::string::npos);
        check(!addkrb::plain_names(bad, names) || bad.find('\0') != std::string::npos);
    }
    return 0;
}
