// Sections: reading their lines, includes, unexpected keywords, write-back and
// documentation.
#include "cellconf/rsp_value_list.h"

#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "cellconf/messages.h"
#include "cellconf/rsp_file.h"
#include "rsp_text.h"

// Number of sections open in the first read, shared by all lists because nested lists and included
// files read through the same input. handleInclude refuses an include while it is above zero.
int CResponseFileValueList::openParens = 0;

// Lists with the same three texts share one frame, so each list holds just a pointer. Frames are
// not freed while the process runs.
const CResponseFileValueList::Frame *CResponseFileValueList::frameOf(const char *openValue, const char *endKeyText,
                                                                     const char *closeText)
{
    // named sections are nearly every list: their frame needs no look-up
    static const Frame named = {"(", ")", ")", ")"};
    // Null equals only null, so a list without an opening text does not share a frame with one
    // whose opening text is empty.
    auto same = [](const char *a, const char *b) {
        return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
    };
    if (same(openValue, named.openValue) && same(endKeyText, named.endKey) && same(closeText, named.closeLine))
        return &named;
    static std::mutex lock;
    // A std::list does not move its nodes when it grows, so pointers returned earlier stay valid.
    static std::list<Frame> kept;
    std::lock_guard<std::mutex> hold(lock);
    for (const Frame &f : kept)
        if (same(f.openValue, openValue) && same(f.endKey, endKeyText) && same(f.closeLine, closeText))
            return &f;
    // The frame stores kept copies, so the caller's texts may go away. The lower-case key is made
    // from the kept copy because rspKeyLower can return its argument itself.
    kept.push_back({rspKeep(openValue), rspKeep(endKeyText), rspKeep(closeText), rspKeyLower(rspKeep(endKeyText))});
    return &kept.back();
}

CResponseFileValueList::CResponseFileValueList(const char *listName, const char *openText, const char *endKeyText,
                                               const char *closeText)
    : CResponseFileElement(listName), frame(frameOf(openText, endKeyText, closeText))
{}

CResponseFileValueList::CResponseFileValueList() : frame(frameOf(nullptr, nullptr, nullptr)) {}

// Elements still linked are not deleted here; the destructor only drops the pointer to the first
// one.
CResponseFileValueList::~CResponseFileValueList() { head = nullptr; }

const char *CResponseFileValueList::startLine() const
{
    return frame->openValue != nullptr ? rspKeyLine(name, frame->openValue) : nullptr;
}

void CResponseFileValueList::value(const char *) {}

const char *CResponseFileValueList::strValue() { return nullptr; }

void CResponseFileValueList::formatOutput() {}

// Appends at the end, because the chain's order decides which element is offered a line first and
// the order in which elements are written. The element's old `next` is cleared, so elements are
// added singly.
CResponseFileElement *CResponseFileValueList::addElement(CResponseFileElement *element)
{
    if (element == nullptr)
        return nullptr;
    element->next = nullptr;
    if (head == nullptr) {
        head = element;
    } else {
        CResponseFileElement *last = head;
        while (last->next != nullptr)
            last = last->next;
        last->next = element;
    }
    return element;
}

CResponseFileElement *CResponseFileValueList::find(const char *elementName)
{
    std::string key = rspLower(elementName);
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        if (e->matchesKey(key))
            return e;
    return nullptr;
}

// Removes every match, where find stops at the first. The elements are deleted, so a matching one
// must have been created with new.
void CResponseFileValueList::removeElement(const char *elementName)
{
    std::string key = rspLower(elementName);
    // `place` is the link that leads to the current element, so removing the first one updates
    // `head` with no special case. After a removal it stays put, because the link already leads to
    // the following element.
    CResponseFileElement **place = &head;
    while (*place != nullptr) {
        CResponseFileElement *e = *place;
        if (e->matchesKey(key)) {
            *place = e->next;
            delete e;
        } else {
            place = &e->next;
        }
    }
}

int CResponseFileValueList::hasData()
{
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        if (e->hasData())
            return 1;
    return 0;
}

int CResponseFileValueList::hasUnwrittenElements()
{
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        if (!e->isWritten && e->hasData())
            return 1;
    return 0;
}

void CResponseFileValueList::writeUnwrittenElements()
{
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        e->writeUnwritten();
}

