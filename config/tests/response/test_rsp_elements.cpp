// Response-file elements: checking values, writing lines, documentation.
#include "rsp_test_support.h"

namespace {

using rsptest::RspTest;

// Drives one element at a time, without a tree of elements or a whole pass. The helpers therefore
// set up the static mode and output file that a pass would normally set.
class RspElementTest : public RspTest {
  protected:
    // Offers one "keyword = value" line to the element in a read pass.
    void offer(CResponseFileElement &e, const char *raw)
    {
        CResponseFileLine line;
        line.rawData(raw);
        line.parse();
        CResponseFileElement::theMode = 0;
        // A result of 1 means that the element took the line as its own, not that the value was
        // good. A refused value shows up in status instead, so the line must carry the element's
        // own keyword.
        EXPECT_EQ(e.processLine(&line), 1);
    }

    // What the element writes in a write-back pass, and its documentation line.
    std::string written(CResponseFileElement &e, bool docs = false)
    {
        CResponseFile out;
        std::string file = path(docs ? "docs" : "written");
        EXPECT_EQ(out.open(file.c_str(), "w"), 0);
        // write() takes no file and uses this static pointer. It is set back to null below because
        // out is local and would otherwise leave it dangling.
        CResponseFileElement::theOutFile = &out;
        if (docs)
            e.printDocs(&out);
        else
            e.write();
        // The file has to be closed before it is read back, or buffered text could be absent.
        out.close();
        CResponseFileElement::theOutFile = nullptr;
        return slurp(file);
    }
};

TEST_F(RspElementTest, TextValuesAreBoundedInBytes)
{
    // The limit of 16 includes the terminator: the 15-character value fits and the 16-character
    // one is refused.
    CStringElement e("cell_name", 16);
    EXPECT_EQ(written(e), "") << "no data before a value";
    offer(e, "cell_name = 123456789012345");
    EXPECT_STREQ(e.value(), "123456789012345");
    EXPECT_EQ(e.status, 0);
    offer(e, "cell_name = 1234567890123456");
    EXPECT_STREQ(e.value(), "123456789012345") << "the old value stays";
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(logged("The value, 1234567890123456, for the keyword, cell_name, is too long."), 1);
    EXPECT_EQ(written(e), "cell_name=123456789012345\n");
    // A keyword without a value replaces the old text with an empty one. It counts as set, yet
    // nothing is written for it.
    offer(e, "cell_name");
    EXPECT_STREQ(e.value(), "") << "an empty value is a value";
    EXPECT_EQ(e.isSet, 1);
    EXPECT_EQ(written(e), "") << "but no data";

    // The third argument marks the value as secret, so the too-long report is still logged but
    // with the value left blank.
    CStringElement secret("kdc_passphrase", 8, true);
    offer(secret, "kdc_passphrase = hunter2hunter2");
    EXPECT_EQ(logged("hunter2"), 0) << "a password never reaches the log";
    EXPECT_EQ(logged("The value, , for the keyword, kdc_passphrase, is too long."), 1);
}

TEST_F(RspElementTest, NumbersAreCheckedAgainstTheirRange)
{
    // number is what value() must give afterwards, which for a refused text is the default of
    // 1440. taken is compared with isSet directly and with status inverted.
    struct Case {
        const char *value;
        int taken;
        int32_t number;
        const char *message; // part of the report, or null
    } cases[] = {
        {"9", 0, 1440, "The value, 9, for the keyword, pesite_update_time, is out of range."},
        {"1441", 0, 1440, "The value, 1441, for the keyword"},
        {"10", 1, 10, nullptr},
        {"1440", 1, 1440, nullptr},
        {"12abc", 1, 12, nullptr},
        {"  +15", 1, 15, nullptr},
        {"abc", 0, 1440, "The value, abc, for the keyword"},
        {"4294967306", 0, 1440, "The value, 4294967306, for"}, // would wrap to 10
        {"99999999999999999999999", 0, 1440, "The value, 99999999999999999999999, for"},
        {"", 0, 1440, "The keyword, pesite_update_time, is missing a value."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Each case gets a fresh element, so a value taken earlier cannot hide a missing default.
        CNumericElement e("pesite_update_time", 10, 1440, 1440);
        std::string line = std::string("pesite_update_time = ") + c.value;
        offer(e, line.c_str());
        EXPECT_EQ(e.value(), c.number);
        EXPECT_EQ(e.status, c.taken ? 0 : 1);
        EXPECT_EQ(e.isSet, c.taken);
        // the text form shows a refused text as the file gave it
        EXPECT_EQ(std::string(e.strValue()), c.taken ? std::to_string(c.number) : std::string(c.value));
        if (c.message != nullptr) {
            // The log grows over all cases, so a count of 1 relies on each refused text appearing
            // in one case only.
            EXPECT_EQ(logged(c.message), 1);
        }
        // The number is written even after a refusal: the line with 9 is written back as 1440.
        EXPECT_EQ(written(e), "pesite_update_time=" + std::to_string(c.number) + "\n");
    }
    CNumericElement full("max_unix_id", 0, INT32_MAX, INT32_MAX);
    offer(full, "max_unix_id = 2147483648");
    EXPECT_EQ(full.status, 1) << "one past the 32-bit range is refused, not wrapped";
    EXPECT_EQ(full.value(), INT32_MAX);
    // The int32_t type selects the numeric setter instead of the text one. -1 lies below the
    // minimum of 0, so the call leaves the value alone.
    full.value(int32_t{-1});
    EXPECT_EQ(full.value(), INT32_MAX) << "an out-of-range number from a record is ignored";
}

TEST_F(RspElementTest, ChoicesMatchWithoutCaseAndWriteTheirOwnText)
{
    CYesNoTableElement yn("autostart");
    EXPECT_EQ(written(yn), "autostart=no\n") << "a fresh yes/no element has data";
    for (const char *v : {"YES", "Yes", "yes"}) {
        CYesNoTableElement e("autostart");
        offer(e, (std::string("autostart = ") + v).c_str());
        EXPECT_EQ(e.intValue(), 1);
        EXPECT_EQ(written(e), "autostart=yes\n");
    }
    // A prefix is not enough: only the full text of a row matches, in whatever case.
    offer(yn, "autostart = y");
    EXPECT_EQ(yn.status, 1);
    EXPECT_EQ(logged("The value, y, is not recognized for the keyword, autostart."), 1);
    offer(yn, "autostart =");
    EXPECT_EQ(logged("The keyword, autostart, is missing a value."), 1);

    CNotSetTableElement ns("config_state");
    ns.addRow("configured", 2);
    ns.addRow("not_set", 999);
    // A fresh element of this kind writes no line at all, unlike the yes/no element above with its
    // default of no.
    EXPECT_EQ(written(ns), "") << "not set has no data";
    offer(ns, "config_state = Configured");
    EXPECT_EQ(written(ns), "config_state=configured\n");

    // The element keeps the row's number, not the text it was given. "second" is stored as 1, and
    // writing looks up the first row with 1.
    CTableElement twins("role");
    twins.addRow("first", 1);
    twins.addRow("second", 1);
    offer(twins, "role = second");
    EXPECT_EQ(written(twins), "role=first\n") << "the first row of a number is its text";
}

TEST_F(RspElementTest, SecondReadsReportNothingButStillFail)
{
    CNumericElement n("pesite_update_time", 10, 1440, 1440);
    CTableElement t("config_type");
    t.addRow("full", 0);
    CStringElement s("name", 4);
    n.setSecondRead();
    t.setSecondRead();
    s.setSecondRead();
    offer(n, "pesite_update_time = 1");
    offer(t, "config_type = remote");
    offer(s, "name = toolong");
    // Each status is 1 after a refusal, so a sum of 3 means that all three elements failed.
    EXPECT_EQ(n.status + t.status + s.status, 3);
    EXPECT_EQ(log().find("0x1131"), std::string::npos) << log();
}

TEST_F(RspElementTest, CopyTakesOnlyValuesThatWereSet)
{
    CStringElement from("name", 16), to("name", 16);
    to.value("kept");
    to.copyData(&from);
    EXPECT_STREQ(to.value(), "kept");
    from.value("given");
    to.copyData(&from);
    EXPECT_STREQ(to.value(), "given");

    CNumericElement nFrom("n", 0, 100, 5), nTo("n", 0, 100, 7);
    // nFrom has a default of 5 but was never given a value, so the 7 in nTo must stay.
    nTo.copyData(&nFrom);
    EXPECT_EQ(nTo.value(), 7);
    CYesNoTableElement yFrom("y"), yTo("y");
    // An unset yes/no element reads as no, so copying it without checking whether it was set would
    // turn this 1 into 0.
    yTo.intValue(1);
    yTo.copyData(&yFrom);
    EXPECT_EQ(yTo.intValue(), 1) << "an unset choice copies nothing";
    // An explicit no is a set value and does get copied, although it equals the default.
    yFrom.value("no");
    yTo.copyData(&yFrom);
    EXPECT_EQ(yTo.intValue(), 0);
}

TEST_F(RspElementTest, DocumentationLinesDescribeEachKind)
{
    CStringElement s("lan_profile", 256);
    CNumericElement n("min_group_unix_id", 0, INT32_MAX, 100);
    CRoleTableElement r;
    // The documented length is the constructor's byte limit, terminator included, so a text may
    // have at most 255 characters.
    EXPECT_EQ(written(s, true), "lan_profile=<string; max-length: 256>\n");
    EXPECT_EQ(written(n, true), "min_group_unix_id=<numeric; min: 0, max: 2147483647, default: 100>\n");
    // The role element brings its own keyword and rows, and the choices are listed in one line,
    // separated by slashes.
    EXPECT_EQ(written(r, true), "role=<non_courier/courier/backup_courier>\n");
}

} // namespace
