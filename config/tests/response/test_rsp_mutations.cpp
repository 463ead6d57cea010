// Truncated and bit-flipped response files: every pass ends, and nothing the
// sanitizers can see goes wrong.
#include <random>

#include "rsp_test_support.h"

namespace {

using rsptest::RspTest;

// The tests check that the status stays within 0 to 2, not which damage gives which status.
TEST_F(RspTest, MutatedFilesReadAndWriteBackWithoutHarm)
{
    std::string original = slurp(std::string(DCEHOST_TEST_DIR) + "/tests/response/rsp/site.rsp");
    ASSERT_FALSE(original.empty());
    // A fixed seed repeats the same sequence on each run, so the round number in the trace
    // identifies the failing text.
    std::mt19937 random(4);
    for (int round = 0; round < 150; ++round) {
        std::string text = original;
        if (round % 3 == 0) {
            // The new length runs from 0 to one less than the original, so an empty file can
            // occur.
            text.resize(random() % text.size());
        } else {
            // One to four single-bit flips; two may hit the same bit and cancel out.
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                char &c = text[random() % text.size()];
                c = static_cast<char>(c ^ (1u << (random() % 8)));
            }
        }
        SCOPED_TRACE(round);
        CCellValueList tree;
        Pass read = readText(tree, text);
        EXPECT_GE(read.status, 0);
        EXPECT_LE(read.status, 2);
        Pass written;
        writeBack(tree, text, &written);
        EXPECT_LE(written.status, 2);
    }
}

} // namespace
