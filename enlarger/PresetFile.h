// The presets files (JPEG save presets, crop ratios): the user's copy in our
// per-user data folder, else the read-only copy shipped in the program folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads `userPath`, else the file named `fileName` in the program folder, each
// up to `maxBytes`. False when neither can be read (bytes empty).
bool ReadUserOrShippedFile(const std::u16string& userPath, const char16_t* fileName, size_t maxBytes,
                           std::vector<uint8_t>& bytes);
