// The 512-byte header block of the archive and its checked field codecs.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t tar_block = 512;
inline constexpr std::size_t tar_record_blocks = 16;
inline constexpr std::size_t tar_record = tar_block * tar_record_blocks;

struct tblock {
    char name[100];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char mtime[12];
    char chksum[8];
    char typeflag;
    char linkname[100];
    char magic[6];
    char version[2];
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[155];
    char pad[12];
};
static_assert(sizeof(tblock) == tar_block, "header block is 512 bytes");
static_assert(offsetof(tblock, mode) == 100 && offsetof(tblock, uid) == 108 && offsetof(tblock, gid) == 116 &&
                  offsetof(tblock, size) == 124 && offsetof(tblock, mtime) == 136 && offsetof(tblock, chksum) == 148 &&
                  offsetof(tblock, typeflag) == 156 && offsetof(tblock, linkname) == 157 &&
                  offsetof(tblock, magic) == 257 && offsetof(tblock, prefix) == 345,
              "header field offsets");

inline constexpr std::size_t tar_name_max = 100;   // name field, no terminator needed
inline constexpr std::size_t tar_prefix_max = 154; // prefix field, terminated
inline constexpr std::size_t tar_link_max = 99;    // linkname field, terminated

// Writes value as octal digits of the field's width minus `trail` bytes, then a blank and,
// when trail is 2, a NUL. False when the value needs more digits than that.
[[nodiscard]] bool tar_put_octal(char *field, std::size_t width, std::size_t digits, uint64_t value, bool nul);
// Reads an octal field: leading blanks, at least one digit, then only blanks or NULs to
// the field's end. False for anything else.
[[nodiscard]] bool tar_get_octal(const char *field, std::size_t width, uint64_t *value);
// Sums of the block with the checksum field taken as blanks: bytes as unsigned and as
// signed 8-bit values.
void tar_checksums(const tblock &block, long *unsigned_sum, long *signed_sum);
// Fills the checksum field from the signed sum.
void tar_set_checksum(tblock &block);
// True when the stored checksum is an octal number equal to either sum.
[[nodiscard]] bool tar_checksum_ok(const tblock &block);
// A field up to its terminator, never beyond its width.
inline std::size_t tar_field_len(const char *field, std::size_t width)
{
    std::size_t n = 0;
    while (n < width && field[n])
        ++n;
    return n;
}
