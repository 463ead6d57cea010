// Text, number and choice elements.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "cellconf/messages.h"
#include "cellconf/rsp_element.h"
#include "cellconf/rsp_file.h"
#include "rsp_text.h"

namespace {

// Reads a decimal integer the way atoi does (leading white space, one sign,
// digits up to the first other character; no digits read as 0), but tells an
// overflowing value apart instead of wrapping it.
bool readDecimal(const char *text, int64_t &out)
{
    // Given "  -42abc" this stores -42 in out, and given "abc" it stores 0. On overflow it returns
    // false and leaves out untouched.
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // The limit is tested after every digit, so n is at most 2^40 when it is multiplied by
        // ten, which keeps the product far below the int64_t maximum however long the digit string
        // is.
        if (n > INT64_C(1) << 40)
            return false; // far outside any 32-bit range
    }
    out = negative ? -n : n;
    return true;
}

} // namespace

// ---- CStringElement ----

CStringElement::CStringElement(const char *elementName, int maxLen, bool isSecret)
    : CResponseFileElement(elementName), maxLength(maxLen), secret(isSecret)
{}

// A secret's text also appears in its formatted output line, so both buffers are released through
// rspFreeSecret.
CStringElement::~CStringElement()
{
    if (secret)
        rspFreeSecret(text);
    else
        rspFree(text);
    if (secret)
        rspFreeSecret(outputLine);
}

// The copy is taken before the old text is freed, so newText may point into the text being
// replaced. The cached lower-case form must be dropped here, or lowerText() would keep answering
// for the previous text.
void CStringElement::replaceText(const char *newText)
{
    char *copy = rspDup(newText);
    if (secret)
        rspFreeSecret(text);
    else
        rspFree(text);
    text = copy;
    lowered.reset();
}

// The lower-case form is built on first use and kept for repeated comparisons. The returned
// reference holds only until the next replaceText(), and code that changes text directly would
// leave the cache stale.
const std::string &CStringElement::lowerText() const
{
    if (lowered == nullptr)
        lowered = std::make_unique<std::string>(rspLower(text));
    return *lowered;
}

// maxLength counts the terminating null, so an element made with 16 accepts at most 15 characters.
// A longer value sets status to 1 and leaves the earlier text and isSet as they were. An empty
// value is accepted and does set isSet.
void CStringElement::value(const char *newText)
{
    if (newText == nullptr)
        newText = "";
    if (std::strlen(newText) >= static_cast<size_t>(maxLength)) {
        // The second read goes over the same lines, so reporting there would repeat the message. A
        // secret's value is left out of it.
        if (!isSecondRead)
            PutMsg(259, secret ? "" : newText, name, EndMsg);
        status = 1;
        return;
    }
    replaceText(newText);
    isSet = 1;
}

// Replaces the whole text with one character, or with an empty text for '\0', and leaves isSet as
// it was.
void CStringElement::value(char c)
{
    char one[2] = {c, '\0'};
    replaceText(one);
}

const char *CStringElement::strValue() { return text; }

void CStringElement::formatOutput()
{
    std::string line = std::string(name) + "=" + (text != nullptr ? text : "");
    if (secret)
        rspFreeSecret(outputLine);
    setOutputLine(line);
    // The local line still holds the secret after the output line is set. A plain memset on a
    // buffer about to be destroyed could be optimised away, whereas explicit_bzero is not.
    if (secret)
        explicit_bzero(line.data(), line.size());
}

int CStringElement::hasData() { return text != nullptr && text[0] != '\0'; }

void CStringElement::printDocs(CResponseFile *file)
{
    file->write((std::string(name) + "=<string; max-length: " + std::to_string(maxLength) + ">").c_str());
}

// Copying goes through value(), so this element's own length limit applies and isSet is raised
// here too. A source that was never set changes nothing.
void CStringElement::copyData(CResponseFileElement *other)
{
    auto *from = dynamic_cast<CStringElement *>(other);
    if (from == nullptr || !from->isSet || from->text == nullptr)
        return;
    value(from->text);
}

