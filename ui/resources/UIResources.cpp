/*
 * Loads and holds what the user interface shares: folders, colours, strings, images, cursor and
 * log. The free functions work on one static CUIResources object. Init runs its steps in a fixed
 * order, since the folders lead to the files, the strings decide about the log, and the accent
 * colour goes into the images; the first failure ends it with 0. StartLog has to run before Init
 * if lines are to be written, because it sets the log path. The skin configuration is parsed
 * completely before any colour changes, so a bad file leaves the defaults in place.
 */
#include "ui/resources/UIResources.h"

#include <algorithm>
#include <cstring>

#include "imagecore/codecs/CxImageDefs.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Window.h"

namespace {

constexpr uint64_t kMaxResourceText = uint64_t(64) << 20;
constexpr size_t kMaxLogLine = 2047;
// 2048 UTF-16 units of two bytes each.
constexpr size_t kSkinConfigBytes = 4096;

// Used until a skin configuration replaces them. SkinGrey(235) is 0xFFEBEBEB and the accent is
// 0xFF78C8FA.
const uint32_t kDefaultColours[kSkinColourCount] = {
    SkinGrey(235), SkinGrey(192), SkinGrey(140), SkinGrey(64), SkinGrey(255), SkinGrey(0), SkinPixel(120, 200, 250),
};

}  // namespace

const char* const kHandCursorRows[32] = {
    "................................", "................................", "................................",
    "................................", "................................", "................................",
    "................................", "..............##................", "..........##.#oo###.............",
    ".........#oo##oo#oo#............", ".........#oo##oo#oo#.#..........", "..........#oo#oo#oo##o#.........",
    "..........#oo#oo#oo#oo#.........", "........####ooooooo#oo#.........", ".......#oo##oooooooooo#.........",
    ".......#ooo#ooooooooo#..........", "........#oooooooooooo#..........", ".........#ooooooooooo#..........",
    ".........#oooooooooo#...........", "..........#ooooooooo#...........", "...........#ooooooo#............",
    "............#oooooo#............", "............#oooooo#............", ".............######.............",
    "................................", "................................", "................................",
    "................................", "................................", "................................",
    "................................", "................................",
};

CUIResources::~CUIResources() { DestroyAppCursor(); }

CUIResources& UIResources() {
    // Constructed at the first call, so code that runs during static construction can use it as
    // well.
    static CUIResources resources;
    return resources;
}

void CUIResources::StartLog(bool shiftDown) {
    if (!shiftDown)
        return;
    const std::u16string documents = plat::DocumentsFolder();
    if (documents.empty() || !plat::DirectoryExists(documents))
        return;
    logPath = plat::JoinPath(documents, u"kivarozk.log");
    logEnabled = 1;
    // Each logged run begins with a new file.
    plat::RemoveFile(logPath);
    plat::SystemMessageBox(u"Orbisca", plat::Format(u"Log system started.\r\nFile:'%s'", logPath));
}

void CUIResources::WriteLog(std::string_view text) {
    if (!logEnabled || logPath.empty())
        return;
    // With a prefix of nine bytes (eight digits and a space) and two for CR LF, 2047 - 11 = 2036
    // bytes of text fit. The inner min keeps the unsigned subtraction from wrapping.
    std::string line = plat::ToUtf8(plat::Format(u"%08d ", int32_t(plat::TickCount())));
    // The line, with its CR LF, never exceeds the limit.
    line.append(text.substr(0, kMaxLogLine - std::min(kMaxLogLine, line.size() + 2)));
    line += "\r\n";
    plat::CFile file;
    // An existing file is opened first so that its lines are kept; creating one is the fallback
    // for the first line after the file was removed.
    if (!file.Open(logPath, plat::CFile::modeReadWrite) &&
        !file.Open(logPath, plat::CFile::modeWrite | plat::CFile::modeCreate))
        return;
    // If the seek fails nothing is written, as the line could otherwise land on top of earlier
    // ones.
    if (file.Seek(0, plat::CFile::end) >= 0)
        file.Write(line.data(), line.size());
    file.Close();
}

void CUIResources::SetSkinFolders(std::u16string_view skinName) {
    skinPaths.basicFolder = plat::JoinPath(programFolder, u"basic");
    skinPaths.skinFolder = plat::JoinPath(programFolder, u"skin");
    // The greys and the text colour go back to their defaults on every call, while an accent that
    // is already set stays.
    for (int i = 0; i < kSkinAccent; ++i)
        skinPaths.colours[i] = kDefaultColours[i];
    // SkinPixel gives every colour alpha 0xFF, so alpha 0 means that the accent has not been set
    // yet.
    if ((skinPaths.colours[kSkinAccent] >> 24) == 0)
        skinPaths.colours[kSkinAccent] = kDefaultColours[kSkinAccent];
    if (skinName.empty())
        return;
    // The name "dark" leads to the folders "basic.dark" and "skin.dark". They are taken only when
    // config.txt in the first one parses; otherwise the plain folders set above remain.
    const std::u16string suffix = plat::Format(u".%s", skinName);
    const std::u16string named = plat::JoinPath(programFolder, u"basic" + suffix);
    if (ReadSkinConfig(plat::JoinPath(named, u"config.txt"), skinPaths.colours)) {
        skinPaths.basicFolder = named;
        skinPaths.skinFolder = plat::JoinPath(programFolder, u"skin" + suffix);
    }
}

