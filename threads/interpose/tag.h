// The tag in front of every block the interception hands out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dcethreads {

// 48 bytes right before the caller's pointer, so the pointer keeps the C library's
// 16-byte alignment. The last word is read first: for a block of the C library it is
// the chunk's size word, which never has bit 3 set; so a block the layer did not make
// is recognised without reading outside it.
struct Tag {
    uint32_t magic;          // kMagic
    uint32_t live;           // kLive, or kDead once released
    void (*release)(void *); // dce_free for every block made here
    uint32_t kind;           // kOrdinary, or kAligned inside an ordinary block
    uint32_t zero;
    void *holder;   // aligned: the ordinary block that holds it
    size_t size;    // bytes asked for
    uint64_t guard; // kGuard
};
static_assert(sizeof(Tag) == 48, "tag keeps 16-byte alignment");

constexpr uint32_t kMagic = 0xfeedbacc;
constexpr uint32_t kLive = 0xbaccfeed;
constexpr uint32_t kDead = 0xdeadfeed;
constexpr uint32_t kOrdinary = 1;
constexpr uint32_t kAligned = 0;
constexpr uint64_t kGuard = 0x5eedbacc0000dce8ull; // bit 3 set

inline Tag *tag_of(const void *p)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(p) - sizeof(Tag);
    asm("" : "+r"(at));
    return reinterpret_cast<Tag *>(at);
}

// Reads only the word right before p: inside the tag, or the C library's chunk header.
inline bool is_tagged(const void *p)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(p) - sizeof(uint64_t);
    asm("" : "+r"(at)); // the compiler cannot see where the block begins
    return *reinterpret_cast<const uint64_t *>(at) == kGuard;
}

} // namespace dcethreads
