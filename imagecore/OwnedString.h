// Owned wide strings: a char16_t pointer that owns a heap copy of its text
// (null for none). The owner replaces and frees it only through these two
// functions, so every such pointer is either null or a block made here.
#pragma once

#include <vector>

// Frees the text *owned holds and sets it to null; when `text` is not null,
// stores a new heap copy of it (length + 1 units). When memory runs out the
// pointer stays null.
void SetOwnedString(char16_t** owned, const char16_t* text);

// Frees the text and clears the pointer.
void FreeOwnedString(char16_t** owned);

// A key and its text, both owned (as above).
struct OwnedStringPair {
    char16_t* key = nullptr;
    char16_t* text = nullptr;
};

// Frees each pair's text, its key and the pair, then the list's storage.
void FreeStringPairs(std::vector<OwnedStringPair*>& pairs);