// Writes a section that the input did not bring up, with its opening and closing lines, provided
// something in it is still unwritten. It is marked as written even if it had nothing to write.
void CResponseFileValueList::writeUnwritten()
{
    if (theOutFile != nullptr && hasUnwrittenElements() && hasData()) {
        theOutFile->write(startLine());
        theOutFile->indent(4);
        writeUnwrittenElements();
        theOutFile->write(closeLine());
        theOutFile->indent(-4);
    }
    isWritten = 1;
}

void CResponseFileValueList::printDocs(CResponseFile *file)
{
    // A list without opening and closing texts prints its elements at the current indent with no
    // lines around them.
    bool framed = frame->openValue != nullptr || frame->closeLine != nullptr;
    if (framed) {
        file->write(startLine());
        file->indent(4);
    }
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        e->printDocs(file);
    if (framed) {
        file->write(closeLine());
        file->indent(-4);
        file->write("");
    }
}

// Elements are paired by key, not by position, and the first match in the other list wins. An
// element without a partner is still called, with null, as are all elements when `other` is not a
// list.
void CResponseFileValueList::copyData(CResponseFileElement *other)
{
    auto *from = dynamic_cast<CResponseFileValueList *>(other);
    for (CResponseFileElement *e = head; e != nullptr; e = e->next) {
        CResponseFileElement *match = nullptr;
        if (from != nullptr)
            for (CResponseFileElement *o = from->head; o != nullptr && match == nullptr; o = o->next)
                if (o->matchesKey(e->keyLower()))
                    match = o;
        e->copyData(match);
    }
}

void CResponseFileValueList::buildArgList(char *args)
{
    if (isRead && args != nullptr && name != nullptr) {
        for (const rspCommand *row = rspCommandTable; row->keyword != nullptr; ++row) {
            if (std::strcmp(row->keyword, name) != 0)
                continue;
            size_t used = std::strlen(args);
            // The test leaves room for the argument, a space and the terminator: with 10 bytes
            // used and an argument of 5, the text grows to 16 and the buffer must hold at least
            // 17. An argument that does not fit ends the table search, but the elements below are
            // still asked.
            if (used + std::strlen(row->argument) + 1 >= kRspArgListSize)
                break;
            std::strcat(args, row->argument);
            std::strcat(args, " ");
        }
    }
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        e->buildArgList(args);
}

void CResponseFileValueList::setSecondRead()
{
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        e->setSecondRead();
    CResponseFileElement::setSecondRead();
}

void CResponseFileValueList::clearSecondRead()
{
    for (CResponseFileElement *e = head; e != nullptr; e = e->next)
        e->clearSecondRead();
    CResponseFileElement::clearSecondRead();
}

int CResponseFileValueList::reachedEndOfList(CResponseFileLine *line)
{
    return line->lowerKeyword == frame->lowerEndKey ? 1 : 0;
}

int CResponseFileValueList::setupIncludeFile(char *&) { return 0; }

// Offers the line along the chain: this list takes it if the keyword is its name, else the next
// element is asked. The status of whoever took it is copied back at each step, so readList can
// find it in the first element. Returns 1 when the line was taken.
int CResponseFileValueList::processLine(CResponseFileLine *line)
{
    if (name != nullptr && name[0] != '\0' && matchesKey(line->lowerKeyword)) {
        // The opening line has to go out before the section's own lines are read and written.
        // readList writes the closing line.
        if (theMode == 1 && theOutFile != nullptr && hasData()) {
            theOutFile->write(startLine());
            theOutFile->indent(4);
        }
        status = processFile();
        return 1;
    }
    if (next != nullptr) {
        int taken = next->processLine(line);
        status = next->status;
        return taken;
    }
    return 0;
}

int CResponseFileValueList::processFile() { return readList(); }

// In mode 1 the line is passed on unchanged, which keeps comments and include lines in the output.
void CResponseFileValueList::writeRaw(CResponseFileLine *line)
{
    if (theMode == 1 && theOutFile != nullptr)
        theOutFile->write(line->rawLine);
}

void CResponseFileValueList::handleInclude(CResponseFileLine *line)
{
    writeRaw(line);
    // An include is accepted only outside sections; inside one it fails the list with status 1.
    if (openParens > 0) {
        PutMsg(270, EndMsg);
        status = 1;
        return;
    }
    // The second read does not open included files again.
    if (isSecondRead)
        return;
    // setupIncludeFile takes the pointer by reference and can put another text in its place, so it
    // gets an owned copy, which each way out below frees.
    char *includeName = rspDup(line->valueText != nullptr ? line->valueText : "");
    PutMsg(264, includeName, EndMsg);
    if (setupIncludeFile(includeName) != 0) {
        status = 1;
        rspFree(includeName);
        return;
    }
    if (theInFile->open(includeName, "r") != 0) {
        PutMsg(8, includeName, EndMsg);
        status = 1;
        rspFree(includeName);
        return;
    }
    int savedMode = theMode;
    // Mode 0 keeps the included file's lines out of the output, where the include line itself
    // already stands for them. The old mode must be back before the including file's next line is
    // handled.
    theMode = 0;
    int includedStatus = readList();
    theMode = savedMode;
    theInFile->close();
    // Status 1 means failure and is not replaced by a milder result.
    if (status != 1)
        status = includedStatus;
    rspFree(includeName);
}

