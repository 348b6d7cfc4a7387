/*
 * Keeps the language and skin choices as names in the settings and turns the language name into
 * texts at start. LoadLanguage reads the name into the application data, has the folder listed and
 * hands the matching entry to ApplyLanguageFile, which overlays the string table. SetLanguage and
 * SetSkin store a name and report the outcome, leaving the table alone. So after SetLanguage the
 * current name is already the new one while the texts are still the old.
 */
#include "shell/LanguageSelect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "imagecore/PixelRecords.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "shell/RegistrySettings.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// A language file larger than this is not one.
constexpr uint64_t kMaxLanguageBytes = 16u << 20;

std::u16string LocalizeFolder() {
    std::u16string program = UIResources().programFolder;
    if (program.empty())
        program = plat::ProgramFolder();
    return plat::JoinPath(plat::JoinPath(program, u"basic"), u"Localize");
}

// The English text stands in when the table has no entry, so the message boxes below do not depend
// on a complete table.
const char16_t* TextOr(const char16_t* key, const char16_t* english) {
    const char16_t* text = LookupText(key);
    return text ? text : english;
}

const char16_t* RestartText() { return TextOr(TextKey(u"restartTosee"), u"Restart the program to see the change."); }
const char16_t* UnexpectedText() { return TextOr(TextKey(u"unexpect"), u"An unexpected error occurred."); }

}  // namespace

int LoadLanguage(std::vector<LanguageEntry>& list) {
    char16_t* current = AppData().currentLanguage;
    const size_t size = std::size(AppData().currentLanguage);
    if (!RegReadString(kRegProgram, kRegLanguage, u"", current, size, 1))
        RegReadString(kRegProgram, kRegLanguage, u"", current, size, 0);
    ListLanguageFiles(list);
    // The buffer, not the results of the two reads, decides whether a language was chosen.
    if (!current[0])
        return 1;
    // Language names are names, not paths: they compare ignoring case.
    for (const LanguageEntry& entry : list)
        if (plat::StrCompareNoCase(entry.name, current) == 0)
            return ApplyLanguageFile(entry);
    current[0] = 0;
    return 1;
}

// A folder that cannot be opened leaves the list as it was. Entries come in readdir order, which
// is not sorted.
void ListLanguageFiles(std::vector<LanguageEntry>& list) {
    const std::u16string folder = LocalizeFolder();
    DIR* dir = opendir(plat::ToNativePath(folder).c_str());
    if (!dir)
        return;
    while (dirent* found = readdir(dir)) {
        const std::u16string name = plat::FromNativePath(found->d_name);
        // The size test comes first so that size() - 4 cannot wrap round. The ending is compared
        // with case: "German.txt" is listed as "German", "German.TXT" is skipped.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, u".txt") != 0)
            continue;
        const std::u16string path = plat::JoinPath(folder, name);
        struct stat st {};
        // stat follows links, so a link to a file is listed and a dangling one is skipped.
        if (stat(plat::ToNativePath(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        LanguageEntry entry;
        plat::StrCopy(entry.path, std::size(entry.path), path);
        plat::StrCopy(entry.name, std::size(entry.name), std::u16string_view(name).substr(0, name.size() - 4));
        list.push_back(entry);
    }
    closedir(dir);
}

int ApplyLanguageFile(const LanguageEntry& entry) {
    std::vector<uint8_t> bytes;
    if (!entry.path[0] || !plat::ReadWholeFile(entry.path, bytes, kMaxLanguageBytes))
        return 0;
    // The whole file is read before anything is replaced: a bad line changes nothing.
    CStringTable language;
    if (!ParseStringTable(language, bytes.data(), bytes.size()))
        return 0;
    language.Sort();
    UIResources().stringTable.ApplyLanguage(language);
    return 1;
}

// A null name is stored as empty, which LoadLanguage takes as the built-in texts.
int32_t SetLanguage(std::vector<LanguageEntry>&, const char16_t* name) {
    char16_t* current = AppData().currentLanguage;
    plat::StrCopy(current, std::size(AppData().currentLanguage), name ? name : u"");
    bool stored = false;
    if (RegWriteString(kRegProgram, kRegLanguage, current)) {
        // The write's own result is not enough: the per-user value is read back and must equal the
        // name, ignoring case, before success is reported.
        char16_t back[128] = {};
        RegReadString(kRegProgram, kRegLanguage, nullptr, back, std::size(back), 1);
        stored = plat::StrCompareNoCase(back, current) == 0;
    }
    return ShowMessageBox(stored ? RestartText() : UnexpectedText(), MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

// Relies on the write's result without reading back. The return is 1 even on failure; only the box
// tells the difference.
int SetSkin(const char16_t* name) {
    if (RegWriteString(kRegProgram, kRegSkin, name ? name : u""))
        ShowMessageBox(RestartText(), MB_ICON_INFORMATION, MB_BUTTONS_OK);
    else
        ShowMessageBox(UnexpectedText(), MB_ICON_ERROR, MB_BUTTONS_OK);
    return 1;
}
