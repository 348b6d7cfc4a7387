// Language selection: the language files beside the program
// (basic/Localize/<name>.txt), the choice kept in the settings, and the
// overlay of the chosen file onto the built-in string table at start. A new
// choice takes effect at the next start. Also the skin choice.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

struct LanguageEntry {
    char16_t path[512] = {};  // the language file
    char16_t name[256] = {};  // its file name without ".txt"
};

// Reads the stored language (per user, else machine-wide) into the
// application data's current language, lists the language files into
// `list` and applies the first whose name equals it ignoring case. No stored
// name or no matching file: built-in texts, the current name cleared (1).
int LoadLanguage(std::vector<LanguageEntry>& list);

// Appends the files "*.txt" of basic/Localize/ in the program folder (not
// emptying the list first). A name of 4 characters or fewer is skipped.
void ListLanguageFiles(std::vector<LanguageEntry>& list);

// Overlays the string table with the file's texts: 1 when the file was read;
// a file that cannot be read or holds a malformed line changes nothing (0).
int ApplyLanguageFile(const LanguageEntry& entry);

// Stores the choice and says so in a message box ("restartTosee", or
// "unexpect" when the value could not be stored); the box's answer.
int32_t SetLanguage(std::vector<LanguageEntry>& list, const char16_t* name);

// Stores the skin name (empty for none) and says so; 1.
int SetSkin(const char16_t* name);
