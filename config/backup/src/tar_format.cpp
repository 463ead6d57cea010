// The archive's header block codecs: octal fields and checksums.
#include "tar_format.h"

#include <cstdio>
#include <cstring>

// Turns numbers into fixed-width octal text in a 512-byte header block and back, refusing what
// does not fit instead of cutting it short. Filling a block ends with tar_set_checksum, because
// the sum covers the other fields. Reading one starts with tar_checksum_ok, which parses the
// stored number with tar_get_octal and accepts either way of summing.
bool tar_put_octal(char *field, std::size_t width, std::size_t digits, uint64_t value, bool nul)
{
    if (digits + 1 + (nul ? 1 : 0) > width)
        return false;
    // A digit holds 3 bits, so six digits reach 262143 and 262144 is refused. From 22 digits on
    // every 64-bit value fits, and a shift by 66 would be undefined.
    if (digits < 22 && value >> (3 * digits))
        return false;
    for (std::size_t i = digits; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    field[digits] = ' ';
    if (nul)
        field[digits + 1] = 0;
    return true;
}

bool tar_get_octal(const char *field, std::size_t width, uint64_t *value)
{
    std::size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    uint64_t v = 0;
    std::size_t digits = 0;
    while (i < width && field[i] >= '0' && field[i] <= '7') {
        // Keeps the result below 2^63, so multiplying by 8 cannot lose high bits.
        if (v >> 60)
            return false;
        v = v * 8 + static_cast<uint64_t>(field[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != 0)
            return false;
    *value = v;
    return true;
}

void tar_checksums(const tblock &block, long *unsigned_sum, long *signed_sum)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&block);
    long u = 0, s = 0;
    for (std::size_t i = 0; i < tar_block; ++i) {
        unsigned char c = (i >= 148 && i < 156) ? ' ' : p[i];
        u += c;
        s += static_cast<signed char>(c);
    }
    *unsigned_sum = u;
    *signed_sum = s;
}

void tar_set_checksum(tblock &block)
{
    long u, s;
    tar_checksums(block, &u, &s);
    char text[16];
    // the signed sum, unless bytes of 0x80 and above make it negative
    std::snprintf(text, sizeof text, "%06lo", static_cast<unsigned long>(s >= 0 ? s : u));
    // Six digits are enough: the largest sum is 504 * 255 + 8 * 32 = 128776, octal 373410.
    std::memcpy(block.chksum, text, 6);
    block.chksum[6] = 0;
    block.chksum[7] = ' ';
}

bool tar_checksum_ok(const tblock &block)
{
    uint64_t stored;
    if (!tar_get_octal(block.chksum, sizeof block.chksum, &stored))
        return false;
    long u, s;
    tar_checksums(block, &u, &s);
    return static_cast<long>(stored) == u || static_cast<long>(stored) == s;
}
