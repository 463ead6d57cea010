// Response-file elements: one object per keyword. In a read pass an element takes
// its value from the file and checks it; in a write-back pass it writes its own
// line; on request it writes one documentation line for its keyword.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CResponseFile;
class CResponseFileLine;

// Rows {argument text, keyword, value text}, ended by a row whose keyword is null.
struct rspCommand {
    const char *argument;
    const char *keyword;
    const char *valueText;
};
extern const rspCommand rspCommandTable[];

// Size of the argument area that buildArgList appends to.
constexpr size_t kRspArgListSize = 1001;

class CResponseFileElement {
  public:
    // name is a keyword of the response file's layout: the element keeps the pointer,
    // so the text must outlive it (a literal, or the name of another element).
    explicit CResponseFileElement(const char *name);
    CResponseFileElement();
    virtual ~CResponseFileElement();
    CResponseFileElement(const CResponseFileElement &) = delete;
    CResponseFileElement &operator=(const CResponseFileElement &) = delete;

    // 1 when this element or one after it in the chain took the line.
    virtual int processLine(CResponseFileLine *line);
    virtual void value(const char *text) = 0;
    virtual const char *strValue() = 0;
    virtual void formatOutput() = 0;
    virtual void write();
    virtual void writeUnwritten();
    virtual int hasData() = 0;
    virtual void printDocs(CResponseFile *file) = 0;
    virtual void copyData(CResponseFileElement *other) = 0;
    virtual void buildArgList(char *args);
    virtual void setSecondRead();
    virtual void clearSecondRead();

    int written() const { return isWritten; }
    void written(int flag) { isWritten = flag; }
    int read() const { return isRead; }
    void read(int flag) { isRead = flag; }
    // 1 when the element answers to this keyword, already lower-cased.
    int matchesKey(const std::string &lowerKey) const { return lowerKey == lowerName; }
    int matchesKey(const char *lowerKey) const;
    const char *keyLower() const { return lowerName; }

    const char *name = nullptr;
    char *outputLine = nullptr;
    CResponseFileElement *next = nullptr;
    // Small: a file of thousands of hosts holds over a hundred elements per host.
    signed char status = 0;       // 0 success, 1 error, 2 warning
    signed char isSecondRead = 0; // reports are suppressed while set
    signed char isSet = 0;
    signed char isWritten = 0;
    signed char isRead = 0;

    static CResponseFile *theInFile;
    static CResponseFile *theOutFile;
    static int theMode; // 0 read, 1 write back
    static char *theIncludePath;
    static int useCount;

  protected:
    void initialize(const char *elementName);
    void setOutputLine(const std::string &line);

  private:
    const char *lowerName = ""; // for matching keywords without regard to case
};

class CStringElement : public CResponseFileElement {
  public:
    // A secret element (a password) never shows its value in a report and wipes
    // its text when it is replaced or destroyed.
    CStringElement(const char *name, int maxLength, bool secret = false);
    ~CStringElement() override;

    void value(const char *newText) override;
    const char *strValue() override;
    void formatOutput() override;
    int hasData() override;
    void printDocs(CResponseFile *file) override;
    void copyData(CResponseFileElement *other) override;

    const char *value() const { return text; }
    // Makes the text the one character c; the set flag is not changed.
    void value(char c);
    // The text without regard to case, kept until the text changes.
    const std::string &lowerText() const;

    char *text = nullptr;
    int maxLength;
    bool secret;

  private:
    void replaceText(const char *newText);
    // made on request (only names are matched), dropped when the text changes
    mutable std::unique_ptr<std::string> lowered;
};

class CNumericElement : public CResponseFileElement {
  public:
    CNumericElement(const char *name, int32_t minimum, int32_t maximum, int32_t defaultValue);
    ~CNumericElement() override;

    void value(const char *newText) override;
    const char *strValue() override;
    void formatOutput() override;
    int hasData() override;
    void printDocs(CResponseFile *file) override;
    void copyData(CResponseFileElement *other) override;

    int32_t value() const { return number; }
    // Takes the number only when it is within the range; reports nothing.
    void value(int32_t newNumber);

    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;
    int32_t number;

  private:
    // The text last given, or null while it is the decimal form of number (made on
    // request): most elements are never asked, so they hold no text.
    char *numberText = nullptr;
};

// Rows of a choice: text and number; texts match without regard to case and the
// first matching row wins.
class CResponseTable {
  public:
    void addRow(const char *text, int number);
    // A table of these rows, for elements whose rows never change: made once, copied.
    static CResponseTable of(std::initializer_list<std::pair<const char *, int>> rows);
    // The number of the first row with this text; 0 and no change when none.
    int translate(int &number, const char *text) const;
    // Points text at the first row's text for the number.
    int translate(const char *&text, int number) const;
    // The row texts joined with "/", in row order.
    std::string printDocs() const;
    const char *textFor(int number) const;

    struct Row {
        std::string rowText;
        std::string lowerText;
        int rowNumber;
    };
    using Rows = std::vector<Row>;

  private:
    // Every element of one kind has the same rows: they are kept once for the process
    // and shared, so a file of many sections does not hold a copy per element.
    const Rows *rows = nullptr;
};

class CTableElement : public CResponseFileElement {
  public:
    explicit CTableElement(const char *name);
    ~CTableElement() override;

    void value(const char *newText) override;
    const char *strValue() override;
    void formatOutput() override;
    int hasData() override;
    void printDocs(CResponseFile *file) override;
    void copyData(CResponseFileElement *other) override;

    // The table's text for number, or null when no row has it.
    const char *value() const { return table.textFor(number); }
    int intValue() const { return number; }
    // Sets the number and, when a row has it, the text; the set flag is not changed.
    void intValue(int newNumber);
    void addRow(const char *rowText, int rowNumber) { table.addRow(rowText, rowNumber); }

    int number = 0;
    const char *text = nullptr; // a row's text (rows are kept for the process)
    CResponseTable table;

  protected:
    // The text to write: the table's text for number, else the text held before.
    const char *currentText();
};

class CYesNoTableElement : public CTableElement {
  public:
    explicit CYesNoTableElement(const char *name);
};

class CRoleTableElement : public CTableElement {
  public:
    CRoleTableElement();
};

// A choice that starts at 999 (not set) and has no data while it is 999.
class CNotSetTableElement : public CTableElement {
  public:
    static constexpr int kNotSet = 999;
    explicit CNotSetTableElement(const char *name);
    void value(const char *newText) override;
    int hasData() override;
    using CTableElement::value;
};
