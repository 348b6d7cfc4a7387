// The program's clipboard functions on the platform clipboard: the size and a
// copy of one format's data, and file lists for copy, cut and paste.
//
// File-list block (format CF_HDROP), little-endian: offset of the list (4
// bytes, 20 when we write it), drop point x and y (4 + 4), non-client flag
// (4), wide flag (4; non-zero: the names are UTF-16, else 8-bit taken as
// UTF-8), then the names, each ended by a 0 unit, the list ended by one more
// 0; we add 8 zero bytes of padding. "Preferred DropEffect" beside it holds a
// 32-bit 1 (copy) or 2 (move).
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kFileListHeaderBytes = 20;
constexpr uint32_t kDropEffectCopy = 1;
constexpr uint32_t kDropEffectMove = 2;

// Byte size of the format's data; 0 when there is none.
size_t GetClipboardSize(uint32_t format);
// A copy of the format's data; false (out emptied) when there is none.
bool ReadClipboard(uint32_t format, std::vector<uint8_t>& out);
// The number of the "Preferred DropEffect" format.
uint32_t DropEffectFormat();

// The block for a list of `length` units (names ended by 0, the list by one
// more 0; the length counts every terminator).
std::vector<uint8_t> BuildFileListBlock(const char16_t* list, size_t length);
// The names of a block from anywhere. False, with no names, for a block whose
// list offset lies outside it or inside the header, whose list has no end
// inside the block, that holds no name, or a name that is not an absolute
// path, holds a control character, or whose last part is empty, "." or "..".
bool ParseFileListBlock(const uint8_t* data, size_t size, std::vector<std::u16string>& names);

// Empties the clipboard and puts the list on it with its drop effect (copy:
// 1, else 2). False when nothing was placed.
bool CopyFilesToClipboard(const char16_t* list, size_t length, bool copy);

// Copies or moves (by the drop effect: 2 moves, anything else or none copies)
// the listed files and folders into the destination folder, then empties the
// clipboard, so that a list is pasted once. A move renames, or copies and then
// deletes the source across file systems. A name that is already in the
// destination is asked about (keep both, skip, stop); nothing is ever
// replaced. A failure is reported by a message box and loses no file. False
// when there was nothing to paste, the list could not be read, or a file
// failed.
bool PasteFilesFromClipboard(std::u16string_view destination);
