// The mount list's texts: labels as udev escapes them, the shown text, and
// the mount that holds a path when mounts nest; the device the mount table
// gives the file system a path lies on.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include "platform/MountPoints.h"
#include "platform/MountedDevices.h"

namespace {

TEST(MountPoints, LabelsAreUnescaped) {
    const struct {
        const char* link;
        std::u16string label;
    } cases[] = {
        {"Holiday\\x20Photos", u"Holiday Photos"},
        {"USB\\x2fStick", u"USB/Stick"},
        {"caf\\xc3\\xa9", u"caf\u00e9"},
        {"end\\x2", u"end\\x2"},      // cut short: kept as it stands
        {"bad\\xzz", u"bad\\xzz"},    // not hex
        {"\\xff", u"\ufffd"},         // not UTF-8
        {"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::DecodeMountLabel(c.link), c.label) << c.link;
}

TEST(MountPoints, ShownTextAndTheMountOfAPath) {
    using plat::MountKind;
    EXPECT_EQ(plat::MountDisplayText({u"/", u"", MountKind::kFixed}), u"/");
    EXPECT_EQ(plat::MountDisplayText({u"/media/x/STICK/", u"", MountKind::kRemovable}), u"/media/x/STICK");
    EXPECT_EQ(plat::MountDisplayText({u"/media/x/S/", u"Photos", MountKind::kRemovable}), u"Photos (/media/x/S)");

    const std::vector<plat::MountPoint> mounts = {{u"/", u"", MountKind::kFixed},
                                                  {u"/media/x/S/", u"", MountKind::kRemovable},
                                                  {u"/media/x/S2/", u"", MountKind::kRemovable}};
    const struct {
        const char16_t* path;
        const char16_t* mount;
    } cases[] = {{u"/media/x/S/dcim", u"/media/x/S/"}, {u"/media/x/S", u"/media/x/S/"},
                 {u"/media/x/S2/a/", u"/media/x/S2/"}, {u"/media/x/Sx/", u"/"}, {u"/home/", u"/"}};
    for (const auto& c : cases) {
        const plat::MountPoint* m = plat::FindMountOf(mounts, c.path);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->path, c.mount);
    }
    EXPECT_EQ(plat::FindMountOf({}, u"/a/"), nullptr);
}

// The longest mount folder that holds the path as whole folder names, a
// later mount over the same folder covering the earlier; folder names as
// the table escapes them; lines that are no mount are passed over.
TEST(MountPoints, TheMountTableTellsTheDeviceOfAPath) {
    const plat::CMountedDevices mounts = plat::CMountedDevices::FromText(
        "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "30 22 0:40 / /mnt/my\\040share rw - nfs server:/x rw\n"
        "31 22 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
        "32 31 8:33 / /media/stick rw - vfat /dev/sdc1 rw\n"
        "not a mount line\n"
        "33 22 x:1 / /broken rw - ext4 /dev/x rw");
    const struct {
        const char* path;
        uint64_t device;
    } cases[] = {{"/home/u/photos", makedev(254, 0)},        {"/mnt/my share/a", makedev(0, 40)},
                 {"/mnt/my sharex", makedev(254, 0)},        {"/media/stick", makedev(8, 33)},
                 {"/media/stick/dcim/.x", makedev(8, 33)},   {"/broken/a", makedev(254, 0)},
                 {"relative", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(mounts.DeviceOf(c.path), c.device) << c.path;
}

}  // namespace
