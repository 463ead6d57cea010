// Response-file elements: matching a keyword, taking its lines and writing them back.
#include "cellconf/rsp_element.h"

#include <cstring>

#include "cellconf/rsp_file.h"
#include "rsp_text.h"

// Elements form a chain through next, and processLine() passes a line along it until a keyword
// matches. In mode 0 the matching element takes the line's value; in any other mode it writes its
// own value at that point of the output. writeUnwritten() then covers elements no input line led
// to. The files and mode are static, shared by every element.
const rspCommand rspCommandTable[] = {
    {nullptr, nullptr, nullptr},
};

CResponseFile *CResponseFileElement::theInFile = nullptr;
CResponseFile *CResponseFileElement::theOutFile = nullptr;
int CResponseFileElement::theMode = 0;
char *CResponseFileElement::theIncludePath = nullptr;
int CResponseFileElement::useCount = 0;

CResponseFileElement::CResponseFileElement(const char *elementName) { initialize(elementName); }

CResponseFileElement::CResponseFileElement() { initialize(nullptr); }

void CResponseFileElement::initialize(const char *elementName)
{
    ++useCount;
    name = elementName;
    lowerName = rspKeyLower(elementName);
}

int CResponseFileElement::matchesKey(const char *lowerKey) const { return std::strcmp(lowerKey, lowerName) == 0; }

CResponseFileElement::~CResponseFileElement()
{
    // The chain is only unlinked: the next element is not deleted here.
    next = nullptr;
    rspFree(outputLine);
    if (--useCount == 0) {
        // the owners close every file before the last element goes
        delete theInFile;
        delete theOutFile;
        theInFile = nullptr;
        theOutFile = nullptr;
        rspFree(theIncludePath);
    }
}

void CResponseFileElement::setOutputLine(const std::string &line) { rspReplace(outputLine, line.c_str()); }

int CResponseFileElement::processLine(CResponseFileLine *line)
{
    if (matchesKey(line->lowerKeyword)) {
        if (theMode == 0) {
            value(line->valueText != nullptr ? line->valueText : "");
            isRead = 1;
        } else {
            // The input line only fixes the position; its old value is not used.
            write();
        }
        return 1;
    }
    if (next != nullptr) {
        int taken = next->processLine(line);
        // Each caller copies this on return, so the first element ends up with the status of the
        // last one asked.
        status = next->status;
        return taken;
    }
    return 0;
}

void CResponseFileElement::write()
{
    // isWritten stays unset here, so writeUnwritten() tries this element again.
    if (!hasData())
        return;
    formatOutput();
    if (theOutFile != nullptr)
        theOutFile->write(outputLine);
    isWritten = 1;
}

void CResponseFileElement::writeUnwritten()
{
    if (!isWritten)
        write();
}

void CResponseFileElement::buildArgList(char *args)
{
    if (!isRead || args == nullptr || name == nullptr)
        return;
    const char *current = strValue();
    for (const rspCommand *row = rspCommandTable; row->keyword != nullptr; ++row) {
        if (std::strcmp(row->keyword, name) != 0)
            continue;
        // An empty valueText in the row accepts any value, even a null one.
        if (row->valueText[0] != '\0' && (current == nullptr || std::strcmp(row->valueText, current) != 0))
            continue;
        size_t used = std::strlen(args);
        size_t add = std::strlen(row->argument) + 1;
        // add counts the trailing space: a 5-byte argument needs 6, and >= keeps one more byte for
        // the terminator.
        if (used + add >= kRspArgListSize)
            return;
        std::strcat(args, row->argument);
        std::strcat(args, " ");
    }
}

void CResponseFileElement::setSecondRead() { isSecondRead = 1; }

void CResponseFileElement::clearSecondRead() { isSecondRead = 0; }
