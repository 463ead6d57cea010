// Parameter blocks: named values in insertion order. Blocks are small (a request's
// headers, a directive's parameters), so a vector beats any hashing here.
#include "host_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Stores named values as separately allocated records whose pointers sit in a vector in insertion
// order. A block owns the records it holds and frees them with itself; one taken out through the
// remove flag belongs to the caller, who releases it with param_free. Names compare
// case-sensitively, duplicates are allowed, and lookups return the first match. Names and values
// are copied on insertion, null text becoming an empty string.
char *heap_text(const char *s) { return strdup(s ? s : ""); }

} // namespace

extern "C" {

pblock *pblock_create(int slots)
{
    auto *pb = new pblock;
    // The slot count only reserves room; a block can grow past it.
    if (slots > 0)
        pb->entries.reserve(static_cast<std::size_t>(slots));
    return pb;
}

void pblock_free(pblock *pb)
{
    if (!pb)
        return;
    for (pb_param *p : pb->entries)
        param_free(p);
    delete pb;
}

// The result points into the block's own record, so it is valid only until that record is freed.
char *pblock_findval(const char *name, const pblock *pb)
{
    if (!pb || !name)
        return nullptr;
    for (pb_param *p : pb->entries)
        if (std::strcmp(p->name, name) == 0)
            return p->value;
    return nullptr;
}

// Inserting never replaces. A second value under the same name goes behind the first, where
// pblock_findval does not reach it.
pb_param *pblock_nvinsert(const char *name, const char *value, pblock *pb)
{
    if (!pb || !name)
        return nullptr;
    auto *p = static_cast<pb_param *>(std::malloc(sizeof(pb_param)));
    if (!p)
        return nullptr;
    p->name = heap_text(name);
    p->value = heap_text(value);
    pb->entries.push_back(p);
    return p;
}

pb_param *_pblock_fr(const char *name, pblock *pb, int remove)
{
    if (!pb || !name)
        return nullptr;
    for (auto it = pb->entries.begin(); it != pb->entries.end(); ++it) {
        pb_param *p = *it;
        if (std::strcmp(p->name, name) != 0)
            continue;
        // Only the pointer leaves the vector; the record itself survives for the caller. The erase
        // invalidates the iterator, so the loop must not go on after it.
        if (remove)
            pb->entries.erase(it);
        return p;
    }
    return nullptr;
}

void param_free(pb_param *pp)
{
    if (!pp)
        return;
    std::free(pp->name);
    std::free(pp->value);
    std::free(pp);
}

pb_param *pblock_nth(const pblock *pb, int n)
{
    if (!pb || n < 0 || static_cast<std::size_t>(n) >= pb->entries.size())
        return nullptr;
    return pb->entries[static_cast<std::size_t>(n)];
}

void pblock_copy(const pblock *src, pblock *dst)
{
    if (!src || !dst)
        return;
    for (const pb_param *p : src->entries)
        pblock_nvinsert(p->name, p->value, dst);
}

char *pblock_pblock2str(const pblock *pb, char *str)
{
    // The text of str is copied before str is freed below. The call consumes str, which must come
    // from malloc or be null, and the caller goes on with the returned string. Appending a=1 to
    // the text x gives x a="1".
    std::string text = str ? str : "";
    if (pb) {
        for (const pb_param *p : pb->entries) {
            if (!text.empty())
                text += ' ';
            text += p->name;
            text += "=\"";
            text += p->value;
            text += '"';
        }
    }
    std::free(str);
    return strdup(text.c_str());
}

} // extern "C"
