// Differences, spans and comparisons of times, with their inaccuracies.
#include <dce/utc.h>

#include "utc/utc_value.h"

using namespace dce_utc;

namespace {

// The interval a time stands for: [time - inaccuracy, time + inaccuracy].
// Kept wide so that no time read from a peer can overflow it.
struct Interval {
    __int128 low, high;
};

Interval interval_of(const Value &v)
{
    // Widened before the arithmetic, so the sums below are done in 128 bits: a time near either
    // 64-bit limit can still move by its whole inaccuracy.
    __int128 i = static_cast<__int128>(v.inacc100ns);
    return {v.time100ns - i, v.time100ns + i};
}

int relate(utc_cmptype *relation, utc_cmptype value)
{
    *relation = value;
    return 0;
}

} // namespace

extern "C" {

int utc_subtime(utc_t *result, const utc_t *utc1, const utc_t *utc2)
{
    if (!result)
        return -1;
    // A null operand reads the clock with an unknown inaccuracy, which makes the result's
    // inaccuracy unknown too.
    Value a = value_or_now(utc1), b = value_or_now(utc2);
    Value d;
    // A difference outside 64 bits fails here, ahead of pack, so result keeps its old contents.
    if (__builtin_sub_overflow(a.time100ns, b.time100ns, &d.time100ns))
        return -1;
    // The errors may lie in opposite directions, so they add: 5±2 less 3±1 is 2±3.
    d.inacc100ns = add_inacc(a.inacc100ns, b.inacc100ns);
    d.tdf_minutes = 0;
    pack(result, d);
    return 0;
}

int utc_abstime(utc_t *result, const utc_t *utc)
{
    if (!result)
        return -1;
    Value v = value_or_now(utc);
    // The lowest 64-bit value has no positive counterpart, so negating it would overflow.
    if (v.time100ns == INT64_MIN)
        return -1;
    if (v.time100ns < 0)
        v.time100ns = -v.time100ns;
    pack(result, v);
    return 0;
}

int utc_spantime(utc_t *result, const utc_t *utc1, const utc_t *utc2)
{
    if (!result)
        return -1;
    Value a = value_or_now(utc1), b = value_or_now(utc2);
    Value s;
    s.tdf_minutes = a.tdf_minutes;
    if (a.inacc100ns >= kInfinite || b.inacc100ns >= kInfinite) {
        // Halving before adding avoids overflow, and the remainders restore what halving drops: 7
        // and 9 give 3 + 4 + (1 + 1) / 2 = 8.
        s.time100ns = a.time100ns / 2 + b.time100ns / 2 + (a.time100ns % 2 + b.time100ns % 2) / 2;
        s.inacc100ns = kInfinite;
    } else {
        // For 10±2 and 20±1 the ends are 8 and 21, the width 13, the midpoint 8 + 6 = 14 and the
        // inaccuracy 7, giving [7, 21].
        Interval x = interval_of(a), y = interval_of(b);
        __int128 low = x.low < y.low ? x.low : y.low;
        __int128 high = x.high > y.high ? x.high : y.high;
        __int128 width = high - low;
        // the midpoint rounds down and the inaccuracy up, so the span covers both
        __int128 mid = low + width / 2;
        if (mid < INT64_MIN || mid > INT64_MAX)
            return -1;
        s.time100ns = static_cast<int64_t>(mid);
        __int128 half = width / 2 + width % 2;
        s.inacc100ns = half >= static_cast<__int128>(kInfinite) ? kInfinite : static_cast<uint64_t>(half);
    }
    pack(result, s);
    return 0;
}

int utc_cmpmidtime(utc_cmptype *relation, const utc_t *utc1, const utc_t *utc2)
{
    if (!relation)
        return -1;
    Value a = value_or_now(utc1), b = value_or_now(utc2);
    if (a.time100ns < b.time100ns)
        return relate(relation, utc_lessThan);
    if (a.time100ns > b.time100ns)
        return relate(relation, utc_greaterThan);
    return relate(relation, utc_equalTo);
}

int utc_cmpintervaltime(utc_cmptype *relation, const utc_t *utc1, const utc_t *utc2)
{
    if (!relation)
        return -1;
    Value a = value_or_now(utc1), b = value_or_now(utc2);
    // Unknown bounds prove no order, so this comes out indeterminate even for identical times, and
    // for a null operand.
    if (a.inacc100ns >= kInfinite || b.inacc100ns >= kInfinite)
        return relate(relation, utc_indeterminate);
    Interval x = interval_of(a), y = interval_of(b);
    // Only two exact times can be equal; 100±1 against itself is indeterminate, since the true
    // times may differ.
    if (a.time100ns == b.time100ns && a.inacc100ns == 0 && b.inacc100ns == 0)
        return relate(relation, utc_equalTo);
    // Strict, because touching intervals share a point: 10±2 and 14±2 both allow 12.
    if (x.high < y.low)
        return relate(relation, utc_lessThan);
    if (x.low > y.high)
        return relate(relation, utc_greaterThan);
    return relate(relation, utc_indeterminate);
}

} // extern "C"
