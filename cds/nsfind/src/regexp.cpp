// The pattern matcher: a compiled form of fixed-size items, matched by backtracking with
// a record of the states already known to fail (item, position and, when the expression
// has back-references, what the referenced groups hold), so that runs of repeated items
// cannot make a match take exponential time.
#include "regexp.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace cdsre {

namespace {

// item kinds; each item is kind, operand, minimum, maximum
enum : unsigned char { END = 1, CHR, DOT, CCL, DOL, BRA, KET, BACK };
// In the maximum byte this means no limit; the Matcher turns it into -1.
constexpr unsigned char unbounded = 255;
// One bit for each of the 256 byte values: c is bit c % 8 of byte c / 8, so 'a' (97) is bit 1 of
// byte 12.
constexpr int setSize = 32;
// A back-reference is a single digit from 1 to 9, so a tenth group could not be named.
constexpr int maxGroups = 9;
// header: anchored, group count, back-references used
constexpr int headerSize = 3;

// Compiler and Matcher both step through the items by these sizes, so a new kind with an operand
// must be added here or the two lose their place.
int operandSize(unsigned char kind)
{
    switch (kind) {
    case CHR:
    case BRA:
    case KET:
    case BACK:
        return 1;
    case CCL:
        return setSize;
    default:
        return 0;
    }
}

// These kinds carry two more bytes after the operand, minimum and maximum. Anchors and group marks
// have none, which is why compile clears last after them.
bool repeatable(unsigned char kind) { return kind == CHR || kind == DOT || kind == CCL || kind == BACK; }

// Reads the pattern once from left to right and writes items straight into the caller's buffer. A
// repeat follows the item it applies to, so emit hands back the item's address and the repeat
// bytes are changed in place.
class Compiler {
  public:
    Compiler(const char *in, char *buf, const char *end, int eof) : in_(in), buf_(buf), end_(end), eof_(eof) {}

    char *run(int *error)
    {
        error_ = 0;
        char *r = compile();
        *error = error_;
        return error_ ? nullptr : r;
    }

  private:
    const char *in_;
    char *buf_;
    const char *end_;
    int eof_;
    int error_ = 0;
    char *out_ = nullptr;

    int get() { return static_cast<unsigned char>(*in_) ? static_cast<unsigned char>(*in_++) : 0; }
    int peek() const { return static_cast<unsigned char>(*in_); }
    bool atEnd(int c) const { return c == eof_ || c == 0; }

    char *fail(int code)
    {
        error_ = code;
        return nullptr;
    }

    // Appends an item; the start of it, or nullptr when the buffer is full.
    unsigned char *emit(unsigned char kind, const unsigned char *operand = nullptr)
    {
        // A plain character takes 4 bytes, DOT 3 and a set 35. Space is tested before anything is
        // written.
        int n = 1 + operandSize(kind) + (repeatable(kind) ? 2 : 0);
        if (end_ - out_ < n)
            return nullptr;
        auto *item = reinterpret_cast<unsigned char *>(out_);
        item[0] = kind;
        if (operandSize(kind))
            std::memcpy(item + 1, operand, static_cast<size_t>(operandSize(kind)));
        if (repeatable(kind)) {
            item[n - 2] = 1; // once
            item[n - 1] = 1;
        }
        out_ += n;
        return item;
    }

    // A number of an interval; -1 with the error set when there is none or it is too large.
    int number()
    {
        if (peek() < '0' || peek() > '9') {
            error_ = 16;
            return -1;
        }
        int n = 0;
        while (peek() >= '0' && peek() <= '9') {
            n = n * 10 + (get() - '0');
            // Tested after each digit, so n cannot overflow however long the number is; 255 is the
            // most a repeat byte holds.
            if (n > 255) {
                error_ = 11;
                return -1;
            }
        }
        return n;
    }