// Skips the lines of an unexpected list up to its own ")", nested lists included.
void CResponseFileValueList::skipNestedList()
{
    // With "b=(", ")" and ")" as the lines that follow, depth goes to 1, back to 0, and the second
    // ")" ends the skip. Only that last one lowers openParens, because readList counted just the
    // opening of the skipped list.
    CResponseFileLine line;
    int depth = 0;
    for (;;) {
        if (theInFile->readLine(&line) != 0)
            return; // the end, or a file that failed
        if (line.isCommentorBlank())
            continue;
        line.parse();
        if (std::strcmp(line.keyword, ")") == 0) {
            if (depth == 0) {
                if (!isSecondRead)
                    --openParens;
                return;
            }
            --depth;
        } else if (std::strcmp(line.valueText, "(") == 0) {
            ++depth;
        }
    }
}

// Reads lines until this list's end key or the end of the file, offering each to the elements.
// Sections and included files come back here recursively. The status is 1 for a failure and 2 for
// an unexpected keyword.
int CResponseFileValueList::readList()
{
    if (theInFile == nullptr)
        return status = 1; // no pass is open
    CResponseFileLine line;
    bool ended = theInFile->endOfFile() != 0;
    while (!ended) {
        // nothing read means the end: a read that fails ends the file for good,
        // so the loop never repeats on a persistent error
        if (theInFile->readLine(&line) != 0)
            break;
        if (line.isCommentorBlank()) {
            writeRaw(&line);
            continue;
        }
        line.parse();
        // Parentheses are counted in the first read only, and before the line is handed out, so
        // that an include inside a section sees the count already raised.
        if (!isSecondRead) {
            if (std::strcmp(line.keyword, ")") == 0)
                --openParens;
            if (std::strcmp(line.valueText, "(") == 0)
                ++openParens;
        }
        // Includes are handled ahead of the elements, so no element is offered a line with this
        // keyword.
        if (line.lowerKeyword == "include") {
            handleInclude(&line);
            continue;
        }
        if (!isSecondRead)
            clearSecondRead();
        // The elements come first, and only a line that none of them took can end the list. The
        // ")" of a nested section does not get this far, because the nested readList consumes it.
        int taken = head != nullptr ? head->processLine(&line) : 0;
        if (!taken && reachedEndOfList(&line))
            ended = true;
        // Unexpected keywords are reported only in lists that end with ")"; other lists pass over
        // them silently.
        if (!taken && !ended && std::strcmp(frame->lowerEndKey, ")") == 0) {
            if (status != 1)
                status = 2;
            if (!isSecondRead)
                PutMsg(258, line.keyword, name, EndMsg);
            if (std::strcmp(line.valueText, "(") == 0) {
                if (!isSecondRead)
                    PutMsg(275, line.keyword, EndMsg);
                // Without the skip, the lines of the unknown section would be taken as this list's
                // own and its ")" would end this list too early.
                skipNestedList();
                if (theInFile->endOfFile())
                    break;
            }
        }
        if (status != 1 && head != nullptr)
            status = head->status;
    }
    // a file that could not be read or written whole fails the pass
    if (theInFile->hadReadError())
        status = 1;
    if (theMode == 1 && theOutFile != nullptr) {
        if (theOutFile->hadWriteError())
            status = 1;
        // Elements that the input did not mention are added here, so that they land before the
        // closing line.
        writeUnwrittenElements();
        isWritten = 1;
        // A list that ended because the file did has no closing line to write.
        if (!theInFile->endOfFile()) {
            if (hasData())
                theOutFile->write(closeLine());
            theOutFile->indent(-4);
        }
    }
    return status;
}

// These three texts match the fixed frame in frameOf, so creating a named list takes no lock.
CNamedValueList::CNamedValueList(const char *listName) : CResponseFileValueList(listName, "(", ")", ")") {}
