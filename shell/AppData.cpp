/*
 * Fills the one CAppData instance at start and carries its favourites, current folder and search
 * scope to and from config.dat. InitAppData sets the data folder and config path first, because
 * LoadConfig and SaveConfig take the path from that shared instance. Loading passes the file's
 * bytes through ParseConfig and saving passes the instance through SerializeConfig, so the two
 * must keep the same field order. Temporary names are listed as NewTempFileName makes them and
 * deleted from that list when the run ends; what earlier runs left behind is purged by date at
 * start.
 */
#include "shell/AppData.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "imagecore/PixelRecords.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/RegistrySettings.h"

namespace {

// The largest file the reader looks at: every field at its maximum.
constexpr uint64_t kMaxConfigBytes =
    3 + kMaxFavourites * sizeof(FavouriteEntry) + 2 + 2 * kMaxFolderChars + 2 + 65535ull * sizeof(ScopeFolder);

// Reads little-endian fields and whole records while the bytes hold them.
class CConfigReader {
public:
    // Null bytes count as size 0, so reads of a field fail before the pointer is used.
    CConfigReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(bytes ? size : 0) {}
    bool U16(uint16_t& value) {
        if (size_ - pos_ < 2)
            return false;
        value = plat::GetLE16(bytes_ + pos_);
        pos_ += 2;
        return true;
    }
    bool Bytes(void* out, size_t count) {
        if (size_ - pos_ < count)
            return false;
        std::memcpy(out, bytes_ + pos_, count);
        pos_ += count;
        return true;
    }
    // UTF-16LE units into `out`.
    bool Units(char16_t* out, size_t count) {
        // Divides the rest instead of doubling count, so a huge count cannot overflow the test.
        if ((size_ - pos_) / 2 < count)
            return false;
        for (size_t i = 0; i < count; ++i, pos_ += 2)
            out[i] = char16_t(plat::GetLE16(bytes_ + pos_));
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    // Never exceeds size_: each read checks the rest before it advances, so size_ - pos_ cannot
    // wrap.
    size_t pos_ = 0;
};

// Records are copied as they lie: the file is little-endian, like the machine.
static_assert(std::endian::native == std::endian::little);

// A text that fills its array in the file has no terminator; without this, string calls would run
// on into the next field.
template <size_t N>
void Terminate(char16_t (&text)[N]) {
    text[N - 1] = 0;
}

// Writes all N units, including those after the terminator, because records have a fixed size: a
// 32-unit name always takes 64 bytes.
template <size_t N>
void PutUnits(std::vector<uint8_t>& out, const char16_t (&text)[N]) {
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
}

// Keeps only the low 16 bits, so callers cap their counts first.
void PutU16(std::vector<uint8_t>& out, size_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t((value >> 8) & 0xFF));
}

void SetPictures(CAppData& data) { plat::StrCopy(data.currentFolder, std::size(data.currentFolder), plat::PicturesFolder()); }

std::u16string WithSlash(std::u16string folder) {
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    return folder;
}

}  // namespace

CAppData& AppData() {
    static CAppData data;
    return data;
}

bool InitAppData() {
    CAppData& data = AppData();
    const std::u16string base = plat::UserDataFolder();
    // The folder and its parents are made: a fresh account has none of them.
    if (base.empty() || !plat::CreateDirectories(base, 0700))
        return false;
    // The config path is formed by appending to dataFolder, so the folder must be stored with its
    // slash before the next step.
    CopyStringEllipsis(data.dataFolder, std::size(data.dataFolder), WithSlash(base).c_str());
    plat::FormatTo(data.configPath, std::size(data.configPath), u"%sconfig.dat", data.dataFolder);
    // A refusal ends the start here, before anything is written over the file.
    if (!LoadConfig())
        return false;
    PurgeOldTempFiles();
    const std::u16string exe = plat::ExecutablePath();
    const std::u16string program = plat::ProgramFolder();
    plat::StrCopy(data.programFolder, std::size(data.programFolder), WithSlash(program));
    const std::u16string programFile = plat::JoinPath(program, plat::PathFileName(exe));
    RegWriteString(kRegProgram, kRegPath, programFile.c_str());
    return true;
}

// Once `accepted` turns false, the short-circuit tests skip the remaining reads up to the
// fallback. The old lists are cleared first, so no result mixes them with the new file.
int ParseConfig(const uint8_t* bytes, size_t size, CAppData& data) {
    data.favourites.clear();
    data.scopeFolders.clear();
    data.currentFolder[0] = 0;
    CConfigReader in(bytes, size);
    uint8_t format = 0;
    uint16_t count = 0;
    bool accepted = in.Bytes(&format, 1) && in.U16(count);
    // 256 favourites pass and 257 are refused; data is then left with empty lists and an empty
    // current folder.
    if (accepted && count > kMaxFavourites)
        return -1;
    for (uint16_t i = 0; accepted && i < count; ++i) {
        FavouriteEntry entry;
        if (!in.Bytes(&entry, sizeof entry)) {
            accepted = false;
            break;
        }
        Terminate(entry.name);
        Terminate(entry.path);
        data.favourites.push_back(entry);
    }
    uint16_t length = 0;
    // A length beyond the field is a damaged file, like a missing folder.
    accepted = accepted && in.U16(length) && length > 0 && length <= kMaxFolderChars &&
               in.Units(data.currentFolder, length);
    if (accepted) {
        // length is at most 1023, so the terminator stays inside the 1024-unit array.
        data.currentFolder[length] = 0;
        accepted = plat::DirectoryExists(data.currentFolder);
    }
    if (!accepted) {
        data.favourites.clear();
        SetPictures(data);
        return 0;
    }
    // The scope list is optional: a file that ends here or inside a record is still accepted, with
    // the whole records before that point.
    uint16_t scopes = 0;
    if (!in.U16(scopes))
        return 1;
    for (uint16_t i = 0; i < scopes; ++i) {
        ScopeFolder folder;
        if (!in.Bytes(&folder, sizeof folder))
            break;
        Terminate(folder.path);
        data.scopeFolders.push_back(folder);
    }
    return 1;
}

