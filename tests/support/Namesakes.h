// A folder holding a photo named in Latin-1 ("caf\xE9.jpg", as old cameras,
// zip files and CDs write names) beside its namesake whose name really holds
// U+FFFD. A lossy UTF-8 conversion turns both into one name, so any step that
// goes through one acts on the wrong file. Each holds different bytes, so a
// test tells them apart by their content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Path.h"
#include "support/FileBytes.h"

namespace namesakes {

inline const std::string kLatin1 = "caf\xE9";             // not UTF-8
inline const std::string kReplaced = "caf\xEF\xBF\xBD";   // "caf" + U+FFFD

// The two files `stem + ext` in the folder (a path of bytes, no trailing
// '/'), each with its own content; false when either cannot be written.
inline bool Write(const std::string& folder, const std::string& ext, const std::vector<uint8_t>& latin1,
                  const std::vector<uint8_t>& replaced) {
    return WriteBytes(folder + "/" + kLatin1 + ext, latin1) && WriteBytes(folder + "/" + kReplaced + ext, replaced);
}

// The program's form of a path given as bytes.
inline std::u16string Wide(const std::string& bytes) { return plat::FromNativePath(bytes); }

}  // namespace namesakes