int CUIResources::CreateAppCursor() {
    uint8_t andMask[128], xorMask[128];
    std::memset(andMask, 0, sizeof andMask);
    std::memset(xorMask, 0, sizeof xorMask);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const char c = kHandCursorRows[y][x];
            // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of the row's second byte.
            // A row takes 4 bytes, so 32 rows fill the 128.
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            // An AND bit alone keeps the screen pixel and an XOR bit alone gives white. '#' sets
            // neither, which gives black.
            if (c == '.')
                andMask[y * 4 + x / 8] |= bit;
            else if (c == 'o')
                xorMask[y * 4 + x / 8] |= bit;
        }
    }
    cursor = plat::CCursor::CreateMonochrome(32, 32, 15, 15, andMask, xorMask);
    return cursor ? 1 : 0;
}

void CUIResources::DestroyAppCursor() { cursor.reset(); }

int CUIResources::Init(std::u16string_view skinName, std::u16string_view folder, const plat::CWindow* window) {
    // Cleared first and set again only at the end, so that InitResources tries again after a
    // failed attempt.
    initialised = false;
    programFolder.assign(folder);
    SetSkinFolders(skinName);
    resourceText.clear();
    // The strings come from the plain "basic" folder even when a named skin is in use; only the
    // images follow skinPaths.basicFolder.
    const std::u16string resourcePath = plat::JoinPath(plat::JoinPath(programFolder, u"basic"), u"resource.txt");
    if (!plat::ReadWholeFile(resourcePath, resourceText, kMaxResourceText))
        return 0;
    stringTable.Clear();
    if (!LoadBuiltinStrings(stringTable, resourceText.data(), resourceText.size()))
        return 0;
    // The key only switches the log on; lines need the path StartLog set.
    if (stringTable.HasText(u"logpath")) {
        logEnabled = 1;
        if (!logPath.empty())
            plat::RemoveFile(logPath);
    } else {
        logEnabled = 0;
    }
    if (!LoadSkinImages(skinImages, skinPaths.basicFolder, skinPaths.colours[kSkinAccent], window))
        return 0;
    WriteLog("Image resource loaded.");
    if (!CreateAppCursor())
        return 0;
    WriteLog("Resource loaded.");
    initialised = true;
    return 1;
}

void StartLog(const plat::CWindow& window) {
    CUIResources& r = UIResources();
    if (r.logStarted)
        return;
    // Set whether or not Shift is down, so the key counts only at the first call.
    r.logStarted = true;
    // The top bit of the key state means that the key is down, which makes the signed value
    // negative.
    r.StartLog(window.GetAsyncKeyState(plat::VK_SHIFT) < 0);
}

int InitResources(std::u16string_view skinName, const plat::CWindow* window) {
    CUIResources& r = UIResources();
    if (r.initialised)
        return 1;
    return r.Init(skinName, plat::ProgramFolder(), window);
}

void WriteLog(std::string_view text) { UIResources().WriteLog(text); }

int ParseSkinConfig(const uint8_t* bytes, size_t size, uint32_t colours[kSkinColourCount]) {
    // The text as the zeroed buffer holds it: at most 2048 units, then zeros.
    std::u16string text;
    size = std::min(size, kSkinConfigBytes);
    // Only whole units are read, so an odd last byte is dropped. Null bytes leave the text empty,
    // and the parse then returns 0.
    for (size_t i = 0; bytes && i + 1 < size; i += 2) {
        const char16_t c = char16_t(GetLE16(bytes + i));
        if (c == 0)
            break;
        text.push_back(c);
    }
    int32_t numbers[9];
    size_t pos = 0;
    for (int n = 0; n < 9; ++n) {
        // A run of commas counts as one separator: "235,,192" gives 235 and 192, not a zero
        // between them.
        while (pos < text.size() && text[pos] == u',')
            ++pos;
        if (pos >= text.size())
            return 0;
        const size_t start = pos;
        while (pos < text.size() && text[pos] != u',')
            ++pos;
        // A field may hold up to four units, with spaces and line ends counted. The last field
        // runs to the end of the text unless a comma follows, so "250" with CR LF after it has
        // five units and is refused.
        if (pos - start >= 5)
            return 0;
        numbers[n] = plat::ToInt(std::u16string(text, start, pos - start).c_str());
    }
    // All nine numbers have been read by now, so a refused text has changed no colour. Each value
    // keeps its low byte: 300 becomes 44.
    for (int i = 0; i < 6; ++i)
        colours[i] = SkinGrey(uint32_t(numbers[i]));
    // With a sixth number of 0 the accent stays as it was, yet numbers 7 to 9 must still be
    // present.
    if (numbers[5] != 0)
        colours[kSkinAccent] = SkinPixel(uint32_t(numbers[6]), uint32_t(numbers[7]), uint32_t(numbers[8]));
    return 1;
}

int ReadSkinConfig(std::u16string_view path, uint32_t colours[kSkinColourCount]) {
    plat::CFile file;
    if (!file.Open(path, plat::CFile::modeRead))
        return 0;
    uint8_t bytes[kSkinConfigBytes];
    size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or a read gives nothing.
    while (got < sizeof bytes) {
        const size_t n = file.Read(bytes + got, sizeof bytes - got);
        if (n == 0)
            break;
        got += n;
    }
    return ParseSkinConfig(bytes, got, colours);
}
