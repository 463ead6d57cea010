// A cell with server keys (keys.cell, made by the real dcecell) and helpers for key
// records and key-table files.
#pragma once

#include "rgy_fixture.h"

#include <dce/rpc.h>
#include <dce/sec_key_mgmt.h>

#include <sys/stat.h>

#include <cstring>

namespace keytest {

using rgy_test::run;
// Sets up a cell from a prepared text and lets tests store and fetch DES keys in key-table files.
// A table is reached in two ways that lead to the same file: tab() gives the plain path for slurp
// and spill, file_arg() the FILE: form for the key calls. set_key and get_key wrap those calls and
// convert between raw 8-byte keys and key records, so a test can compare keys as strings.
const std::string fixture = std::string(DCEHOST_TEST_DIR) + "/tests/sec/keys.cell";
constexpr unsigned char web_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
constexpr unsigned char idms_key[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr auto secret = rpc_c_authn_dce_secret;

inline idl_char *uc(const char *s) { return reinterpret_cast<idl_char *>(const_cast<char *>(s)); }

inline sec_passwd_rec_t des(const unsigned char (&k)[8], unsigned32 version = 0)
{
    sec_passwd_rec_t r{};
    r.version_number = version;
    r.key.key_type = sec_passwd_des;
    std::memcpy(r.key.tagged_union.des_key, k, 8);
    return r;
}

inline std::string slurp(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Keys : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::ofstream(local.dir() + "/dce_cf.db") << "cellname /.../test.cell\n";
        ASSERT_EQ(fixture_store::create(fixture), 0);
        mkdir((local.dir() + "/tabs").c_str(), 0700);
    }
    std::string tab(const char *name = "server.tab") const { return local.dir() + "/tabs/" + name; }
    std::string file_arg(const char *name = "server.tab") const { return "FILE:" + tab(name); }

    void set_key(const std::string &table, const char *who, unsigned32 version, const unsigned char (&k)[8],
                 error_status_t want = error_status_ok)
    {
        // The record keeps version 0; the version to store is passed to the call separately.
        auto rec = des(k);
        error_status_t st;
        sec_key_mgmt_set_key(secret, const_cast<char *>(table.c_str()), uc(who), version, &rec, &st);
        EXPECT_EQ(st, want) << who << " v" << version;
    }
    // the key of that version (0: newest) as 8 bytes and its version, or the status
    error_status_t get_key(const std::string &table, const char *who, unsigned32 version, std::string *key = nullptr,
                           unsigned32 *got = nullptr)
    {
        // Starts as null so that the check in the failure branch means something: a failed call
        // must not leave a record behind.
        void *kd = nullptr;
        error_status_t st, ignored;
        sec_key_mgmt_get_key(secret, const_cast<char *>(table.c_str()), uc(who), version, &kd, &st);
        if (st == error_status_ok) {
            auto *rec = static_cast<sec_passwd_rec_t *>(kd);
            EXPECT_EQ(rec->key.key_type, sec_passwd_des);
            // The length is given because a key is binary and may contain zero bytes.
            if (key)
                key->assign(reinterpret_cast<char *>(rec->key.tagged_union.des_key), 8);
            if (got)
                *got = rec->version_number;
            // Key and version are copied out before this, as rec points into the freed record. The
            // separate status keeps the result of the fetch for the return.
            sec_key_mgmt_free_key(kd, &ignored);
        } else
            EXPECT_EQ(kd, nullptr);
        return st;
    }
    temp_dcelocal local;
};

} // namespace keytest
