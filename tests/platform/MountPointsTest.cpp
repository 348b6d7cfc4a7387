// The mount list's texts: labels as udev escapes them, the shown text, and
// the mount that holds a path when mounts nest.
#include <gtest/gtest.h>

#include "platform/MountPoints.h"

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

}  // namespace
