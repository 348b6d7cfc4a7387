// Which mounted file system holds a path, told from the system's table of
// mounts (/proc/self/mountinfo) alone: nothing on the path's own disk is
// looked up, so a share whose server went away (whose every lookup waits)
// holds no caller that only asks which disk a path is on.
//
// Any thread; each object is the table as it was read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class CMountedDevices {
public:
    // Reads the table; an empty one where the system shows none.
    CMountedDevices();

    // The device number the table gives the file system mounted where the
    // absolute path `path` lies (the longest mount folder it is in, a later
    // mount on the same folder covering an earlier); 0 when the table tells
    // none. Several mounts of one file system give one number, whatever
    // device numbers its files show (btrfs subvolumes show others).
    uint64_t DeviceOf(std::string_view path) const;

    // The table's lines in the mountinfo format, for a test.
    static CMountedDevices FromText(std::string_view text);

private:
    struct Mount {
        std::string folder;
        uint64_t device;
    };
    explicit CMountedDevices(std::string_view text);

    std::vector<Mount> mounts_;
};

}  // namespace plat