// ---- CNumericElement ----

CNumericElement::CNumericElement(const char *elementName, int32_t min, int32_t max, int32_t def)
    : CResponseFileElement(elementName), minimum(min), maximum(max), defaultValue(def), number(def)
{}

CNumericElement::~CNumericElement() { rspFree(numberText); }

// The raw text is stored first, so after a rejected value strValue() returns what was read while
// number keeps its earlier value. An accepted value goes on to the int32_t overload, which
// discards the raw text: "007" then reads back as "7".
void CNumericElement::value(const char *newText)
{
    if (newText == nullptr)
        newText = "";
    rspReplace(numberText, newText);
    if (newText[0] == '\0') {
        if (!isSecondRead)
            PutMsg(269, name, EndMsg);
        status = 1;
        return;
    }
    int64_t n = 0;
    // The range is tested in 64 bits before narrowing. "5000000000" passes readDecimal but fails
    // against any int32_t maximum, so the cast cannot change the number.
    if (readDecimal(newText, n) && n >= minimum && n <= maximum) {
        value(static_cast<int32_t>(n));
        return;
    }
    if (!isSecondRead)
        PutMsg(260, newText, name, EndMsg);
    status = 1;
}

// A number out of range is ignored without a message or a status. Freeing numberText on success
// makes strValue() rebuild it from the new number.
void CNumericElement::value(int32_t newNumber)
{
    if (newNumber < minimum || newNumber > maximum)
        return;
    number = newNumber;
    rspFree(numberText);
    isSet = 1;
}

const char *CNumericElement::strValue()
{
    if (numberText == nullptr)
        numberText = rspDup(std::to_string(number).c_str());
    return numberText;
}

void CNumericElement::formatOutput() { setOutputLine(std::string(name) + "=" + std::to_string(number)); }

// The number starts at its default, so there is a value to write even when none was read.
int CNumericElement::hasData() { return 1; }

void CNumericElement::printDocs(CResponseFile *file)
{
    file->write((std::string(name) + "=<numeric; min: " + std::to_string(minimum) +
                 ", max: " + std::to_string(maximum) + ", default: " + std::to_string(defaultValue) + ">")
                    .c_str());
}

void CNumericElement::copyData(CResponseFileElement *other)
{
    auto *from = dynamic_cast<CNumericElement *>(other);
    if (from == nullptr || !from->isSet)
        return;
    value(from->number);
}

// ---- CResponseTable ----

namespace {

const CResponseTable::Rows kNoRows;

// The shared row lists: one for each list of rows built so far, found by the list it
// grew from and the row added.
const CResponseTable::Rows *withRow(const CResponseTable::Rows *from, const char *text, int number)
{
    // Finished lists are not modified again: adding a row copies the list into a new one. Tables
    // can therefore read their rows without this lock, which guards only the map.
    static std::mutex lock;
    static std::map<std::tuple<const CResponseTable::Rows *, std::string, int>, std::unique_ptr<CResponseTable::Rows>>
        grown;
    std::lock_guard<std::mutex> hold(lock);
    // The source list is identified by its address, which works because entries stay in the map
    // and an address is not reused. Two tables that add "yes" 1 and then "no" 0 reach the same two
    // lists.
    auto &slot = grown[{from, text != nullptr ? text : "", number}];
    if (slot == nullptr) {
        slot = std::make_unique<CResponseTable::Rows>(from != nullptr ? *from : kNoRows);
        slot->push_back({text != nullptr ? text : "", rspLower(text), number});
    }
    return slot.get();
}

} // namespace

// Only this table moves to the longer list; another table still pointing at the old one does not
// see the new row.
void CResponseTable::addRow(const char *text, int number) { rows = withRow(rows, text, number); }

// Case is ignored and the first matching row wins. On a miss the result is 0 and number is left
// alone.
int CResponseTable::translate(int &number, const char *text) const
{
    std::string key = rspLower(text);
    for (const Row &row : rows != nullptr ? *rows : kNoRows) {
        if (row.lowerText == key) {
            number = row.rowNumber;
            return 1;
        }
    }
    return 0;
}