    // "\{m\}", "\{m,\}" or "\{m,n\}" after the opening "\{": sets the item's repeat.
    bool interval(unsigned char *item)
    {
        // For \{2,5\} after a plain character, low is 2 and high is 5, and they go into bytes 2
        // and 3 of the item. For \{2\} both are 2.
        int low = number();
        if (low < 0)
            return false;
        int high = low;
        if (peek() == ',') {
            get();
            if (peek() == '\\') {
                high = unbounded;
            } else {
                high = number();
                if (high < 0)
                    return false;
            }
        }
        int c = get();
        if (c == ',') {
            error_ = 44;
            return false;
        }
        if (c != '\\' || get() != '}') {
            error_ = c == '\\' || c == '}' ? 45 : 16;
            return false;
        }
        if (high != unbounded && low > high) {
            error_ = 46;
            return false;
        }
        int n = 1 + operandSize(item[0]);
        item[n] = static_cast<unsigned char>(low);
        item[n + 1] = static_cast<unsigned char>(high);
        return true;
    }

    bool bracket(unsigned char *set)
    {
        std::memset(set, 0, setSize);
        bool negate = false;
        if (peek() == '^') {
            get();
            negate = true;
        }
        bool first = true;
        int previous = -1;
        for (;;) {
            int c = get();
            if (c == 0 || (c == eof_ && eof_ != 0 && c != ']'))
                return false;
            // A ] straight after [ or [^ stands for itself: []a] holds ] and a.
            if (c == ']' && !first)
                break;
            first = false;
            // A - makes a range just between two characters. In [a-c-e] the first gives a to c and
            // resets previous, so the second is itself and the set holds a, b, c, - and e.
            if (c == '-' && previous >= 0 && peek() != ']' && peek() != 0) {
                int last = get();
                for (int x = previous; x <= last; ++x)
                    set[x / 8] |= static_cast<unsigned char>(1 << (x % 8));
                previous = -1;
                continue;
            }
            set[c / 8] |= static_cast<unsigned char>(1 << (c % 8));
            previous = c;
        }
        if (negate)
            for (int i = 0; i < setSize; ++i)
                set[i] = static_cast<unsigned char>(~set[i]);
        set[0] &= 0xfe; // the end of the text is never in a set
        return true;
    }

