// Response files: the stack of open files through which a response file and the
// files it includes are read, and through which a response file is written back
// line by line with indentation; and one line of such a file split into keyword
// and value.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// One line of a response file. parse() splits rawLine into keyword and value:
// the keyword is the first token (blank, tab and "=" separate), the value is the
// rest after the separators that follow it, without trailing blanks and tabs.
class CResponseFileLine {
  public:
    CResponseFileLine();
    virtual ~CResponseFileLine();
    CResponseFileLine(const CResponseFileLine &) = delete;
    CResponseFileLine &operator=(const CResponseFileLine &) = delete;

    void rawData(const char *text);
    // 1 for a line without any word or whose first word begins with "#" or "*".
    int isCommentorBlank() const;
    virtual void parse();

    // Point into the buffers below, which are reused from line to line.
    char *rawLine = nullptr;
    char *keyword = nullptr;
    char *valueText = nullptr;
    std::string lowerKeyword; // keyword without case, for matching elements

  private:
    std::string rawBuffer, keywordBuffer, valueBuffer;
};

struct rspMark {
    fpos_t position;
    rspMark *next;
};

namespace dcehost {
class FileWriter;
}

struct fileList {
    char *fileName = nullptr;
    FILE *stream = nullptr;
    dcehost::FileWriter *replacement = nullptr; // a written file's new version, put in place at close
    char *indentString = nullptr;
    int indentLevel = 0;
    rspMark *markList = nullptr; // most recent mark first
    int fileLength = 0;          // size at open time plus one
    fileList *nextFile = nullptr;
    int readFailed = 0;  // a read error ended this file early
    int writeFailed = 0; // a write to this file failed (reported once)
};

// The longest line a response file may hold; a longer one ends the file with a
// read error instead of growing without bound (a device or a binary file).
constexpr size_t kRspMaxLineBytes = 1024 * 1024;

class CResponseFile {
  public:
    CResponseFile();
    ~CResponseFile();
    CResponseFile(const CResponseFile &) = delete;
    CResponseFile &operator=(const CResponseFile &) = delete;

    // 0 when the file is open as the new current file, 1 otherwise (reported).
    // Mode "r" accepts only regular files, so a directory, a FIFO or a device is
    // refused instead of blocking or failing on every read. Mode "w" writes a new file
    // (mode 0600) beside the named one and puts it in place at close; a symbolic link
    // at the name is refused, and an existing device or FIFO is written directly.
    int open(const char *name, const char *mode);
    // 0 when there was no file or it closed cleanly (a written file is then in
    // place), else non-zero; a file whose writing failed is not put in place.
    int close();
    // The same, but a written file takes its name by exchange, and the writer, which
    // then holds the file the name held (dcehost::FileWriter::previous_path), is handed
    // to the caller in *written (left empty for a device or FIFO written directly).
    int close(std::unique_ptr<dcehost::FileWriter> *written);
    // 0 when a line was read into line->rawLine, 1 at the end of the file. A read
    // error, a NUL byte or an over-long line is reported and ends the file.
    int readLine(CResponseFileLine *line);
    // Writes indentation, the text without its leading blanks, and a line end.
    int write(const char *text);
    int endOfFile();
    void indent(int delta);
    void setMark();
    void gotoMark();
    void removeLastFile();
    int isFileAlreadyOpened(const char *name) const;

    fileList *currentFile() const;
    const char *currentFileName() const;
    FILE *currentStream() const;
    int currentFileLength() const;

    // Sticky for the life of the object: some read or write failed.
    int hadReadError() const { return readError; }
    int hadWriteError() const { return writeError; }

  private:
    int readRawLine(fileList *f);

    fileList *head = nullptr;
    std::string lineBuffer; // reused for every line, sized by the longest line
    int readError = 0;
    int writeError = 0;
};
