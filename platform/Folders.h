// The folders the program uses. Each one can be redirected by an environment
// variable, so that tests never touch a real home:
//   ORBISCA_PROGRAM_DIR, ORBISCA_DATA_DIR, ORBISCA_CONFIG_DIR, ORBISCA_MACHINE_CONFIG_DIR,
//   ORBISCA_DOCUMENTS_DIR, ORBISCA_PICTURES_DIR, ORBISCA_DESKTOP_DIR, ORBISCA_TEMP_DIR.
// Paths are returned without a trailing '/'.
#pragma once

#include <string>

namespace plat {

// The home folder ($HOME, else the password database).
std::u16string HomeFolder();
// The full path of the running executable (empty when unknown).
std::u16string ExecutablePath();
// The folder of the running executable.
std::u16string ProgramFolder();
// Per-user data: $XDG_DATA_HOME/Orbisca (default ~/.local/share/Orbisca). Not created here.
std::u16string UserDataFolder();
// Per-user settings: $XDG_CONFIG_HOME/Orbisca (default ~/.config/Orbisca). Not created here.
std::u16string UserConfigFolder();
// Machine-wide settings: /etc/orbisca.
std::u16string MachineConfigFolder();
// The user's Documents and Pictures from the XDG user dirs (~/.config/user-dirs.dirs),
// falling back to ~/Documents and ~/Pictures.
std::u16string DocumentsFolder();
std::u16string PicturesFolder();
// The user's Desktop the same way (XDG_DESKTOP_DIR, falling back to ~/Desktop).
std::u16string DesktopFolder();
// A private temporary folder for this user: created on first use with mode 0700;
// refused (empty result) when it exists but is not ours, not a folder, or open to others.
std::u16string TempFolder();

// Why the temporary folder is refused.
enum class TempFolderFault : int {
    kNone = 0,
    kCannotCreate,  // missing and not made, or its state unreadable
    kNotAFolder,    // a file or a link in its place
    kNotOurs,       // another user's folder
    kOpenToOthers,  // others may enter it: group or others bits set
};
struct TempFolderCheck {
    std::u16string path;  // the folder meant, whether or not it is usable
    TempFolderFault fault = TempFolderFault::kNone;
};
// The temporary folder as TempFolder makes and checks it, with the reason
// when it is refused.
TempFolderCheck CheckTempFolder();

}  // namespace plat
