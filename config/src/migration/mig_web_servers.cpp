// Carrying the web servers configured for single sign-on over to this release: the
// servers file (repaired first where the previous release split an entry), the check
// that writes the web marker, and the entry point that migrates every server.
#include "cellconf/config_base.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/migration.h"
#include "cellconf/strutil.h"
#include "migration/mig_web_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

using migweb::web_etc;

namespace {

const char kSeps[] = " \t\n";
const char kAllSeps[] = " \t\n\r";

std::vector<std::string> split(const std::string &text, const char *seps)
{
    std::vector<std::string> out;
    for (size_t at = text.find_first_not_of(seps); at != std::string::npos; at = text.find_first_not_of(seps, at)) {
        size_t end = text.find_first_of(seps, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
        if (at == std::string::npos)
            break;
    }
    return out;
}

// One parsed entry line; `keyword` tells whether " secure " or " admin " was found.
struct Entry {
    bool keyword = false;
    std::string name;
    std::vector<std::string> fields; // role, kind, data_subdir, server_root (those present)
    // Null stands for a field the line didn't have; the pointer is good only while the entry's
    // vector is unchanged.
    const std::string *field(size_t i) const { return i < fields.size() ? &fields[i] : nullptr; }
};

// Returns 0 or 1408. The name is everything before the keyword, and the keyword itself becomes the
// first field: "web1 secure Enterprise data /opt/ns" gives the name web1 and the fields secure,
// Enterprise, data, /opt/ns. A failing line still leaves in the entry what could be read.
unsigned parse_entry(const char *fileName, const char *line, Entry *e, int report)
{
    if (!line || !*line)
        return 1408;
    std::string text = line;
    // The blanks on both sides keep a name such as secureweb from matching. " admin " is sought
    // only when " secure " is nowhere in the line.
    size_t at = text.find(" secure ");
    if (at == std::string::npos)
        at = text.find(" admin ");
    auto fail = [&](int detail, const void *a, const void *b) {
        if (report) {
            if (fileName)
                PutMsg(1408, fileName, line, EndMsg);
            PutMsg(detail, a, b, EndMsg);
        }
        return 1408u;
    };
    if (at == std::string::npos)
        return fail(1413, "secure", "admin");
    // Set before the field checks, so that CheckServerEntryFormat can hand out the parts of an
    // entry that fails them.
    e->keyword = true;
    e->name = text.substr(0, at);
    std::vector<std::string> all = split(text.substr(at), kSeps);
    e->fields.assign(all.begin(), all.begin() + static_cast<long>(std::min<size_t>(all.size(), 4)));
    if (e->fields.size() < 4) {
        // The name counts as one part: "web1 secure Enterprise data" has 1 + 3 = 4 of the 5
        // expected. The numbers travel as pointers because the lambda takes strings and counts
        // through the same two parameters.
        intptr_t present = (e->name.empty() ? 0 : 1) + static_cast<intptr_t>(e->fields.size());
        return fail(1412, reinterpret_cast<const void *>(intptr_t{5}), reinterpret_cast<const void *>(present));
    }
    if (e->fields[1] != "Enterprise" && e->fields[1] != "FastTrack")
        return fail(1413, "Enterprise", "FastTrack");
    return 0;
}

// A null out means the caller doesn't want the value. The copy comes from strdup, so the caller
// releases it with free.
void give(char **out, const std::string *text)
{
    if (out)
        *out = text ? strdup(text->c_str()) : nullptr;
}

std::string without_line_end(const std::string &line)
{
    size_t n = line.size();
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        --n;
    return line.substr(0, n);
}

std::string parent_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

} // namespace

namespace migweb {

std::string web_etc(const std::string &rel) { return std::string(DcePath) + "web/etc/" + rel; }

unsigned read_lines(const std::string &path, std::vector<std::string> *lines)
{
    ConfigBase file(0);
    file.SetPath(path.c_str());
    char *text = nullptr;
    int rc = file.read(&text);
    if (rc == 3)
        PutMsg(3, path.c_str(), EndMsg);
    if (rc) {
        delete[] text;
        return static_cast<unsigned>(rc);
    }
    std::string all = text ? text : "";
    delete[] text;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        // The newline stays with its line, and a last line without one is kept: "a\nb" gives "a\n"
        // and "b".
        end = end == std::string::npos ? all.size() : end + 1;
        lines->push_back(all.substr(at, end - at));
        at = end;
    }
    return 0;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool comment_or_blank(const std::string &line) { return isCommentOrBlank(line.c_str()) != 0; }

std::string server_dir(const char *root, const char *name, const char *kind)
{
    if (!root || !name || !kind)
        return "";
    if (std::strcmp(kind, "Enterprise") == 0)
        return std::string(root) + "/https-" + name;
    if (std::strcmp(kind, "FastTrack") == 0)
        return std::string(root) + "/httpd-" + name;
    return "";
}

} // namespace migweb

unsigned CheckServerEntryFormat(const char *fileName, const char *line, char **name, char **role, char **kind,
                                char **subdir, char **root, int report)
{
    Entry e;
    unsigned rc = parse_entry(fileName, line, &e, report);
    // Without a keyword the out parameters are left untouched, so callers should set them
    // beforehand; with one, missing fields are set to null even though the result is 1408.
    if (e.keyword) {
        give(name, &e.name);
        give(role, e.field(0));
        give(kind, e.field(1));
        give(subdir, e.field(2));
        give(root, e.field(3));
    }
    return rc;
}

unsigned CheckServerEntryFormat(const char *line, int report)
{
    Entry e;
    return parse_entry(nullptr, line, &e, report);
}

// Mode 1 migrates each well-formed entry; other modes only check, and mode 2 also writes or erases
// the marker MigrateSkyhold looks for. A failing entry doesn't stop the loop: the last nonzero
// code is the one kept.
unsigned ProcessSkyholdServersFile(int mode)
{
    std::string path = web_etc("servers");
    std::vector<std::string> lines;
    unsigned result = 0;
    bool needs = false, any_entry = false;
    if (!migweb::exists(path)) {
        PutMsg(3, path.c_str(), EndMsg);
        if (mode == 1) {
            PutMsg(1409, EndMsg);
            return 3;
        }
        // With no lines the loop is skipped; the 3 kept here also prevents the empty-file messages
        // below, and mode 2 still erases the marker.
        result = 3;
    } else if (unsigned rc = migweb::read_lines(path, &lines)) {
        return rc;
    }
    for (const std::string &raw : lines) {
        std::string line = without_line_end(raw);
        if (migweb::comment_or_blank(line))
            continue;
        any_entry = true;
        Entry e;
        unsigned rc = parse_entry(path.c_str(), line.c_str(), &e, 1);
        if (rc) {
            needs = true; // a malformed entry is left for the migration to report
        } else if (mode == 1) {
            rc = ProcessSkyholdServer(e.name.c_str(), e.fields[3].c_str(), e.fields[2].c_str(), e.fields[1].c_str());
        } else {
            rc = CheckSkyholdServer(e.name.c_str(), e.fields[3].c_str(), e.fields[2].c_str(), e.fields[1].c_str());
            // A zero from the check marks a server that is to be migrated; one such server is
            // enough for the marker.
            needs = needs || rc == 0;
        }
        if (rc)
            result = rc;
    }
    if (mode == 1 && result)
        PutMsg(1407, EndMsg);
    if (!any_entry && result == 0) {
        PutMsg(1414, path.c_str(), EndMsg);
        if (mode == 1) {
            PutMsg(1409, EndMsg);
            return 1409;
        }
        PrintLogMsg(1409, MSG_LOG, EndMsg);
    }
    if (mode != 2)
        return result;
    std::string marker = web_etc("mig.loc");
    // The write's own result is returned here, in place of a code kept from the entries.
    if (needs)
        return WriteFile(marker.c_str(), (std::string(DcePath) + "web/etc").c_str(), MSG_LOG, 1361);
    EraseFile(marker.c_str(), 1, MSG_LOG);
    return result;
}

// Looks for an entry line that fails to parse and joins it with the next one. Example: "web1
// secure Enterprise da" followed by "ta /opt/ns" means a directory whose name holds the line
// break: da, newline, ta. Its web1 moves to da/web1 and the two lines become "web1 secure
// Enterprise da /opt/ns". Pairs that can't be repaired are copied unchanged.
unsigned RepairOldSkyholdServersFile()
{
    std::string path = web_etc("servers");
    std::vector<std::string> lines;
    if (!migweb::exists(path)) {
        PutMsg(3, path.c_str(), EndMsg);
        PutMsg(1409, EndMsg);
        return 3;
    }
    if (unsigned rc = migweb::read_lines(path, &lines))
        return rc;

    std::string text;
    std::vector<std::string> moved; // the broken directories, oldest first
    unsigned attempt = 0;
    bool repaired = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        Entry el;
        if (migweb::comment_or_blank(l) || parse_entry(nullptr, l.c_str(), &el, 0) == 0) {
            text += l;
            continue;
        }
        if (i + 1 == lines.size()) {
            text += l;
            break;
        }
        const std::string &m = lines[++i];
        Entry em;
        std::vector<std::string> mtokens = split(m, kAllSeps);
        const std::string *subdir = el.field(2);
        // The second line must not be an entry itself and needs two tokens, the rest of the
        // directory and the root.
        if (parse_entry(nullptr, m.c_str(), &em, 0) == 0 || !subdir || mtokens.size() < 2) {
            text += l + m;
            continue;
        }
        // The break fell inside data_subdir: the rest of it begins M, the root ends it.
        const std::string &root = mtokens.back();
        std::string head = m.substr(0, m.rfind(root));
        if (!head.empty())
            head.pop_back(); // the separator before the root
        // l still carries its line end, which thus becomes part of the directory name looked for.
        std::string broken = l.substr(l.rfind(*subdir)) + head;
        std::string old = web_etc(broken + "/" + el.name);
        if (CheckForDirectory(old.c_str(), 0, 0) != 0) {
            PutMsg(114, old.c_str(), EndMsg);
            attempt = 114;
            text += l + m;
            continue;
        }
        std::string target_parent = web_etc(*subdir);
        std::string target = target_parent + "/" + el.name;
        unsigned rc = 0;
        if (!IsDirectory(target_parent.c_str(), 0) && CreateDirectory(target_parent.c_str(), 1) != 0)
            rc = 114;
        if (!rc)
            rc = RenameFile(old.c_str(), target.c_str(), 1, 1);
        attempt = rc;
        if (rc) {
            text += l + m;
            continue;
        }
        // Recorded only once the rename has succeeded; its parent is removed after the new file is
        // written.
        moved.push_back(old);
        repaired = true;
        text += without_line_end(l) + " " + root + (l.back() == '\n' ? "\n" : "");
    }
    if (!repaired)
        return attempt;
    // Written before the old parents are removed: if this fails, the function returns with them
    // still in place.
    if (unsigned rc = BackupAndWriteFile(text.c_str(), path.c_str(), web_etc("servers.prev31").c_str(), 1,
                                         MSG_SCREEN | MSG_LOG, MSG_SCREEN | MSG_LOG))
        return rc;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        RemoveDirectory(parent_of(*it).c_str(), 1, 1);
    return attempt;
}

int MigrateSkyhold(void)
{
    PutMsg(1404, EndMsg);
    // Needed before the first web_etc call, which builds its path on DcePath.
    FillDcePath();
    std::string marker = web_etc("mig.loc");
    // The marker written in mode 2 is the request to migrate; without it the run ends as a
    // success.
    if (!migweb::exists(marker)) {
        char *product = cfg_sprintf(1416, EndMsg);
        PutMsg(1379, product ? product : "", EndMsg);
        cfg_free_msg(product);
        return 0;
    }
    unsigned rc = RepairOldSkyholdServersFile();
    if (rc == 0)
        rc = ProcessSkyholdServersFile(1);
    if (rc)
        return rc == 1379 ? 0 : static_cast<int>(rc);
    // Erased only after both steps gave 0, so a failed migration finds the marker again on the
    // next run.
    EraseFile(marker.c_str(), 1, MSG_LOG);
    return 0;
}
