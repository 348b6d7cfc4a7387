/*
 * Keeps heap copies of wide strings behind raw pointers; clearing and list teardown both go
 * through the one replace function.
 */
#include "imagecore/OwnedString.h"

#include "platform/Text.h"

#include <cstring>
#include <new>

void SetOwnedString(char16_t** owned, const char16_t* text) {
    if (!owned)
        return;
    // Copy before freeing: the text may be the string being replaced.
    char16_t* copy = nullptr;
    if (text) {
        const size_t length = plat::StrLen(text);
        // One unit more for the terminator: "ab" takes 3, and the memcpy brings the zero along.
        copy = new (std::nothrow) char16_t[length + 1];
        if (copy)
            std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
    }
    delete[] *owned;
    *owned = copy;
}

void FreeOwnedString(char16_t** owned) {
    SetOwnedString(owned, nullptr);
}

void FreeStringPairs(std::vector<OwnedStringPair*>& pairs) {
    for (OwnedStringPair* pair : pairs) {
        if (!pair)
            continue;
        FreeOwnedString(&pair->text);
        FreeOwnedString(&pair->key);
        delete pair;
    }
    // Swapping with an empty vector gives up the capacity, which clear() would keep.
    std::vector<OwnedStringPair*>().swap(pairs);
}
