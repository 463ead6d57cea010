// Keyed line files: the base reader and rewriter.
#include "cellconf/config_base.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "text/format_text.h"
#include "common/strings.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>

using dcehost::heap_copy;

namespace {

// Finds, replaces and deletes lines of a text file by the key they start with. openFile measures
// the longest line and sizes a single line buffer, then GetNextLine and isLineRequestedItem walk
// the file. A change gathers the complete new text in pending_ and hands it to writeFile, which
// closes the stream, rewrites or erases the file and drops the gathered text. Return code 3 means
// there is no file, which SetItem, deleteMatching and GetItem treat as an empty one.
bool is_prefix_key(const char *key)
{
    size_t n = std::strlen(key);
    return n > 0 && (key[n - 1] == ':' || key[n - 1] == '=');
}

bool ends_word(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n'; }

} // namespace

ConfigBase::ConfigBase(int display_action) : display_action_(display_action) {}

ConfigBase::~ConfigBase()
{
    // Closing may still set permissions through path_, so it must come before path_ is freed;
    // SetPath keeps the same order.
    closeFile();
    delete[] path_;
    delete[] pending_;
}

void ConfigBase::SetPath(const char *path)
{
    closeFile();
    delete[] path_;
    path_ = path ? heap_copy(path, std::strlen(path)) : nullptr;
    // -1 marks the cached size as unknown, so the next GetFileSize(int *) calls stat again.
    size_ = -1;
}

int ConfigBase::GetFileSize()
{
    struct stat st;
    if (!path_ || stat(path_, &st) != 0) {
        // Saved at once, before later calls can change errno. A missing file or directory is an
        // ordinary result and gives 3 without a message; other stat errors are reported as 113.
        int err = errno;
        exists_ = 0;
        size_ = -1;
        if (path_ && err != ENOENT && err != ENOTDIR) {
            PutMsg(113, FormatText("stat(%s, &statbuf)", path_).c_str(), -1, err, EndMsg);
            return 113;
        }
        return 3;
    }
    exists_ = 1;
    size_ = static_cast<int>(st.st_size);
    return 0;
}

int ConfigBase::GetFileSize(int *size)
{
    if (!size)
        return 1;
    if (size_ < 0) {
        if (int rc = GetFileSize())
            return rc;
    }
    *size = size_;
    return 0;
}

int ConfigBase::openFile()
{
    // An open stream keeps its read position, so GetNextLine can continue its pass; a pass from
    // the top needs closeFile first, as in read().
    if (stream_)
        return 0;
    last_result = GetFileSize();
    if (last_result)
        return last_result;
    stream_ = fopen(path_, "r");
    if (!stream_) {
        PutMsg(115, path_, EndMsg);
        usable = 0;
        return last_result = 115;
    }
    // The file may have been replaced since the size check: take the size of the
    // file actually opened, so a whole-file read is never cut short.
    struct stat st;
    if (fstat(fileno(stream_), &st) == 0)
        size_ = static_cast<int>(st.st_size);
    start_ = ftell(stream_);
    longest_ = 0;
    int len = 0;
    for (int c; (c = fgetc(stream_)) != EOF;) {
        ++len;
        if (c == '\n') {
            if (len > longest_)
                longest_ = len;
            len = 0;
        }
    }
    // Counts a last line that has no newline.
    if (len > longest_)
        longest_ = len;
    // The measuring pass ran to the end of the file, so the end mark is cleared and the position
    // put back before lines are read.
    clearerr(stream_);
    fseek(stream_, start_, SEEK_SET);
    delete[] line_;
    // For a longest line "ab\n", longest_ is 3: fgets is given 4 and stores three characters and
    // the terminator, within the 5 allocated. No line is ever split.
    line_ = new char[static_cast<size_t>(longest_) + 2];
    return 0;
}

int ConfigBase::closeFile()
{
    int rc = 0;
    if (stream_) {
        rc = fclose(stream_);
        stream_ = nullptr;
        if (mode_ && path_)
            ChangeFilePermissions(path_, mode_, 0);
    }
    // Ends the life of the pointer last returned by GetNextLine.
    delete[] line_;
    line_ = nullptr;
    longest_ = 0;
    start_ = 0;
    return rc;
}

int ConfigBase::GetLongestLine()
{
    if (!stream_ && openFile())
        return 0;
    return longest_;
}

int ConfigBase::GetLongestLine(int *length)
{
    if (!length)
        return 1;
    if (!stream_)
        if (int rc = openFile())
            return rc;
    *length = longest_;
    return 0;
}

// Opens the file on first use. The line keeps its newline and lies in the shared buffer, so the
// next call overwrites it. Null means the end, an empty file or a failed open.
char *ConfigBase::GetNextLine()
{
    if (!stream_ && openFile())
        return nullptr;
    if (longest_ == 0 || !fgets(line_, longest_ + 1, stream_))
        return nullptr;
    return line_;
}

int ConfigBase::isLineRequestedItem(const char *line, const char *key)
{
    if (!line || !key || !*key)
        return 0;
    size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0)
        return 0;
    // A key ending in ':' or '=' marks its own end; a plain key must be followed by a blank or the
    // line's end, so "abc" matches "abc 1" but not "abcd 1".
    return is_prefix_key(key) || ends_word(line[n]);
}

int ConfigBase::isLineRequestedItemList(const char *line, const char *const *keys)
{
    for (; keys && *keys; ++keys)
        if (isLineRequestedItem(line, *keys))
            return 1;
    return 0;
}

