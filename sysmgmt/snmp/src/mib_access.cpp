// Building blocks of the generated accessors: text fields, row lookup and index copies.
#include <cellmib/mib_access.h>

#include <climits>

// Copies fixed-width text fields into heap buffers, resolves a first, next or exact search to a
// row number, and duplicates row indexes. Texts made by mib_put_text are released with
// mib_free_text, while a MibIndexCopy frees its own parts. Row numbers start at 1.
int32_t mib_put_text(const char *field, size_t width, MibString *value)
{
    size_t len = strnlen(field, width);
    // one byte more than needed, so that an empty text still owns a buffer
    auto *buf = static_cast<uint8_t *>(std::calloc(len + 1, 1));
    if (buf == nullptr)
        return MIB_FAIL;
    std::memcpy(buf, field, len);
    value->chars = buf;
    value->len = static_cast<int32_t>(len);
    return MIB_OK;
}

void mib_free_text(MibString *value)
{
    if (value == nullptr)
        return;
    // Clearing pointer and length after the free makes a second call harmless.
    std::free(value->chars);
    value->chars = nullptr;
    value->len = 0;
}

int32_t mib_find_row(int32_t search, MibRowIndex *index, int32_t row_count)
{
    int32_t row;
    if (search == MIB_SEARCH_FIRST) {
        index->length = 1;
        index->parts[0] = 1;
        row = 1;
    } else if (index->length < 1 || index->parts == nullptr) {
        return MIB_NO_ROW;
    } else if (search == MIB_SEARCH_NEXT) {
        // the last possible row has no successor
        if (index->parts[0] == INT32_MAX)
            return MIB_NO_ROW;
        // The caller's index is advanced in place, even when the search then fails: with 3 rows
        // and index 3 it becomes 4 and MIB_NO_ROW is returned.
        row = ++index->parts[0];
    } else {
        row = index->parts[0];
    }
    if (row < 1 || row > row_count)
        return MIB_NO_ROW;
    return row;
}

MibIndexCopy::MibIndexCopy(const MibRowIndex *from)
{
    int32_t n = from != nullptr && from->length > 0 && from->parts != nullptr ? from->length : 0;
    // At least one element is allocated even for an empty or null source, so null parts can only
    // mean that memory ran out.
    index_.parts = static_cast<int32_t *>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(int32_t)));
    if (index_.parts == nullptr)
        return;
    if (from != nullptr) {
        index_.kind = from->kind;
        index_.length = n;
        if (n > 0)
            std::memcpy(index_.parts, from->parts, static_cast<size_t>(n) * sizeof(int32_t));
    }
}

MibIndexCopy::~MibIndexCopy() { std::free(index_.parts); }
