// A small tmpfs mounted for one test: a disk that is full at a chosen size,
// for saves that must fail without losing what is there, or that turns
// read-only, for changes that must fail. Mounting needs the
// privilege to mount (root, as in CI); Mount() is false without it, and the
// test skips.
#pragma once

#include <sys/mount.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class SmallDisk {
public:
    explicit SmallDisk(std::string at) : at_(std::move(at)) { std::filesystem::create_directories(at_); }
    ~SmallDisk() { Unmount(); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // A fresh, empty disk of `kib` KiB in place of the last one.
    bool Mount(uint64_t kib) {
        Unmount();
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + std::to_string(kib) + "k").c_str()) != 0)
            return false;
        mounted_ = true;
        return true;
    }
    // The disk as it is, from now on read-only: every change fails with EROFS, for root too.
    bool ReadOnly() {
        return mounted_ && ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    void Unmount() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    // The KiB a file of `bytes` takes on the disk (whole pages).
    static uint64_t KiB(uint64_t bytes) { return (bytes + 4095) / 4096 * 4; }

    const std::string& Path() const { return at_; }
    std::string File(const std::string& name) const { return at_ + "/" + name; }
    // Every name on the disk, in folders too, sorted: what a save left.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(at_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string at_;
    bool mounted_ = false;
};
