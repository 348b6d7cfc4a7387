/*
 * Finds, reads and replaces a presets file, preferring the user's copy over the shipped one; Load
 * and Save both go through ResolvePath first.
 */
#include "enlarger/PresetFile.h"

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"

// A user's file that cannot be read, for instance one over maxBytes, falls back to the shipped
// copy. One that reads but is refused by ParseBytes does not.
bool ReadUserOrShippedFile(const std::u16string& userPath, const char16_t* fileName, size_t maxBytes,
                           std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (plat::FileExists(userPath) && plat::ReadWholeFile(userPath, bytes, maxBytes))
        return true;
    bytes.clear();
    const std::u16string shipped = plat::JoinPath(plat::ProgramFolder(), fileName);
    if (plat::FileExists(shipped) && plat::ReadWholeFile(shipped, bytes, maxBytes))
        return true;
    bytes.clear();
    return false;
}

bool CPresetFile::ResolvePath() {
    if (!m_folder.empty())
        return true;
    const std::u16string folder = plat::UserDataFolder();
    if (folder.empty() || !plat::CreateDirectories(folder))
        return false;
    // Set only once the folder exists, so a failed attempt is repeated at the next call.
    m_folder = folder;
    m_path = plat::JoinPath(folder, m_fileName);
    return true;
}

bool CPresetFile::Load() {
    if (!ResolvePath())
        return false;
    std::vector<uint8_t> bytes;
    if (!ReadUserOrShippedFile(m_path, m_fileName, m_maxBytes, bytes))
        return true;
    return ParseBytes(bytes.data(), bytes.size());
}

bool CPresetFile::Save() {
    if (!ResolvePath())
        return false;
    const std::vector<uint8_t> bytes = FileBytes();
    return plat::WriteFileAtomic(m_path, bytes.data(), bytes.size());
}
