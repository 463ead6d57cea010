// Response files: lines, the stack of open files, reading and rewriting them.
#include "cellconf/rsp_file.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "rsp_text.h"

#include "common/file_writer.h"

namespace {

constexpr int kMaxIndent = 128;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '='; }

} // namespace

namespace {

// A regular file for reading, opened without blocking on a FIFO; null when refused.
FILE *openForReading(const char *name)
{
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

// An existing device or FIFO is written directly (never through a link); anything
// else through a new file beside the name, put in place at close. Response files
// hold passwords: the new file is 0600 and owned by the writer, whoever owned the
// old one, and a link at the name is refused rather than replaced or followed.
FILE *openForWriting(const char *name, dcehost::FileWriter **replacement)
{
    struct stat st {};
    if (lstat(name, &st) == 0 && S_ISDIR(st.st_mode))
        return nullptr;
    if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        // non-blocking, so that a FIFO without a reader cannot stall the open
        int fd = ::open(name, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            return nullptr;
        if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        FILE *stream = fdopen(fd, "w");
        if (stream == nullptr)
            ::close(fd);
        return stream;
    }
    auto *writer = new dcehost::FileWriter;
    dcehost::FileWriteOptions options;
    options.mode = 0600;
    options.refuse_link = true;
    int copy = -1;
    FILE *stream = nullptr;
    if (writer->open(name, options) == 0 && (copy = fcntl(writer->fd(), F_DUPFD_CLOEXEC, 0)) >= 0)
        stream = fdopen(copy, "w");
    if (stream == nullptr) {
        if (copy >= 0)
            ::close(copy);
        delete writer;
        return nullptr;
    }
    *replacement = writer;
    return stream;
}

} // namespace

// ---- CResponseFileLine ----

CResponseFileLine::CResponseFileLine() = default;

CResponseFileLine::~CResponseFileLine() = default;

void CResponseFileLine::rawData(const char *text)
{
    rawBuffer.assign(text != nullptr ? text : "");
    rawLine = rawBuffer.data();
}

int CResponseFileLine::isCommentorBlank() const
{
    if (rawLine == nullptr)
        return 1;
    const char *p = rawLine;
    while (*p == ' ' || *p == '\t')
        ++p;
    return (*p == '\0' || *p == '#' || *p == '*') ? 1 : 0;
}

void CResponseFileLine::parse()
{
    const char *p = rawLine != nullptr ? rawLine : "";
    while (*p != '\0' && isSeparator(*p))
        ++p;
    const char *start = p;
    while (*p != '\0' && !isSeparator(*p))
        ++p;
    keywordBuffer.assign(start, p);
    if (*p != '\0')
        ++p; // the separator that ended the keyword
    while (*p != '\0' && isSeparator(*p))
        ++p;
    const char *end = p + std::strlen(p);
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    valueBuffer.assign(p, end);
    keyword = keywordBuffer.data();
    valueText = valueBuffer.data();
    lowerKeyword = rspLower(keyword);
}

// ---- CResponseFile ----

CResponseFile::CResponseFile() = default;

CResponseFile::~CResponseFile()
{
    while (head != nullptr)
        removeLastFile();
    // the last line read may have held a password
    explicit_bzero(lineBuffer.data(), lineBuffer.capacity());
}

fileList *CResponseFile::currentFile() const
{
    fileList *f = head;
    while (f != nullptr && f->nextFile != nullptr)
        f = f->nextFile;
    return f;
}

const char *CResponseFile::currentFileName() const
{
    fileList *f = currentFile();
    return f != nullptr ? f->fileName : nullptr;
}

FILE *CResponseFile::currentStream() const
{
    fileList *f = currentFile();
    return f != nullptr ? f->stream : nullptr;
}

int CResponseFile::currentFileLength() const
{
    fileList *f = currentFile();
    return f != nullptr ? f->fileLength : 0;
}

int CResponseFile::isFileAlreadyOpened(const char *name) const
{
    if (name == nullptr)
        return 0;
    for (fileList *f = head; f != nullptr; f = f->nextFile)
        if (f->fileName != nullptr && std::strcmp(f->fileName, name) == 0)
            return 1;
    return 0;
}

void CResponseFile::removeLastFile()
{
    if (head == nullptr)
        return;
    fileList **place = &head;
    while ((*place)->nextFile != nullptr)
        place = &(*place)->nextFile;
    fileList *f = *place;
    *place = nullptr;
    while (f->markList != nullptr) {
        rspMark *m = f->markList;
        f->markList = m->next;
        delete m;
    }
    rspFree(f->fileName);
    rspFree(f->indentString);
    delete f->replacement; // an uncommitted new version is removed
    delete f;
}

int CResponseFile::open(const char *name, const char *mode)
{
    if (isFileAlreadyOpened(name)) {
        PutMsg(265, EndMsg);
        return 1;
    }
    fileList *entry = new fileList;
    entry->fileName = rspDup(name != nullptr ? name : "");
    entry->indentString = rspDup("");
    if (head == nullptr) {
        head = entry;
    } else {
        currentFile()->nextFile = entry;
    }

    bool reading = mode != nullptr && std::strcmp(mode, "r") == 0;
    bool writing = mode != nullptr && std::strcmp(mode, "w") == 0;
    if (name != nullptr && *name != '\0' && reading)
        entry->stream = openForReading(name);
    if (name != nullptr && *name != '\0' && writing)
        entry->stream = openForWriting(name, &entry->replacement);
    if (entry->stream == nullptr) {
        PutMsg(2, entry->fileName, EndMsg);
        removeLastFile();
        return 1;
    }

    long long size = 0;
    if (fseeko(entry->stream, 0, SEEK_END) == 0) {
        off_t end = ftello(entry->stream);
        if (end > 0)
            size = end;
    }
    rewind(entry->stream);
    entry->fileLength = size >= INT_MAX ? INT_MAX : static_cast<int>(size + 1);
    return 0;
}

int CResponseFile::close() { return close(nullptr); }

int CResponseFile::close(std::unique_ptr<dcehost::FileWriter> *written)
{
    fileList *f = currentFile();
    if (f == nullptr || f->stream == nullptr)
        return 0;
    int rc = fclose(f->stream);
    f->stream = nullptr;
    bool closeFailed = rc != 0;
    if (f->replacement != nullptr) {
        // a file that was not written whole leaves the old one in place
        if (closeFailed || f->writeFailed) {
            f->replacement->abort();
            rc = 1; // a failed write was reported when it happened, a given-up pass by its cause
        } else if ((written != nullptr ? f->replacement->commit_keeping_previous() : f->replacement->commit()) != 0) {
            rc = 1;
            closeFailed = true;
        } else if (written != nullptr) {
            written->reset(f->replacement);
            f->replacement = nullptr;
        }
    }
    if (closeFailed)
        PutMsg(279, f->fileName, EndMsg);
    removeLastFile();
    return rc;
}

// Reads one line into lineBuffer. 0 for a line, 1 at the end of the file; a read
// error, a NUL byte or a line longer than the limit is reported and latched, so
// the file counts as ended from then on.
int CResponseFile::readRawLine(fileList *f)
{
    lineBuffer.clear();
    FILE *s = f->stream;
    bool any = false;
    const char *problem = nullptr;
    for (;;) {
        int c = getc_unlocked(s);
        if (c == EOF) {
            if (ferror(s))
                problem = "read";
            break;
        }
        any = true;
        if (c == '\n')
            break;
        if (c == '\0') {
            problem = "nul";
            break;
        }
        if (lineBuffer.size() >= kRspMaxLineBytes) {
            problem = "long";
            break;
        }
        lineBuffer.push_back(static_cast<char>(c));
    }
    if (problem != nullptr) {
        f->readFailed = 1;
        readError = 1;
        lineBuffer.clear();
        PutMsg(0, f->fileName, EndMsg);
        return 1;
    }
    if (!any)
        return 1;
    // a line ended by CR LF counts as ended by its LF
    if (!lineBuffer.empty() && lineBuffer.back() == '\r')
        lineBuffer.pop_back();
    return 0;
}

int CResponseFile::readLine(CResponseFileLine *line)
{
    fileList *f = currentFile();
    if (f == nullptr || f->stream == nullptr || f->readFailed)
        return 1;
    for (;;) {
        if (readRawLine(f) != 0)
            return 1;
        if (rspIsLocaleText(lineBuffer))
            break;
        // text that is not valid in the locale's encoding is refused, line by line
        readError = 1;
        PutMsg(1408, f->fileName, rspPrintable(lineBuffer).c_str(), EndMsg);
    }
    if (line != nullptr)
        line->rawData(lineBuffer.c_str());
    return 0;
}

int CResponseFile::write(const char *text)
{
    fileList *f = currentFile();
    if (f == nullptr || f->stream == nullptr)
        return 1;
    const char *p = text != nullptr ? text : "";
    while (*p == ' ' || *p == '\t')
        ++p;
    std::string out = f->indentString;
    out.append(p);
    out.push_back('\n');
    if (fwrite(out.data(), 1, out.size(), f->stream) == out.size() && !ferror(f->stream))
        return 0;
    writeError = 1;
    if (!f->writeFailed) {
        f->writeFailed = 1;
        PutMsg(5, f->fileName, EndMsg);
    }
    return 1;
}

int CResponseFile::endOfFile()
{
    fileList *f = currentFile();
    if (f == nullptr || f->stream == nullptr)
        return 1;
    if (f->readFailed || feof(f->stream))
        return 1;
    // an empty file (as opened) has no lines
    return f->fileLength == 1 ? 1 : 0;
}

void CResponseFile::indent(int delta)
{
    fileList *f = currentFile();
    if (f == nullptr)
        return;
    long level = static_cast<long>(f->indentLevel) + delta;
    if (level >= 0 && level <= kMaxIndent)
        f->indentLevel = static_cast<int>(level);
    std::string spaces(static_cast<size_t>(f->indentLevel), ' ');
    rspReplace(f->indentString, spaces.c_str());
}

void CResponseFile::setMark()
{
    fileList *f = currentFile();
    if (f == nullptr || f->stream == nullptr)
        return;
    rspMark *m = new rspMark;
    if (fgetpos(f->stream, &m->position) != 0) {
        delete m;
        return;
    }
    m->next = f->markList;
    f->markList = m;
}

void CResponseFile::gotoMark()
{
    fileList *f = currentFile();
    if (f == nullptr || f->markList == nullptr)
        return;
    rspMark *m = f->markList;
    f->markList = m->next;
    if (f->stream != nullptr)
        fsetpos(f->stream, &m->position);
    delete m;
}
