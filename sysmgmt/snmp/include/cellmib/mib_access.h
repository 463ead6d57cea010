/* Building blocks of the generated accessors: a text field handed out as a counted
 * string, the row a table request names, and the entry getter's walk over columns. */
#ifndef CELLMIB_MIB_ACCESS_H
#define CELLMIB_MIB_ACCESS_H

#include <ssa/subagent.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

/* Copies the field's text (up to its first NUL, at most N bytes) into a new buffer of
 * exactly that length. Returns MIB_OK, or MIB_FAIL (value untouched) when out of memory. */
int32_t mib_put_text(const char *field, size_t width, MibString *value);

template <size_t N>
inline int32_t mib_get_text(const char (&field)[N], MibString *value)
{
    return mib_put_text(field, N, value);
}

/* Release of a text value: frees the buffer, length 0. */
void mib_free_text(MibString *value);

/* The row a column getter answers: the index's first part for an exact search (and any
 * unknown search type), row 1 for first (the index becomes that one part), the row
 * after the index's first part for next (moved in place). Returns the 1-based row, or
 * MIB_NO_ROW when it lies outside 1..row_count. */
int32_t mib_find_row(int32_t search, MibRowIndex *index, int32_t row_count);

/* A copy of a row index as it came in, with room for at least one part. */
class MibIndexCopy {
  public:
    explicit MibIndexCopy(const MibRowIndex *from);
    ~MibIndexCopy();
    MibIndexCopy(const MibIndexCopy &) = delete;
    MibIndexCopy &operator=(const MibIndexCopy &) = delete;
    bool ok() const { return index_.parts != nullptr; }
    MibRowIndex *get() { return &index_; }

  private:
    MibRowIndex index_{0, 0, nullptr};
};

/* The entry getter: allocates a zeroed value record, asks the first column with the
 * caller's index (which moves to the row found) and each further column with a fresh
 * copy of the index as it came in. On anything but MIB_OK the record is released and
 * *out is null. */
template <class Rec>
using MibColumnStep = int32_t (*)(int32_t search, Rec *record, MibRowIndex *index);

template <class Rec>
int32_t mib_get_entry(int32_t search, Rec **out, MibRowIndex *index, void (*release)(Rec *),
                      std::initializer_list<MibColumnStep<Rec>> columns)
{
    *out = nullptr;
    Rec *record = static_cast<Rec *>(std::calloc(1, sizeof(Rec)));
    if (record == nullptr)
        return MIB_FAIL;
    MibIndexCopy as_came(index);
    int32_t rc = as_came.ok() ? MIB_OK : MIB_FAIL;
    bool first = true;
    for (MibColumnStep<Rec> step : columns) {
        if (rc != MIB_OK)
            break;
        if (first) {
            rc = step(search, record, index);
            first = false;
        } else {
            MibIndexCopy fresh(as_came.get());
            rc = fresh.ok() ? step(search, record, fresh.get()) : MIB_FAIL;
        }
    }
    if (rc != MIB_OK) {
        release(record);
        return rc;
    }
    *out = record;
    return MIB_OK;
}

#endif
