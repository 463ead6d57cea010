// The helper records: every layout covers its record exactly, the check refuses each kind
// of malformation, cut and flipped records never pass as something else, and the one table
// between the helper protocol's PAM numbers and Linux-PAM's.
#include "pamcell/record_codec.h"
#include "pam_codes.h"

#include <gtest/gtest.h>

#include <security/pam_modules.h>

#include <cstring>
#include <functional>
#include <random>

using namespace pamcell;

namespace {

// Walks the layout in order, keeping in "at" the end of the field before. A field must start
// exactly there and the last must end at sizeof(T), so a gap, an overlap, fields out of order or
// padding the compiler inserts fails the test.
template <class T>
void expect_covered(const char *name)
{
    size_t at = 0;
    for (const field &f : layout_of<T>()) {
        EXPECT_EQ(f.offset, at) << name;
        at = f.offset + f.size;
    }
    EXPECT_EQ(at, sizeof(T)) << name;
    T zero{};
    EXPECT_TRUE(check_record(zero)) << name << ": the all-zero image is well formed";
}

// Copies the record's raw object bytes, so tests can cut or alter them without touching the record
// itself.
template <class T>
std::vector<unsigned char> bytes_of(const T &r)
{
    auto *p = reinterpret_cast<const unsigned char *>(&r);
    return std::vector<unsigned char>(p, p + sizeof r);
}

} // namespace

TEST(RecordCodec, EveryLayoutCoversItsRecordOnce)
{
#define COVER(T) expect_covered<T>(#T)
    COVER(auth_arg);
    COVER(auth_ret);
    COVER(cf_get_cell_ret);
    COVER(parse_arg);
    COVER(parse_ret);
    COVER(setcred_establish_ret);
    COVER(setcred_refresh_arg);
    COVER(setcred_refresh_ret);
    COVER(account_arg);
    COVER(account_ret);
    COVER(passwd_pb_arg);
    COVER(passwd_pb_ret);
    COVER(passwd_info_arg);
    COVER(passwd_info_ret);
    COVER(passwd_val_arg);
    COVER(passwd_val_ret);
    COVER(passwd_change_arg);
    COVER(passwd_change_ret);
#undef COVER
}

TEST(RecordCodec, MalformedFieldsAreRefused)
{
    // The base record must pass first: each case below changes one field of a copy, so a refusal
    // can be put down to that change alone.
    auth_arg good{};
    ASSERT_TRUE(put_text(good.name, "/.../test.cell/alice"));
    ASSERT_TRUE(put_secret(good.password, "wonderland"));
    good.tkt_options = kTktForwardable;
    ASSERT_TRUE(check_record(good));

    struct {
        const char *name;
        std::function<void(auth_arg &)> spoil;
    } auth_cases[] = {
        {"name without NUL", [](auth_arg &a) { std::memset(a.name, 'x', sizeof a.name); }},
        {"bytes after the name's NUL", [](auth_arg &a) { a.name[sizeof a.name - 1] = 'x'; }},
        {"bytes after the password's NUL", [](auth_arg &a) { a.password[500] = 'x'; }},
        {"reserved byte", [](auth_arg &a) { a.reserved[1] = 1; }},
        {"next action 2", [](auth_arg &a) { a.nextact = 2; }},
        {"unknown ticket option", [](auth_arg &a) { a.tkt_options = 0x20; }},
        {"certification flag 2", [](auth_arg &a) { a.require_cert = 2; }},
    };
    for (auto &c : auth_cases) {
        auth_arg a = good;
        c.spoil(a);
        EXPECT_FALSE(check_record(a)) << c.name;
    }
    // The name is refused when filled to the end without a NUL; the password, filled the same way,
    // must pass.
    auth_arg full = good;
    std::memset(full.password, 'p', sizeof full.password);
    EXPECT_TRUE(check_record(full)) << "a password may fill its whole field";

    // One record goes through three states. With the result corrected, the message id is the only
    // thing left to refuse, and the last check shows that the record passes once both are known
    // values.
    account_ret ar{};
    ar.result = 99;
    EXPECT_FALSE(check_record(ar)) << "unknown PAM result";
    ar.result = WIRE_USER_UNKNOWN;
    ar.msgid = 0x15dcc0ff;
    EXPECT_FALSE(check_record(ar)) << "unknown message id";
    ar.msgid = 0x15dcc019;
    EXPECT_TRUE(check_record(ar));
    auth_ret big{};
    // The rest stays zero, and the all-zero image passes in the covering test, so the length alone
    // causes the refusal. The two records below work the same way.
    big.context_len = kMaxContext + 1;
    EXPECT_FALSE(check_record(big)) << "context longer than the cap";
    setcred_establish_ret days{};
    days.days = -2;
    EXPECT_FALSE(check_record(days));
    account_arg flags{};
    flags.flags = 0x1;
    EXPECT_FALSE(check_record(flags)) << "only PAM_SILENT crosses";
}

