// Blocks of ten names that a recursive listing keeps for the directories it descends
// into after the current one.
#include <cds/cdsaux.h>

#include <cstdlib>

void cdsNestedNames_Init(cdsNestedNames *block)
{
    block->count = 0;
    block->next = nullptr;
}

cdsNestedNames *cdsNestedNames_AddName(cdsNestedNames *block, const char *name)
{
    if (block->count >= 10) {
        auto *next = static_cast<cdsNestedNames *>(std::malloc(sizeof(cdsNestedNames)));
        if (!next)
            return nullptr;
        cdsNestedNames_Init(next);
        block->next = next;
        block = next;
    }
    // a directory's own name is one component: at most 256 characters
    std::snprintf(block->names[block->count++], sizeof block->names[0], "%s", name);
    return block;
}

void cdsNestedNames_FreeChain(cdsNestedNames *first)
{
    cdsNestedNames *b = first->next;
    while (b) {
        cdsNestedNames *next = b->next;
        std::free(b);
        b = next;
    }
    first->next = nullptr;
}
