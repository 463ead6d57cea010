// Encoding and checked decoding of key-table files.
#include "sec/keytab_format.h"

#include <openssl/sha.h>

#include <cstring>
#include <strings.h>

namespace dce_sec {

namespace {

// Converts between key-table entries and the bytes of a key-table file. Decoding walks the image
// with Reader, which checks bounds before each step, and compares the digest last, emptying the
// output on failure. Encoding appends the same fields in the same order through put and finishes
// with the digest of everything written so far. A change to the layout therefore has to be made in
// both functions, together with their size sums.
constexpr char magic[4] = {'D', 'K', 'T', 'B'};
constexpr unsigned format_version = 1;
constexpr size_t digest_size = SHA256_DIGEST_LENGTH;

// Reads numbers and byte runs from an image, never past its end.
class Reader {
  public:
    Reader(const std::string &b, size_t end) : b_(b), end_(end) {}
    [[nodiscard]] bool u16(unsigned &v) { return number(2, v); }
    [[nodiscard]] bool u32(unsigned &v) { return number(4, v); }
    [[nodiscard]] bool bytes(size_t n, const char *&p)
    {
        // pos_ stays at or below end_, so the subtraction cannot wrap, whereas pos_ + n could
        // overflow for a huge n.
        if (n > end_ - pos_)
            return false;
        p = b_.data() + pos_;
        pos_ += n;
        return true;
    }
    size_t pos() const { return pos_; }

  private:
    bool number(size_t n, unsigned &v)
    {
        const char *p;
        if (!bytes(n, p))
            return false;
        v = 0;
        // The first byte is the most significant: 0x01 0x02 gives 1 * 256 + 2 = 258.
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | static_cast<unsigned char>(p[i]);
        return true;
    }
    const std::string &b_;
    size_t end_;
    size_t pos_ = 0;
};

void put(SecretBytes &out, unsigned v, size_t n)
{
    // The test comes before the decrement, so i runs from n - 1 down to 0 without wrapping. For
    // 258 in two bytes it appends 1, then 2.
    for (size_t i = n; i-- > 0;)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void digest(const std::string &image, size_t n, unsigned char *md)
{
    SHA256(reinterpret_cast<const unsigned char *>(image.data()), n, md);
}

} // namespace

void KeytabEntries::wipe()
{
    // The keys are overwritten before clear, which would release the entries without erasing their
    // contents.
    for (auto &e : *this)
        explicit_bzero(e.key.data(), e.key.size());
    clear();
}

SecretBytes::~SecretBytes()
{
    if (!empty())
        explicit_bzero(data(), size());
}

bool keytab_name_ok(const std::string &name)
{
    if (name.empty() || name.size() > keytab_max_name)
        return false;
    // Reading the bytes as unsigned lets those from 0x80 up, as in UTF-8 names, pass; as negative
    // chars they would fall below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool keytab_decode(const std::string &image, KeytabEntries &out)
{
    out.wipe();
    // The smallest file is an empty table: a header of 4 + 2 + 2 + 4 = 12 bytes and a 32-byte
    // digest, 44 in all. The lower bound also keeps the subtraction for body from wrapping.
    if (image.size() > keytab_max_file || image.size() < 12 + digest_size)
        return false;
    size_t body = image.size() - digest_size;
    // The reader stops at body, so an entry with a false length cannot run into the digest.
    Reader r(image, body);
    const char *p;
    unsigned version, reserved, count;
    if (!r.bytes(sizeof magic, p) || std::memcmp(p, magic, sizeof magic) != 0 || !r.u16(version) ||
        version != format_version || !r.u16(reserved) || reserved != 0 || !r.u32(count) || count > keytab_max_entries)
        return false;
    out.reserve(count); // no reallocation leaves copies of keys behind
    for (unsigned i = 0; i < count; ++i) {
        unsigned name_len, kvno, type, key_len;
        const char *name, *key;
        if (!r.u16(name_len) || name_len == 0 || name_len > keytab_max_name || !r.bytes(name_len, name) ||
            !r.u32(kvno) || kvno == 0 || kvno > 255 || !r.u16(type) || type != keytab_type_des || !r.u16(key_len) ||
            key_len != keytab_key_size || !r.bytes(key_len, key)) {
            out.wipe();
            return false;
        }
        KeytabEntry e;
        e.principal.assign(name, name_len);
        e.version = kvno;
        std::memcpy(e.key.data(), key, key_len);
        bool ok = keytab_name_ok(e.principal);
        out.push_back(std::move(e));
        // Moving a std::array copies its bytes, so the local entry still holds the key after
        // push_back and has to be wiped by itself.
        explicit_bzero(e.key.data(), e.key.size());
        if (!ok) {
            out.wipe();
            return false;
        }
    }
    unsigned char md[digest_size];
    digest(image, body, md);
    // The digest also covers stray bytes between the last entry and itself, so only the position
    // test rejects them.
    if (r.pos() != body || std::memcmp(md, image.data() + body, digest_size) != 0) {
        out.wipe();
        return false;
    }
    return true;
}

void keytab_encode(const KeytabEntries &entries, SecretBytes &image)
{
    size_t size = 12 + digest_size;
    // The 10 is the fixed part of an entry: name length 2, version 4, type 2 and key length 2. A
    // four-letter name makes an entry of 10 + 4 + 8 = 22 bytes.
    for (const auto &e : entries)
        size += 10 + e.principal.size() + keytab_key_size;
    image.clear();
    image.reserve(size); // no reallocation leaves copies of keys behind
    image.append(magic, sizeof magic);
    put(image, format_version, 2);
    put(image, 0, 2);
    put(image, static_cast<unsigned>(entries.size()), 4);
    for (const auto &e : entries) {
        put(image, static_cast<unsigned>(e.principal.size()), 2);
        image += e.principal;
        put(image, e.version, 4);
        put(image, keytab_type_des, 2);
        put(image, keytab_key_size, 2);
        image.append(reinterpret_cast<const char *>(e.key.data()), e.key.size());
    }
    unsigned char md[digest_size];
    // Computed before the digest is appended, so it covers exactly the bytes that keytab_decode
    // treats as body.
    digest(image, image.size(), md);
    image.append(reinterpret_cast<const char *>(md), digest_size);
}

} // namespace dce_sec
