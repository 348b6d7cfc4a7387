/*
 * Reads the kernel's mount table into pairs of mount folder and device number, so that a path's
 * device can be told from the text of the path alone, without a lookup on the disk it names. The
 * constructor parses the table once, skipping lines it cannot read, and later mounts are not seen
 * by that object. DeviceOf then searches the pairs, with 0 for no answer.
 */
#include "platform/MountedDevices.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/File.h"

namespace plat {

namespace {

// A mountinfo field: blanks, tabs, line ends and backslashes are written as
// a backslash and three octal digits.
std::string Unescaped(std::string_view field) {
    const auto octal = [&](size_t i) { return i < field.size() && field[i] >= '0' && field[i] <= '7'; };
    std::string out;
    for (size_t at = 0; at < field.size(); ++at) {
        // An escape needs three octal digits: \040 gives 4 << 3 = 32, a blank, so a folder with a
        // blank in its name compares equal to the real path.
        if (field[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
            out += char(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) | (field[at + 3] - '0'));
            at += 3;
        } else {
            out += field[at];
        }
    }
    return out;
}

}  // namespace

CMountedDevices::CMountedDevices() {
    std::vector<uint8_t> bytes;
    // The table of a process is small; a cap keeps a strange one from costing much.
    if (ReadWholeFile(u"/proc/self/mountinfo", bytes, uint64_t(16) << 20))
        *this = CMountedDevices(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

CMountedDevices::CMountedDevices(std::string_view text) {
    // "id parent major:minor root mount-folder options ...", one mount a line.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        std::string_view fields[5];
        size_t field = 0;
        for (size_t at = 0; at < line.size() && field < 5;) {
            // At the line's last field find gives npos, which min turns into the line's end.
            const size_t next = std::min(line.find(' ', at), line.size());
            if (next > at)
                fields[field++] = line.substr(at, next - at);
            at = next + 1;
        }
        if (field < 5 || fields[4].empty() || fields[4][0] != '/')
            continue;
        // Copied because strtoul needs a terminating null, which a view into the table does not
        // have.
        const std::string numbers(fields[2]);
        char* colon = nullptr;
        const unsigned long major = std::strtoul(numbers.c_str(), &colon, 10);
        if (!colon || *colon != ':')
            continue;
        char* rest = nullptr;
        const unsigned long minor = std::strtoul(colon + 1, &rest, 10);
        if (!rest || *rest != '\0' || rest == colon + 1)
            continue;
        // Packed by makedev, "8:1" becomes the form that stat reports in st_dev, so the two can be
        // compared.
        mounts_.push_back(Mount{Unescaped(fields[4]), uint64_t(makedev(unsigned(major), unsigned(minor)))});
    }
}

CMountedDevices CMountedDevices::FromText(std::string_view text) { return CMountedDevices(text); }

uint64_t CMountedDevices::DeviceOf(std::string_view path) const {
    if (path.empty() || path[0] != '/')
        return 0;
    const Mount* best = nullptr;
    for (const Mount& mount : mounts_) {
        const std::string& folder = mount.folder;
        // The character after the folder must be a slash or the path's end: "/mnt/a" holds
        // "/mnt/a/x" but not "/mnt/ab".
        const bool holds = folder == "/" ||
                           (path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (path.size() == folder.size() || path[folder.size()] == '/'));
        // The longest folder wins, and at equal length the later line, since a mount made over the
        // same folder hides the earlier one.
        if (holds && (!best || folder.size() >= best->folder.size()))
            best = &mount;
    }
    return best ? best->device : 0;
}

}  // namespace plat