// The text handed out points into a shared row list, so the caller must not free it. On a miss
// text keeps its old value.
int CResponseTable::translate(const char *&text, int number) const
{
    const char *found = textFor(number);
    if (found == nullptr)
        return 0;
    text = found;
    return 1;
}

const char *CResponseTable::textFor(int number) const
{
    for (const Row &row : rows != nullptr ? *rows : kNoRows)
        if (row.rowNumber == number)
            return row.rowText.c_str();
    return nullptr;
}

std::string CResponseTable::printDocs() const
{
    std::string out;
    for (const Row &row : rows != nullptr ? *rows : kNoRows) {
        if (!out.empty())
            out.push_back('/');
        out += row.rowText;
    }
    return out;
}

// ---- CTableElement and its kinds ----

CTableElement::CTableElement(const char *elementName) : CResponseFileElement(elementName) {}

CTableElement::~CTableElement() = default;

// After a match, text is taken from the table and not from the input, so "YES" is kept as "yes".
// An empty or unknown word sets status to 1 and leaves number, text and isSet unchanged.
void CTableElement::value(const char *newText)
{
    if (newText == nullptr || newText[0] == '\0') {
        if (!isSecondRead)
            PutMsg(269, name, EndMsg);
        status = 1;
        return;
    }
    int found = 0;
    if (!table.translate(found, newText)) {
        if (!isSecondRead)
            PutMsg(266, newText, name, EndMsg);
        status = 1;
        return;
    }
    number = found;
    table.translate(text, number);
    isSet = 1;
}

// isSet is not raised, so copyData() does not pass on a number that was set only this way.
void CTableElement::intValue(int newNumber)
{
    number = newNumber;
    table.translate(text, number);
}

const char *CTableElement::currentText()
{
    // Looked up again at each call, because number can be assigned without text, as the
    // CNotSetTableElement constructor does before any rows exist.
    table.translate(text, number);
    return text;
}

const char *CTableElement::strValue() { return currentText(); }

void CTableElement::formatOutput()
{
    const char *current = currentText();
    setOutputLine(std::string(name) + "=" + (current != nullptr ? current : ""));
}

int CTableElement::hasData()
{
    const char *current = currentText();
    return current != nullptr && current[0] != '\0';
}

void CTableElement::printDocs(CResponseFile *file)
{
    file->write((std::string(name) + "=<" + table.printDocs() + ">").c_str());
}

void CTableElement::copyData(CResponseFileElement *other)
{
    auto *from = dynamic_cast<CTableElement *>(other);
    if (from == nullptr || !from->isSet)
        return;
    const char *otherText = from->value();
    if (otherText != nullptr)
        value(otherText);
    // Assigned last so that the number equals the source's even when this table has no row for the
    // source's text.
    number = from->number;
}

CResponseTable CResponseTable::of(std::initializer_list<std::pair<const char *, int>> rows)
{
    CResponseTable table;
    for (const auto &[rowText, rowNumber] : rows)
        table.addRow(rowText, rowNumber);
    return table;
}

CYesNoTableElement::CYesNoTableElement(const char *elementName) : CTableElement(elementName)
{
    // The rows are built once, and each element then takes a copy of the finished table instead of
    // adding them again.
    static const CResponseTable yesNo = CResponseTable::of({{"yes", 1}, {"no", 0}});
    table = yesNo;
}

CRoleTableElement::CRoleTableElement() : CTableElement("role")
{
    static const CResponseTable roles = CResponseTable::of({{"non_courier", 0}, {"courier", 1}, {"backup_courier", 2}});
    table = roles;
}

CNotSetTableElement::CNotSetTableElement(const char *elementName) : CTableElement(elementName) { number = kNotSet; }

void CNotSetTableElement::value(const char *newText) { CTableElement::value(newText); }

// While number is still kNotSet the element counts as empty, even if its table has a row with that
// number.
int CNotSetTableElement::hasData() { return number != kNotSet && CTableElement::hasData(); }
