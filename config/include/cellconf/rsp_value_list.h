// Value lists: sections of a response file. A section opens with "name=(" and
// closes with ")"; the whole file is the top list. Repeated sections are read
// twice: once into a fresh candidate to find out which instance the section
// describes, then into that instance.
#pragma once

#include "cellconf/rsp_element.h"

class CResponseFileValueList : public CResponseFileElement {
  public:
    // The texts must outlive the list, as the name does.
    CResponseFileValueList(const char *name, const char *openValue, const char *endKey, const char *closeText);
    CResponseFileValueList();
    ~CResponseFileValueList() override;

    int processLine(CResponseFileLine *line) override;
    void value(const char *text) override;
    const char *strValue() override;
    void formatOutput() override;
    void writeUnwritten() override;
    int hasData() override;
    void printDocs(CResponseFile *file) override;
    void copyData(CResponseFileElement *other) override;
    void buildArgList(char *args) override;
    void setSecondRead() override;
    void clearSecondRead() override;
    // Reads the section's lines up to its end key; 0 success, 1 error, 2 warning.
    virtual int processFile();
    virtual int reachedEndOfList(CResponseFileLine *line);

    CResponseFileElement *addElement(CResponseFileElement *element);
    CResponseFileElement *find(const char *elementName);
    void removeElement(const char *elementName);
    int hasUnwrittenElements();
    void writeUnwrittenElements();
    int setupIncludeFile(char *&includeName);

    // "name=open" that opens the section when written, or null for the top list.
    const char *startLine() const;
    const char *closeLine() const { return frame->closeLine; }
    const char *endKey() const { return frame->endKey; }

    CResponseFileElement *head = nullptr;

    static int openParens;

  protected:
    // The list reading itself, for repeated sections that run it twice.
    int readList();

  private:
    void handleInclude(CResponseFileLine *line);
    void skipNestedList();
    void writeRaw(CResponseFileLine *line);
    // How a section opens and ends: the constructor's texts, literals of the layout,
    // kept as pointers and shared by every list of the same kind.
    struct Frame {
        const char *openValue;
        const char *endKey;
        const char *closeLine;
        const char *lowerEndKey;
    };
    static const Frame *frameOf(const char *openValue, const char *endKey, const char *closeLine);
    const Frame *frame;
};

class CNamedValueList : public CResponseFileValueList {
  public:
    explicit CNamedValueList(const char *name);
};

class CRepeatedValueList : public virtual CNamedValueList {
  public:
    explicit CRepeatedValueList(const char *name);
    ~CRepeatedValueList() override;

    int processFile() override;
    virtual CRepeatedValueList *findMatchingList(CRepeatedValueList *candidate);
    virtual CRepeatedValueList *processNoMatch(CRepeatedValueList *candidate);
    virtual CRepeatedValueList *newRepeatedObject() = 0;
    virtual void deleteRepeatedObject(CRepeatedValueList *&instance);
    virtual void processMatch(CRepeatedValueList *candidate);
    virtual void seedData(CRepeatedValueList *target);
    virtual int preProcessList(CRepeatedValueList *candidate);

    CRepeatedValueList *appendNewList();
    CRepeatedValueList *firstInstance();
    CRepeatedValueList *lastInstance();

    CRepeatedValueList *prevInstance = nullptr;
    CRepeatedValueList *nextInstance = nullptr;
    int firstMatch = 1;

  private:
    // kept by the first instance: where the last append went, so that appending
    // does not walk the whole chain (instances are never unlinked)
    CRepeatedValueList *lastAppended = nullptr;
};

class CComponentValueList : public virtual CNamedValueList {
  public:
    explicit CComponentValueList(const char *name);
    ~CComponentValueList() override;
    int hasData() override;

    class CNotSetTableElement *config_state;
    class CYesNoTableElement *unconfig_depend;
    class CYesNoTableElement *force_unconfig;
};
