// A mount table made by the test, installed for the object's life.
#pragma once

#include <vector>

#include "platform/MountPoints.h"

namespace albumtest {

class CFakeMounts : public plat::IMountSource {
public:
    explicit CFakeMounts(std::vector<plat::MountPoint> mounts = {{u"/", u"", plat::MountKind::kFixed}})
        : mounts(std::move(mounts)) {
        previous_ = plat::SetMountSource(this);
    }
    ~CFakeMounts() override { plat::SetMountSource(previous_); }
    std::vector<plat::MountPoint> List() override {
        changed = false;
        ++lists;
        return mounts;
    }
    // The system's table may look changed at every look (GLib's over /proc): alwaysChanged.
    bool Changed() override { return changed || alwaysChanged; }

    void Add(plat::MountPoint mount) {
        mounts.push_back(std::move(mount));
        changed = true;
    }
    void Remove(const std::u16string& path) {
        std::erase_if(mounts, [&](const plat::MountPoint& m) { return m.path == path; });
        changed = true;
    }

    std::vector<plat::MountPoint> mounts;
    bool changed = false;
    bool alwaysChanged = false;
    int lists = 0;

private:
    plat::IMountSource* previous_ = nullptr;
};

}  // namespace albumtest
