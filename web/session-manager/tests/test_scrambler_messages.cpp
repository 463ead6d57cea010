// The password scrambler and the message lookup.
#include <web/scrambler.h>
#include <web/skh_message.h>

#include "web_test_support.h"

#include <cstring>
#include <set>

using webtest::TempDir;

TEST(Scrambler, TablesArePermutationsThatKeepZero)
{
    unsigned char *enc = nullptr, *dec = nullptr, *enc2 = nullptr, *dec2 = nullptr;
    ASSERT_EQ(buildtables(&enc, &dec), 0);
    ASSERT_EQ(buildtables(&enc2, &dec2), 0);
    EXPECT_EQ(enc[0], 0);
    EXPECT_EQ(dec[0], 0);
    std::set<int> images;
    for (int v = 1; v < 256; ++v) {
        EXPECT_NE(enc[v], 0) << v;
        EXPECT_EQ(dec[enc[v]], v) << v;
        images.insert(enc[v]);
    }
    EXPECT_EQ(images.size(), 255u);
    // drawn from the system's random source: two builds do not agree
    EXPECT_NE(std::string(reinterpret_cast<char *>(enc), 256), std::string(reinterpret_cast<char *>(enc2), 256));
    std::free(enc);
    std::free(dec);
    std::free(enc2);
    std::free(dec2);
}

TEST(Scrambler, RoundTripKeepsLengthAndRefusesLongPasswords)
{
    ASSERT_EQ(buildtables(&password_encode_table, &password_decode_table), 0);
    std::string every_byte;
    for (int v = 1; v < 256; ++v)
        every_byte += static_cast<char>(v);
    for (const std::string &clear : {std::string("secret"), std::string(""), every_byte, std::string(511, 'p')}) {
        std::string s = clear;
        ASSERT_EQ(codeit(s.data(), password_encode_table), 0);
        EXPECT_EQ(std::strlen(s.c_str()), clear.size()) << "no 0 byte before the end";
        // every byte goes through the table; a random table may map a byte to itself, so
        // only a text of every byte is sure to change
        std::string expect;
        for (char c : clear)
            expect += static_cast<char>(password_encode_table[static_cast<unsigned char>(c)]);
        EXPECT_EQ(s, expect);
        if (clear == every_byte) {
            EXPECT_NE(s, clear);
        }
        ASSERT_EQ(codeit(s.data(), password_decode_table), 0);
        EXPECT_EQ(s, clear);
    }
    // a password from the network that does not fit the work area is refused untouched
    std::string too_long(512, 'p');
    EXPECT_EQ(codeit(too_long.data(), password_encode_table), -1);
    EXPECT_EQ(too_long, std::string(512, 'p'));
}

TEST(Messages, BuiltInTextsAndFallBack)
{
    TempDir dir;
    webtest::run_in_child([&] {
        ::setenv("NLSPATH", (dir / "%N").c_str(), 1); // no catalogue there
        EXPECT_STREQ(skhGetMessage(0), "(SKH00) Message 0 not found.");
        EXPECT_STREQ(skhGetMessage(13),
                     "(SKH13) DCE Skyhold session manager main() - Session Manager has started successfully. \n");
        EXPECT_STREQ(skhGetMessage(26), "(SKH--) Message not found.");
        for (int n = 1; n <= 25; ++n) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "(SKH%2.2d) ", n);
            EXPECT_EQ(std::string(skhGetMessage(n)).rfind(tag, 0), 0u) << n;
        }
        for (int n : {27, 100, -1})
            EXPECT_STREQ(skhGetMessage(n), "(E)Message not found.") << n;
    });
}

TEST(Messages, InstalledCatalogueTakesPrecedence)
{
    TempDir dir;
    webtest::write_file(dir / "skhsm.msg", "$set 1\n13 (SKH13) catalogue text\n");
    std::string cmd = "gencat " + (dir / "skhsm.cat") + " " + (dir / "skhsm.msg");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    webtest::run_in_child([&] {
        ::setenv("NLSPATH", (dir / "%N").c_str(), 1);
        EXPECT_STREQ(skhGetMessage(13), "(SKH13) catalogue text");
        // a number the catalogue lacks keeps its built-in text
        EXPECT_STREQ(skhGetMessage(7), "(SKH07) Error:  DCE Skyhold Session Manager status file doesn't exist.");
    });
}
