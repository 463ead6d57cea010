// Tests of the status code texts.
#include <dce/dce_error.h>

#include <gtest/gtest.h>

// A known code gives its text and status 0, while an unknown one still gives text built from its
// hexadecimal value, with status -1.
TEST(ErrorText, KnownAndUnknownCodes)
{
    dce_error_string_t text;
    int st = 99;
    dce_error_inq_text(rpc_s_ok, text, &st);
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "successful completion");

    dce_error_inq_text(0xdeadbeef, text, &st);
    EXPECT_EQ(st, -1);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "status 0xdeadbeef");
}