void ConfigBase::AddLineToBuffer(const char *line)
{
    if (!line || !*line)
        return;
    size_t n = std::strlen(line);
    bool add_newline = line[n - 1] != '\n';
    // Room for the text, a newline if one is missing, and the terminator. With 250 bytes pending,
    // a 10-character line without newline needs 262, so a capacity of 256 doubles to 512.
    size_t need = pending_len_ + n + (add_newline ? 1 : 0) + 1;
    if (need > pending_cap_) {
        size_t cap = pending_cap_ ? pending_cap_ : 256;
        while (cap < need)
            cap *= 2;
        char *grown = new char[cap];
        if (pending_)
            std::memcpy(grown, pending_, pending_len_);
        delete[] pending_;
        pending_ = grown;
        pending_cap_ = cap;
    }
    // pending_len_ leaves out the terminator, so each line overwrites the previous one and a new
    // one is set at the end.
    std::memcpy(pending_ + pending_len_, line, n);
    pending_len_ += n;
    if (add_newline)
        pending_[pending_len_++] = '\n';
    pending_[pending_len_] = '\0';
}

int ConfigBase::writeFile()
{
    closeFile();
    int rc = 0;
    // No lines left means the file is removed rather than left empty, as when deleteMatching drops
    // the last entry.
    if (pending_len_ == 0) {
        if (EraseFile(path_, 0, display_action_) != 0)
            rc = 1436;
    } else {
        rc = static_cast<int>(WriteFile(path_, pending_, display_action_, 124));
        if (rc == 0 && mode_)
            ChangeFilePermissions(path_, mode_, 1);
    }
    display_action_ = 0; // only the first write of an object is shown
    // Dropped after a failure too, so a later change starts with an empty buffer.
    delete[] pending_;
    pending_ = nullptr;
    pending_len_ = pending_cap_ = 0;
    size_ = -1;
    return rc;
}

int ConfigBase::read(char **text)
{
    if (text)
        *text = nullptr;
    closeFile();
    if (int rc = openFile())
        return rc;
    std::string all;
    // The size is only a hint for the allocation; append grows the string if the file turns out
    // longer.
    all.reserve(static_cast<size_t>(size_) + 10);
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, stream_)) > 0;)
        all.append(chunk, n);
    closeFile();
    // The caller owns the copy and frees it with delete[].
    if (text)
        *text = heap_copy(all.data(), all.size());
    return 0;
}

int ConfigBase::SetItem(const char *key, const char *value)
{
    int rc = openFile();
    // With no file, the new line alone becomes its content.
    if (rc && rc != 3)
        return rc;
    std::string line = FormatText("%s %s\n", key, value ? value : "");
    delete[] pending_;
    pending_ = nullptr;
    pending_len_ = pending_cap_ = 0;
    if (rc == 0) {
        bool replaced = false;
        while (const char *l = GetNextLine()) {
            // The first matching line is replaced in place, later duplicates are dropped, and a
            // key not found is appended at the end. Other lines keep their order.
            if (!isLineRequestedItem(l, key)) {
                AddLineToBuffer(l);
            } else if (!replaced) {
                AddLineToBuffer(line.c_str());
                replaced = true;
            }
        }
        if (!replaced)
            AddLineToBuffer(line.c_str());
    } else {
        AddLineToBuffer(line.c_str());
    }
    return writeFile();
}

int ConfigBase::deleteMatching(const char *const *keys, int report)
{
    int rc = openFile();
    if (rc == 3)
        return 0;
    if (rc)
        return rc;
    delete[] pending_;
    pending_ = nullptr;
    pending_len_ = pending_cap_ = 0;
    bool removed = false;
    while (const char *l = GetNextLine()) {
        if (!isLineRequestedItemList(l, keys)) {
            AddLineToBuffer(l);
            continue;
        }
        removed = true;
        if (report && update_entry_msg_) {
            std::string shown(l);
            if (!shown.empty() && shown.back() == '\n')
                shown.pop_back();
            PutMsg(update_entry_msg_, shown.c_str(), path_, EndMsg);
        }
    }
    // Nothing matched, so the file is not rewritten and keeps its contents and timestamp.
    if (!removed) {
        delete[] pending_;
        pending_ = nullptr;
        pending_len_ = pending_cap_ = 0;
        return 0;
    }
    return writeFile();
}

int ConfigBase::DeleteItem(const char *key)
{
    const char *keys[] = {key, nullptr};
    return deleteMatching(keys, 0);
}

int ConfigBase::DeleteItemList(const char *const *keys) { return deleteMatching(keys, 1); }

// Gives the text after the first matching line's key, without leading blanks or newline: key
// "abc:" on "abc: -v" yields "-v". The caller frees it with delete[]. A missing file, a missing
// key and an empty value all return 0 with *value null.
int ConfigBase::GetItem(const char *key, char **value)
{
    if (value)
        *value = nullptr;
    int rc = openFile();
    if (rc == 3)
        return 0;
    if (rc)
        return rc;
    while (const char *l = GetNextLine()) {
        if (!isLineRequestedItem(l, key))
            continue;
        const char *p = l + std::strlen(key);
        while (*p == ' ' || *p == '\t')
            ++p;
        size_t n = std::strcspn(p, "\n");
        if (n > 0 && value)
            *value = heap_copy(p, n);
        break;
    }
    closeFile();
    return 0;
}