    char *compile()
    {
        if (end_ - buf_ < headerSize + 1)
            return fail(50);
        out_ = buf_ + headerSize;
        std::memset(buf_, 0, headerSize);
        int c = get();
        if (atEnd(c))
            return fail(41);
        if (c == '^') {
            buf_[0] = 1;
            c = get();
        }
        unsigned char *last = nullptr; // the item a "*" or "\{" repeats
        // A stack of the groups not yet closed. Groups are numbered from 0 in the order they open,
        // and depth cannot exceed groups, so maxGroups entries are enough.
        int open[maxGroups], depth = 0, groups = 0, closed = 0;
        bool closedGroup[maxGroups] = {};
        for (;; c = get()) {
            if (atEnd(c)) {
                if (depth)
                    return fail(42);
                if (!emit(END))
                    return fail(50);
                buf_[1] = static_cast<char>(groups);
                return out_;
            }
            unsigned char operand[setSize];
            switch (c) {
            case '.':
                if (!(last = emit(DOT)))
                    return fail(50);
                continue;
            case '*':
                if (!last)
                    break; // a "*" with nothing before it is itself
                // Minimum and maximum follow the operand; for a plain character they are bytes 2
                // and 3 of the item.
                last[2 + operandSize(last[0]) - 1] = 0;
                last[2 + operandSize(last[0])] = unbounded;
                continue;
            case '$':
                // An anchor just at the end of the pattern; elsewhere, even before \), it is a
                // plain character.
                if (atEnd(peek())) {
                    if (!emit(DOL))
                        return fail(50);
                    last = nullptr;
                    continue;
                }
                break;
            case '[':
                if (!bracket(operand))
                    return fail(49);
                if (!(last = emit(CCL, operand)))
                    return fail(50);
                continue;
            case '\\': {
                c = get();
                if (atEnd(c))
                    return fail(36);
                if (c == '(') {
                    if (groups == maxGroups)
                        return fail(43);
                    operand[0] = static_cast<unsigned char>(groups);
                    open[depth++] = groups++;
                    if (!emit(BRA, operand))
                        return fail(50);
                    last = nullptr;
                    continue;
                }
                if (c == ')') {
                    if (!depth)
                        return fail(42);
                    operand[0] = static_cast<unsigned char>(open[--depth]);
                    closedGroup[open[depth]] = true;
                    ++closed;
                    if (!emit(KET, operand))
                        return fail(50);
                    last = nullptr;
                    continue;
                }
                if (c == '{' && last) {
                    if (!interval(last))
                        return fail(error_);
                    continue;
                }
                if (c >= '1' && c <= '9') {
                    int n = c - '1';
                    // A group can be referred to once it has closed, so \(a\1\) fails. The Matcher
                    // relies on this: both bounds of the group are set by the time it reaches the
                    // BACK item.
                    if (n >= groups || !closedGroup[n])
                        return fail(25);
                    operand[0] = static_cast<unsigned char>(n);
                    buf_[2] = 1;
                    if (!(last = emit(BACK, operand)))
                        return fail(50);
                    continue;
                }
                break; // any other character after "\" is itself
            }
            default:
                break;
            }
            operand[0] = static_cast<unsigned char>(c);
            if (!(last = emit(CHR, operand)))
                return fail(50);
        }
    }
};

struct Item {
    unsigned char kind;
    const unsigned char *operand;
    int low, high; // high -1: no limit
};

// Keeps pointers into the compiled form and the text, so both must outlive it. The failures it
// remembers hold for that one text.
class Matcher {
  public:
    Matcher(const char *expbuf, const char *text) : text_(text), length_(static_cast<int>(std::strlen(text)))
    {
        const auto *p = reinterpret_cast<const unsigned char *>(expbuf);
        anchored_ = p[0];
        backRefs_ = p[2];
        p += headerSize;
        // The loop stops at the END item and nowhere else, so the buffer must come from a compile
        // that succeeded.
        for (;;) {
            Item it{p[0], p + 1, 1, 1};
            int n = 1 + operandSize(it.kind);
            if (repeatable(it.kind)) {
                it.low = p[n];
                it.high = p[n + 1] == unbounded ? -1 : p[n + 1];
                n += 2;
            }
            items_.push_back(it);
            if (it.kind == END)
                break;
            p += n;
        }
        if (!backRefs_)
            failed_.assign(items_.size() * static_cast<size_t>(length_ + 1), false);
        // Records where each group opens and closes and which are referred to, so that stateOf can
        // leave out what does not affect the outcome.
        for (size_t i = 0; i < items_.size(); ++i) {
            const Item &it = items_[i];
            if (it.kind == BACK)
                referenced_ |= 1u << it.operand[0];
            else if (it.kind == BRA)
                opensAt_[it.operand[0]] = i;
            else if (it.kind == KET)
                closesAt_[it.operand[0]] = i;
        }
    }

    int step()
    {
        if (anchored_)
            return match(0, 0);
        // The end of the text is tried too, so that $ can match there. Failures found from one
        // start are kept for the next, as they do not depend on where the match began.
        for (int at = 0; at <= length_; ++at)
            if (match(0, at))
                return 1;
        return 0;
    }

    int advance() { return match(0, 0); }

  private:
    const char *text_;
    int length_;
    bool anchored_ = false, backRefs_ = false;
    std::vector<Item> items_;
    std::vector<bool> failed_;                   // without back-references: by item and position
    std::unordered_set<std::string> failedWith_; // with them: also what the referenced groups hold
    unsigned referenced_ = 0;
    size_t opensAt_[maxGroups] = {}, closesAt_[maxGroups] = {};
    int groupStart_[maxGroups] = {}, groupEnd_[maxGroups] = {};

    // Characters one occurrence of the item takes at the position, or -1 when it does not match.
    int one(const Item &it, int at) const
    {
        unsigned char c = static_cast<unsigned char>(text_[at]);
        switch (it.kind) {
        case CHR:
            return at < length_ && c == it.operand[0] ? 1 : -1;
        case DOT:
            return at < length_ ? 1 : -1;
        case CCL:
            return at < length_ && (it.operand[c / 8] >> (c % 8) & 1) ? 1 : -1;
        case BACK: {
            int g = it.operand[0];
            // The text the group took is compared again at the new place. An empty group takes 0
            // characters, a case that repeat handles apart.
            int n = groupEnd_[g] - groupStart_[g];
            if (n < 0 || at + n > length_ || std::memcmp(text_ + groupStart_[g], text_ + at, static_cast<size_t>(n)))
                return -1;
            return n;
        }
        default:
            return -1;
        }
    }