bool LoadConfig() {
    CAppData& data = AppData();
    plat::CFile file;
    if (!file.Open(data.configPath, plat::CFile::modeRead)) {
        data.favourites.clear();
        data.scopeFolders.clear();
        SetPictures(data);
        SaveConfig();
        return true;
    }
    // Only as many bytes as the largest valid file are looked at.
    const int64_t length = file.GetLength();
    // A negative length becomes an empty buffer, which ParseConfig treats as a damaged file.
    std::vector<uint8_t> bytes(size_t(std::clamp<int64_t>(length, 0, int64_t(kMaxConfigBytes))));
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until the buffer is full or
    // nothing comes. The resize below then cuts the zero-filled tail, which would otherwise be
    // parsed as data.
    while (got < bytes.size()) {
        const size_t n = file.Read(bytes.data() + got, bytes.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    file.Close();
    return ParseConfig(bytes.data(), bytes.size(), data) >= 0;
}

std::vector<uint8_t> SerializeConfig(const CAppData& data) {
    std::vector<uint8_t> out;
    // More favourites than the reader takes would stop the next start.
    const size_t favourites = std::min(data.favourites.size(), kMaxFavourites);
    const size_t scopes = std::min<size_t>(data.scopeFolders.size(), 65535);
    // The 7 is the format byte plus three 16-bit counts. One favourite, a folder of 10 units and
    // no scopes come to 7 + 2624 + 20 = 2651 bytes.
    out.reserve(7 + favourites * sizeof(FavouriteEntry) + 2 * kMaxFolderChars + scopes * sizeof(ScopeFolder));
    out.push_back(1);
    PutU16(out, favourites);
    for (size_t i = 0; i < favourites; ++i) {
        const FavouriteEntry& e = data.favourites[i];
        PutUnits(out, e.name);
        PutUnits(out, e.path);
        out.insert(out.end(), std::begin(e.reserved), std::end(e.reserved));
    }
    const size_t length = std::min(plat::StrLen(data.currentFolder), kMaxFolderChars);
    PutU16(out, length);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(uint8_t(data.currentFolder[i] & 0xFF));
        out.push_back(uint8_t(data.currentFolder[i] >> 8));
    }
    PutU16(out, scopes);
    for (size_t i = 0; i < scopes; ++i)
        PutUnits(out, data.scopeFolders[i].path);
    return out;
}

bool SaveConfig() {
    const CAppData& data = AppData();
    const std::vector<uint8_t> bytes = SerializeConfig(data);
    // Written beside and renamed over the old file, which stays when anything fails.
    if (data.configPath[0] && plat::WriteFileAtomic(data.configPath, bytes.data(), bytes.size()))
        return true;
    plat::SystemMessageBox(u"Orbisca", u"Can not write application data. The changes to this program settings may loss.");
    return false;
}

bool NewTempFileName(char16_t* path, size_t size, const char16_t* prefix) {
    if (!path || size == 0)
        return false;
    const std::u16string folder = plat::TempFolder();
    if (folder.empty())
        return false;
    TempFileName name;
    plat::FormatTo(name.name, std::size(name.name), u"%s%d.zktmp", prefix ? prefix : u"",
                   int32_t(time(nullptr)));
    const std::u16string full = plat::JoinPath(folder, name.name);
    if (!plat::StrCopy(path, size, full))
        return false;
    // Listed only once the path fitted the caller's buffer. Just the name is kept;
    // DeleteSessionTempFiles joins the folder again.
    AppData().tempNames.push_back(name);
    return true;
}

size_t DeleteSessionTempFiles() {
    const CAppData& data = AppData();
    const std::u16string folder = plat::TempFolder();
    if (!folder.empty())
        for (const TempFileName& name : data.tempNames)
            plat::RemoveFile(plat::JoinPath(folder, name.name));
    return data.tempNames.size();
}

void PurgeOldTempFiles() { PurgeOldTempFiles(time(nullptr)); }

void PurgeOldTempFiles(time_t now) {
    const std::u16string folder = plat::TempFolder();
    if (folder.empty())
        return;
    const std::string native = plat::ToNativePath(folder);
    DIR* dir = opendir(native.c_str());
    if (!dir)
        return;
    constexpr std::string_view kSuffix = ".zktmp";
    while (dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The length test comes first because the subtraction would wrap for a name shorter than
        // the suffix.
        if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
            continue;
        const std::string path = native + "/" + std::string(name);
        // lstat does not follow a symbolic link, so a link is judged by its own date and unlink
        // removes the link, not its target.
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        // The file's calendar day in UTC, its midnight read as local time.
        tm day {};
        const time_t written = st.st_mtime;
        if (!gmtime_r(&written, &day))
            continue;
        day.tm_hour = day.tm_min = day.tm_sec = 0;
        // Lets mktime work out whether daylight saving time applies on that day.
        day.tm_isdst = -1;
        const time_t midnight = mktime(&day);
        if (midnight == time_t(-1))
            continue;
        // Whole days, rounded toward zero. With local time at UTC, a file written on the 1st at
        // 23:00 is 47 hours from its midnight at 23:00 on the 2nd, which gives 1 and keeps it; at
        // 00:00 on the 3rd it is 48 hours, which gives 2 and deletes it. A date in the future
        // never passes the test.
        if ((int64_t(now) - int64_t(midnight)) / 86400 > 1)
            unlink(path.c_str());
    }
    closedir(dir);
}
