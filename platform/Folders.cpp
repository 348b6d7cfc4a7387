/*
 * Works out where the program finds and keeps its files. A redirecting ORBISCA_ variable comes
 * first, then the XDG variables or the user-dirs.dirs file, and last a default, often below the
 * home folder. Nothing is cached, so a changed environment shows in the next call. Only the
 * temporary folder is created and checked on disk here; the other functions just build paths.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace plat {

namespace {

std::u16string WithoutTrailingSlash(std::u16string path) {
    // The size test keeps the root: "/home/" becomes "/home", but "/" stays "/".
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    return path;
}

// An environment value that names a folder: absolute, or nothing.
std::u16string EnvFolder(const char* name) {
    const char* v = std::getenv(name);
    // A relative value would depend on the current directory, so it counts as unset, as does an
    // empty one.
    if (!v || v[0] != '/')
        return {};
    return WithoutTrailingSlash(FromNativePath(v));
}

// An XDG base folder: the variable when absolute (the XDG rule), else home + fallback.
std::u16string XdgBase(const char* name, std::u16string_view fallback) {
    std::u16string v = EnvFolder(name);
    return v.empty() ? JoinPath(HomeFolder(), fallback) : v;
}

// Reads one entry (XDG_DOCUMENTS_DIR, ...) of user-dirs.dirs: a line
// NAME="$HOME/sub" or NAME="/abs", with backslash escapes inside the quotes.
std::u16string UserDir(const char* key, std::u16string_view fallback) {
    std::u16string home = HomeFolder();
    std::vector<uint8_t> bytes;
    std::u16string file = JoinPath(XdgBase("XDG_CONFIG_HOME", u".config"), u"user-dirs.dirs");
    std::u16string found;
    // When the file cannot be read, found stays empty and the fallback below the home folder is
    // returned.
    if (ReadWholeFile(file, bytes, 1 << 20)) {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string_view keyView(key);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t eol = text.find('\n', pos);
            if (eol == std::string_view::npos)
                eol = text.size();
            std::string_view line = text.substr(pos, eol - pos);
            pos = eol + 1;
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            if (line.substr(0, keyView.size()) != keyView)
                continue;
            line.remove_prefix(keyView.size());
            // The '=' must follow the key directly. This also rejects a longer name that merely
            // starts with the key.
            if (line.empty() || line.front() != '=')
                continue;
            line.remove_prefix(1);
            if (line.empty() || line.front() != '"')
                continue;
            std::string value;
            bool closed = false;
            for (size_t i = 1; i < line.size(); ++i) {
                char c = line[i];
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value: "/a\"b" is read as /a"b.
                if (c == '\\' && i + 1 < line.size()) {
                    value += line[++i];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            // A value without its closing quote is ignored, and an earlier valid entry for the key
            // still stands.
            if (!closed)
                continue;
            std::u16string path;
            std::string_view v(value);
            // The variable must end at a '/' or at the end of the value. "$HOME/Docs" passes
            // "/Docs" on to be joined to the home folder, while "$HOMEX/Docs" falls through and is
            // skipped as relative.
            if (v.substr(0, 5) == "$HOME" && (v.size() == 5 || v[5] == '/'))
                path = JoinPath(home, FromNativePath(v.substr(5)));
            else if (v.substr(0, 7) == "${HOME}" && (v.size() == 7 || v[7] == '/'))
                path = JoinPath(home, FromNativePath(v.substr(7)));
            else if (!v.empty() && v[0] == '/')
                path = FromNativePath(v);
            else
                continue;  // relative paths are not allowed
            found = WithoutTrailingSlash(path);  // the last entry wins, as the shell would read it
        }
    }
    return found.empty() ? JoinPath(home, fallback) : found;
}

}  // namespace

std::u16string HomeFolder() {
    std::u16string home = EnvFolder("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    // The strings in pw point into buf, so the folder is converted to a string of its own before
    // buf goes away. An unknown user leaves result null even though the call returns 0.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
        return WithoutTrailingSlash(FromNativePath(result->pw_dir));
    return u"/";
}

std::u16string ExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        // readlink cuts a long path without an error and adds no terminator. A result that fills
        // the buffer may therefore be cut, and it is read again with twice the room: 4096, 8192
        // and so on up to 1 MiB, after which the path counts as unknown.
        if (size_t(n) < buf.size())
            return FromNativePath(std::string_view(buf.data(), size_t(n)));
        if (buf.size() >= (1u << 20))
            return {};
        buf.resize(buf.size() * 2);
    }
}

std::u16string ProgramFolder() {
    std::u16string dir = EnvFolder("ORBISCA_PROGRAM_DIR");
    if (!dir.empty())
        return dir;
    return std::u16string(PathDirectory(ExecutablePath()));
}

std::u16string UserDataFolder() {
    std::u16string dir = EnvFolder("ORBISCA_DATA_DIR");
    return dir.empty() ? JoinPath(XdgBase("XDG_DATA_HOME", u".local/share"), u"Orbisca") : dir;
}

std::u16string UserConfigFolder() {
    std::u16string dir = EnvFolder("ORBISCA_CONFIG_DIR");
    return dir.empty() ? JoinPath(XdgBase("XDG_CONFIG_HOME", u".config"), u"Orbisca") : dir;
}

std::u16string MachineConfigFolder() {
    std::u16string dir = EnvFolder("ORBISCA_MACHINE_CONFIG_DIR");
    return dir.empty() ? u"/etc/orbisca" : dir;
}

std::u16string DocumentsFolder() {
    std::u16string dir = EnvFolder("ORBISCA_DOCUMENTS_DIR");
    return dir.empty() ? UserDir("XDG_DOCUMENTS_DIR", u"Documents") : dir;
}

std::u16string PicturesFolder() {
    std::u16string dir = EnvFolder("ORBISCA_PICTURES_DIR");
    return dir.empty() ? UserDir("XDG_PICTURES_DIR", u"Pictures") : dir;
}

std::u16string DesktopFolder() {
    std::u16string dir = EnvFolder("ORBISCA_DESKTOP_DIR");
    return dir.empty() ? UserDir("XDG_DESKTOP_DIR", u"Desktop") : dir;
}

TempFolderCheck CheckTempFolder() {
    TempFolderCheck check;
    std::u16string& dir = check.path;
    dir = EnvFolder("ORBISCA_TEMP_DIR");
    if (dir.empty()) {
        std::u16string base = EnvFolder("TMPDIR");
        if (base.empty())
            base = u"/tmp";
        // The user id in the name keeps users of a shared base apart: user 1000 gets
        // /tmp/orbisca-1000 when TMPDIR is unset.
        dir = JoinPath(base, Format(u"orbisca-%u", unsigned(geteuid())));
    }
    std::string native = ToNativePath(dir);
    struct stat st;
    // lstat does not follow a link, so a link put in the folder's place is seen as a link and
    // refused below.
    if (lstat(native.c_str(), &st) != 0) {
        std::u16string parent(PathDirectory(dir));
        // Only a missing folder is made. EEXIST from mkdir is accepted because another process may
        // have made it in between; the second lstat then fills st, so the checks below judge
        // whatever is really there.
        if (errno != ENOENT || (!parent.empty() && !CreateDirectories(parent)) ||
            (mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) || lstat(native.c_str(), &st) != 0) {
            check.fault = TempFolderFault::kCannotCreate;
            return check;
        }
    }
    // Someone else's folder, a link or a folder others can enter could let them
    // read or swap our temporary files.
    if (!S_ISDIR(st.st_mode))
        check.fault = TempFolderFault::kNotAFolder;
    else if (st.st_uid != geteuid())
        check.fault = TempFolderFault::kNotOurs;
    else if ((st.st_mode & 077) != 0)
        check.fault = TempFolderFault::kOpenToOthers;
    return check;
}

std::u16string TempFolder() {
    TempFolderCheck check = CheckTempFolder();
    return check.fault == TempFolderFault::kNone ? std::move(check.path) : std::u16string();
}

}  // namespace plat
