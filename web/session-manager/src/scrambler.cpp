// The in-memory password scrambler: substitution tables and coding a text.
#include <web/scrambler.h>

#include <web/ras_trace.h>

#include "web_stop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <cerrno>

// Builds a random one-to-one substitution over the byte values 1 to 255 and applies it to strings
// in place. buildtables draws from RandomBytes and fills two tables that undo each other, so
// coding with one and then the other restores the text. Zero maps to zero and nothing else does,
// which keeps a coded string terminated at its old length. The caller owns the finished tables.
unsigned char *password_encode_table = nullptr;
unsigned char *password_decode_table = nullptr;

namespace {

constexpr RAS_origin kCodeitTrace{"SMGR", "codeit", 5};

// Random bytes from the system's source, drawn in blocks.
class RandomBytes {
  public:
    bool next(unsigned char *out)
    {
        // pos_ starts at the buffer's end, so the first call fills it; afterwards a refill comes
        // once all 256 bytes are used.
        if (pos_ == sizeof buf_) {
            std::size_t got = 0;
            // getrandom may deliver fewer bytes than asked, so the loop continues from what has
            // arrived.
            while (got < sizeof buf_) {
                ssize_t n = ::getrandom(buf_ + got, sizeof buf_ - got, 0);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                got += static_cast<std::size_t>(n);
            }
            pos_ = 0;
        }
        *out = buf_[pos_++];
        return true;
    }
    ~RandomBytes() { explicit_bzero(buf_, sizeof buf_); }

  private:
    unsigned char buf_[256]{};
    std::size_t pos_ = sizeof buf_;
};

} // namespace

int buildtables(unsigned char **encode, unsigned char **decode)
{
    RAS_trace_values(kCodeitTrace, "entry", "buildtables", __LINE__);
    auto *enc = static_cast<unsigned char *>(std::calloc(256, 1));
    auto *dec = static_cast<unsigned char *>(std::calloc(256, 1));
    RandomBytes random;
    bool ok = enc != nullptr && dec != nullptr;
    // Invariant: after round v, exactly v entries of dec are nonzero, so a free slot remains for
    // each later value.
    for (unsigned v = 1; ok && v <= 255; ++v) {
        unsigned char x = 0;
        while (ok && x == 0)
            ok = random.next(&x);
        if (!ok)
            break;
        unsigned a = x;
        // A taken slot is resolved by walking to the next free one, wrapping within 1 to 255: from
        // 1 downwards the next try is 255.
        if (dec[a] != 0) {
            unsigned char direction = 0;
            ok = random.next(&direction);
            bool down = (direction % 2) == 0;
            do {
                a = down ? (a == 1 ? 255 : a - 1) : (a == 255 ? 1 : a + 1);
                WEB_REQUIRE(a != x, "a != x");
            } while (dec[a] != 0);
        }
        dec[a] = static_cast<unsigned char>(v);
        enc[v] = static_cast<unsigned char>(a);
    }
    if (!ok) {
        std::free(enc);
        std::free(dec);
        RAS_trace_values(kCodeitTrace, "exit", "buildtables", __LINE__);
        return -1;
    }
    *encode = enc;
    *decode = dec;
    RAS_trace_values(kCodeitTrace, "exit", "buildtables", __LINE__);
    return 0;
}

// Returns -1 and leaves the string untouched when it exceeds CODEIT_MAX; the terminator is never
// rewritten.
int codeit(char *string, const unsigned char *table)
{
    RAS_trace_values(kCodeitTrace, "entry", "codeit", __LINE__);
    std::size_t n = ::strnlen(string, CODEIT_MAX + 1);
    if (n > CODEIT_MAX) {
        RAS_trace_values(kCodeitTrace, "exit", "codeit", __LINE__);
        return -1;
    }
    unsigned char work[CODEIT_MAX + 1];
    for (std::size_t i = 0; i < n; ++i)
        work[i] = table[static_cast<unsigned char>(string[i])];
    std::memcpy(string, work, n);
    // the work area held the password in one form or the other
    explicit_bzero(work, sizeof work);
    RAS_trace_values(kCodeitTrace, "exit", "codeit", __LINE__);
    return 0;
}