TEST(RecordCodec, CutAndFlippedRecordsNeverPassForLongerOnes)
{
    passwd_info_ret r{};
    r.result = WIRE_SUCCESS;
    ASSERT_TRUE(put_text(r.user.gecos, "room 12"));
    ASSERT_TRUE(put_text(r.login_name.pname, "alice"));
    auto good = bytes_of(r);
    ASSERT_TRUE(check_bytes(layout_of<passwd_info_ret>(), good.data(), good.size()));
    // Tries lengths 0, 97, 194 and so on, each below the full size, so the empty buffer is covered
    // and the whole record is not.
    for (size_t n = 0; n < good.size(); n += 97)
        EXPECT_FALSE(check_bytes(layout_of<passwd_info_ret>(), good.data(), n)) << n;
    // The fixed seed gives the same 2000 flips on every run, so the count below does not vary from
    // run to run.
    std::mt19937 rng(7);
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        auto b = good;
        size_t at = rng() % b.size();
        // The mask has exactly one bit set, so the copy differs from the good record every time.
        b[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
        refused += !check_bytes(layout_of<passwd_info_ret>(), b.data(), b.size());
    }
    // Not every flip can be expected to fail: one inside a text may leave another well-formed
    // text, as when 'a' (0x61) becomes 'c' (0x63).
    EXPECT_GT(refused, 1000) << "most single-bit flips land in zero fill or checked words";
}

TEST(RecordCodec, TextsThatDoNotFitAreRefusedNotCut)
{
    // Seven characters and the NUL fill the field exactly; an eighth character would leave no room
    // for the NUL.
    char f[8];
    EXPECT_TRUE(put_text(f, "1234567"));
    EXPECT_FALSE(put_text(f, "12345678"));
    EXPECT_EQ(f[0], '\0') << "a refused text leaves the field empty";
    // The explicit length 3 keeps the NUL inside the view; built from the bare literal, the view
    // would end after "a".
    EXPECT_FALSE(put_text(f, std::string_view("a\0b", 3)));
    // A secret needs no NUL, so four characters fit a field of four, where put_text would take
    // three.
    char pw[4];
    EXPECT_TRUE(put_secret(pw, "abcd"));
    EXPECT_FALSE(put_secret(pw, "abcde"));
}

TEST(PamCodes, ResultsTranslateByNameAndUnknownOnesDeny)
{
    // The right column uses Linux-PAM's names because the numbers differ: wire 7 is
    // PAM_PERM_DENIED, while Linux-PAM's own 7 is PAM_AUTH_ERR.
    struct {
        uint32_t wire;
        int linux_pam;
    } expected[] = {
        {0, PAM_SUCCESS},           {4, PAM_SYSTEM_ERR},        {7, PAM_PERM_DENIED},   {9, PAM_AUTH_ERR},
        {10, PAM_NEW_AUTHTOK_REQD}, {12, PAM_AUTHINFO_UNAVAIL}, {13, PAM_USER_UNKNOWN}, {14, PAM_CRED_UNAVAIL},
        {16, PAM_CRED_ERR},         {20, PAM_AUTHTOK_ERR},      {25, PAM_IGNORE},       {27, PAM_TRY_AGAIN},
    };
    for (auto &e : expected)
        EXPECT_EQ(module::to_linux_result(e.wire), e.linux_pam) << e.wire;
    // Ties this list to the module's table: a row added there without one here fails.
    EXPECT_EQ(module::result_table_size, sizeof expected / sizeof expected[0]);
    // Takes gaps between known numbers, the first number past the last one, and the largest value.
    // None may come out as PAM_SUCCESS.
    for (uint32_t unknown : {1u, 3u, 26u, 28u, 0xffffffffu})
        EXPECT_EQ(module::to_linux_result(unknown), PAM_SYSTEM_ERR) << unknown;
    // Linux-PAM numbers these differently: the table is what keeps them apart
    EXPECT_NE(PAM_PERM_DENIED, 7);
    EXPECT_NE(PAM_SILENT, static_cast<int>(kWireSilent));
    // Equality, not a bit test: PAM_ESTABLISH_CRED must be dropped, not passed along beside the
    // silent flag.
    EXPECT_EQ(module::to_wire_flags(PAM_SILENT | PAM_ESTABLISH_CRED), kWireSilent);
    EXPECT_EQ(module::to_wire_flags(PAM_ESTABLISH_CRED), 0u);
    // A zero mask names no bit, so a row holding one could not tell one set of flags from another.
    for (unsigned i = 0; i < module::flag_table_size; ++i)
        EXPECT_NE(module::flag_table[i].linux_pam, 0) << module::flag_table[i].name;
}