    // Items that occur once are handled in the loop; recursion happens only at a repeated item, so
    // its depth is bounded by the number of those. Group bounds are not restored on backing off,
    // because a retry passes the later marks again and overwrites them.
    bool match(size_t i, int at)
    {
        for (;; ++i) {
            const Item &it = items_[i];
            switch (it.kind) {
            case END:
                return true;
            case DOL:
                if (at != length_)
                    return false;
                continue;
            case BRA:
                groupStart_[it.operand[0]] = at;
                continue;
            case KET:
                groupEnd_[it.operand[0]] = at;
                continue;
            default:
                break;
            }
            if (it.low == 1 && it.high == 1) {
                int n = one(it, at);
                if (n < 0)
                    return false;
                at += n;
                continue;
            }
            return repeat(i, at);
        }
    }

    // The item at i repeated: as many times as it goes, then backing off to its minimum.
    std::string stateOf(size_t i, int at) const
    {
        // How many numbers follow depends on i alone, and i comes first, so different states give
        // different strings.
        int state[2 + 2 * maxGroups];
        int n = 0;
        state[n++] = static_cast<int>(i);
        state[n++] = at;
        // only what this path has set: a group's start once it opened, its end once it closed
        for (int g = 0; g < maxGroups; ++g)
            if (referenced_ >> g & 1) {
                if (opensAt_[g] < i)
                    state[n++] = groupStart_[g];
                if (closesAt_[g] < i)
                    state[n++] = groupEnd_[g];
            }
        return std::string(reinterpret_cast<const char *>(state), sizeof(int) * static_cast<size_t>(n));
    }

    bool repeat(size_t i, int at)
    {
        // at is at most length_, so no two pairs share a key: item 2 at position 5 in 10
        // characters gives 2 * 11 + 5 = 27.
        size_t key = i * static_cast<size_t>(length_ + 1) + static_cast<size_t>(at);
        if (!backRefs_ && failed_[key])
            return false;
        if (backRefs_ && failedWith_.count(stateOf(i, at)))
            return false;
        const Item &it = items_[i];
        // where each number of occurrences ends; one character each but for a back-reference
        int width = it.kind == BACK ? -1 : 1;
        std::vector<int> ends;
        if (width < 0)
            ends.push_back(at);
        // Takes as many occurrences as it can. For a*ab on aaab count is 3; the rest fails after
        // three, then matches after two.
        int pos = at, count = 0;
        while (it.high < 0 || count < it.high) {
            int n = one(it, pos);
            if (n <= 0) // no match, or an empty group: more of it changes nothing
                break;
            pos += n;
            ++count;
            if (width < 0)
                ends.push_back(pos);
        }
        auto endOf = [&](int k) { return width < 0 ? ends[static_cast<size_t>(k)] : at + k; };
        // Too few occurrences fail, unless one more would be empty: an empty group meets any
        // minimum without moving.
        if (count < it.low && one(it, pos) != 0)
            goto none;
        // The second condition serves that empty case: for \1\{2\} with an empty group count is 0,
        // below the minimum of 2, yet k = 0 is still tried.
        for (int k = count; k >= it.low || (k >= 0 && one(it, endOf(k)) == 0); --k)
            if (match(i + 1, endOf(k)))
                return true;
    none:
        // No count worked. Deeper calls change just the marks after i, which stateOf leaves out,
        // so the key stored here is the one looked up on entry.
        if (!backRefs_)
            failed_[key] = true;
        else
            failedWith_.insert(stateOf(i, at));
        return false;
    }
};

} // namespace

char *compile(const char *instring, char *expbuf, const char *endbuf, int eof, int *error)
{
    return Compiler(instring, expbuf, endbuf, eof).run(error);
}

int step(const char *string, const char *expbuf) { return Matcher(expbuf, string).step(); }

int advance(const char *string, const char *expbuf) { return Matcher(expbuf, string).advance(); }

} // namespace cdsre
