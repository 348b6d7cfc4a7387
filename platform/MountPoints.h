// The mounted file systems a user browses, standing in for drive letters:
// "/" always, and every other mount the desktop would show (GIO's display
// rule), each with its kind and its file-system label. Tests install a source
// of their own; the album asks it every few seconds whether anything changed,
// which costs a stat of the mount table, not a listing.
//
// User-interface thread (the installed source is not locked).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/FileOps.h"

namespace plat {

struct MountPoint {
    std::u16string path;   // ends with '/'
    std::u16string label;  // the file system's label; empty when it has none
    MountKind kind = MountKind::kFixed;  // by the rule of ClassifyMount
};

class IMountSource {
public:
    virtual ~IMountSource() = default;
    // The mounts in table order, "/" included.
    virtual std::vector<MountPoint> List() = 0;
    // True when the table may have changed since the last List.
    virtual bool Changed() = 0;
};

// The installed source (null: the system's); returns the previous one.
IMountSource* SetMountSource(IMountSource* source);
std::vector<MountPoint> ListMounts();
bool MountsChanged();

// A file-system label as udev names its link: bytes escaped as \xNN (a
// blank is \x20); invalid UTF-8 becomes replacement characters.
std::u16string DecodeMountLabel(std::string_view name);
// "label (path)", or the path alone without a label; "/" shows as "/".
std::u16string MountDisplayText(const MountPoint& mount);
// The mount that holds the path (the longest mount path it starts with, as
// whole folder names); null when none does.
const MountPoint* FindMountOf(const std::vector<MountPoint>& mounts, std::u16string_view path);

}  // namespace plat
