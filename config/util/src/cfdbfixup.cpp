// cfdbfixup: replaces one item's line in dce_cf.db with the value from the file of the
// item's name in the current directory; the previous file stays as dce_cf.db.OLD.
//
// Both files are replaced whole (temporary file, fsync, rename), the backup first, so
// every reader of dce_cf.db finds either the old or the new file, and a failure at
// any step leaves dce_cf.db as it was.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cellconf/safe_file.h>
#include <dce/dce_cf.h>

namespace {

struct Item {
    const char *argument; // also the value file's name
    const char *key;      // key word without its separator
    bool joined;          // every value line joined by blanks on one line
};

const Item kItems[] = {
    {"cell_name", "cellname", false},
    {"host_name", "hostname", false},
    {"cell_aliases", "cellaliases", true},
};

void PrintUsage() { std::fprintf(stderr, "\nUsage : cfdbfixup cell_name | host_name | cell_aliases\n\n"); }

// The lines of a file, each without its line end; false when it cannot be read.
bool ReadLines(const std::string &path, std::vector<std::string> *lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream all;
    all << in.rdbuf();
    if (in.bad())
        return false;
    std::string text = all.str();
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines->push_back(text.substr(start));
            break;
        }
        lines->push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return true;
}

bool IsValueLine(const std::string &line) { return !line.empty() && line[0] != '#'; }

bool HoldsKey(const std::string &line, const std::string &key)
{
    return line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
           (line[key.size()] == ' ' || line[key.size()] == '\t');
}

} // namespace

int main(int argc, char **argv)
{
    const Item *item = nullptr;
    if (argc == 2)
        for (const Item &i : kItems)
            if (std::strcmp(argv[1], i.argument) == 0)
                item = &i;
    if (!item) {
        PrintUsage();
        return 1;
    }

    char *unresolved_c = dce_cf_db_path();
    std::string unresolved = unresolved_c ? unresolved_c : "/opt/dcelocal/dce_cf.db";
    std::free(unresolved_c);
    char *resolved_c = realpath(unresolved.c_str(), nullptr);
    if (!resolved_c) {
        std::fprintf(stderr, "Establishing the full name for %s failed\n", unresolved.c_str());
        return 1;
    }
    std::string db = resolved_c;
    std::free(resolved_c);
    size_t slash = db.rfind('/');
    std::string backup = (slash == std::string::npos ? std::string() : db.substr(0, slash + 1)) + "dce_cf.db.OLD";

    std::vector<std::string> values;
    if (!ReadLines(item->argument, &values)) {
        std::fprintf(stderr, "File open for %s failed\n", item->argument);
        return 1;
    }
    size_t first = 0;
    while (first < values.size() && !IsValueLine(values[first]))
        ++first;
    if (first == values.size()) {
        std::fprintf(stderr, "%s is not a valid file\n", item->argument);
        return 1;
    }

    std::ifstream old_in(db, std::ios::binary);
    std::stringstream old_all;
    if (old_in)
        old_all << old_in.rdbuf();
    if (!old_in || old_in.bad()) {
        std::fprintf(stderr, "File open for %s failed\n", db.c_str());
        return 1;
    }
    const std::string old_text = old_all.str();
    struct stat sb;
    mode_t mode = stat(db.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0644;

    if (ReplaceFile(backup.c_str(), old_text.data(), old_text.size(), mode) != 0) {
        std::fprintf(stderr, "Failed rename of %s to %s\n", db.c_str(), backup.c_str());
        return 1;
    }

    // Every line written ends with a line end, so the item's line never merges with
    // the last old line and the next run reads the value back whole.
    std::string out;
    {
        std::string line;
        std::stringstream s(old_text);
        while (std::getline(s, line))
            if (!HoldsKey(line, item->key))
                out += line + "\n";
    }
    out += std::string(item->key) + " " + values[first];
    if (item->joined)
        for (size_t i = first + 1; i < values.size(); ++i)
            out += " " + values[i];
    out += "\n";

    if (ReplaceFile(db.c_str(), out.data(), out.size(), mode) != 0) {
        std::fprintf(stderr, "Write to %s failed\n", db.c_str());
        return 1;
    }
    return 0;
}
