/*
 * Builds the list of browsable mounts from GIO's mount table, and answers which mount holds a path
 * and how a mount is shown. ListMounts and MountsChanged go through Source, which picks the
 * installed source or else one system source that lives as long as the program. That source keeps
 * the stamp of its last listing, and Changed compares the table with it. Mount paths end with a
 * slash from List onwards, which FindMountOf relies on and MountDisplayText takes off again.
 */
#include "platform/MountPoints.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "platform/Path.h"
#include "platform/Text.h"

namespace plat {

namespace {

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The label of a block device, from the links udev keeps by label.
std::u16string DeviceLabel(const char* device) {
    if (!device || device[0] != '/')
        return {};
    // Both sides are resolved before they are compared, since the device may itself be a link, as
    // /dev/mapper names usually are, and the label entries are links too.
    const std::string target = RealPath(device);
    if (target.empty())
        return {};
    std::u16string label;
    if (DIR* dir = opendir("/dev/disk/by-label")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            if (RealPath(std::string("/dev/disk/by-label/") + e->d_name) == target) {
                label = DecodeMountLabel(e->d_name);
                break;
            }
        }
        closedir(dir);
    }
    return label;
}

class CSystemMounts : public IMountSource {
public:
    std::vector<MountPoint> List() override {
        std::vector<MountPoint> out;
        guint64 stamp = 0;
        GList* entries = g_unix_mounts_get(&stamp);
        // The stamp comes from the same read as the entries, so a change made after that read is
        // seen by the next Changed.
        stamp_ = stamp;
        read_ = true;
        bool haveRoot = false;
        for (GList* at = entries; at; at = at->next) {
            auto* entry = static_cast<GUnixMountEntry*>(at->data);
            const std::string path = g_unix_mount_get_mount_path(entry);
            const bool root = path == "/";
            // The first "/" is taken without asking the display rule and a second one is dropped;
            // other mounts must pass the rule.
            if (root ? haveRoot : !g_unix_mount_guess_should_display(entry))
                continue;
            haveRoot |= root;
            MountPoint mount;
            mount.path = FromNativePath(path);
            if (mount.path.back() != u'/')
                mount.path += u'/';
            const char* device = g_unix_mount_get_device_path(entry);
            mount.kind = ClassifyMount(g_unix_mount_get_fs_type(entry), path, device ? device : "",
                                       g_unix_mount_guess_can_eject(entry));
            mount.label = DeviceLabel(device);
            out.push_back(std::move(mount));
        }
        // The path and device strings belong to the entries, so the entries are freed only after
        // the loop has made its own copies.
        g_list_free_full(entries, reinterpret_cast<GDestroyNotify>(g_unix_mount_free));
        if (!haveRoot)
            out.insert(out.begin(), MountPoint{u"/", u"", MountKind::kFixed});
        return out;
    }
    // Before the first List there is no stamp to compare with, so the answer is true.
    bool Changed() override { return !read_ || g_unix_mounts_changed_since(stamp_); }

private:
    guint64 stamp_ = 0;
    bool read_ = false;
};

CSystemMounts& SystemMounts() {
    static CSystemMounts mounts;
    return mounts;
}

// Not owned: whoever installs a source keeps it alive until another, or null, is installed.
IMountSource* installed = nullptr;

IMountSource& Source() { return installed ? *installed : SystemMounts(); }

}  // namespace

std::u16string DecodeMountLabel(std::string_view name) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // A backslash without x and two hex digits after it is kept as it stands. In "A\x20B" the
        // escape starts at 1, gives 2 * 16 + 0 = 32, a blank, and the index moves on to B.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
            hex(name[i + 3]) >= 0) {
            out += char(hex(name[i + 2]) * 16 + hex(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    // Converted only once all bytes are together, because one character may span several escapes:
    // \xc3\xa9 is a single é.
    return FromUtf8(out);
}

IMountSource* SetMountSource(IMountSource* source) {
    IMountSource* previous = installed;
    installed = source;
    return previous;
}

std::vector<MountPoint> ListMounts() { return Source().List(); }
bool MountsChanged() { return Source().Changed(); }

std::u16string MountDisplayText(const MountPoint& mount) {
    std::u16string path = mount.path;
    if (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    return mount.label.empty() ? path : mount.label + u" (" + path + u")";
}

const MountPoint* FindMountOf(const std::vector<MountPoint>& mounts, std::u16string_view path) {
    std::u16string whole(path);
    // The added slash lets "/media/usb" match the mount "/media/usb/" itself, while "/media/usb2"
    // does not match it. The result points into `mounts`, so it is valid only as long as that
    // vector is unchanged.
    if (whole.empty() || whole.back() != u'/')
        whole += u'/';
    const MountPoint* best = nullptr;
    for (const MountPoint& m : mounts)
        if (whole.compare(0, m.path.size(), m.path) == 0 && (!best || m.path.size() > best->path.size()))
            best = &m;
    return best;
}

}  // namespace plat
