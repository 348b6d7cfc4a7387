// A save cut short while it writes a photo in place, as a kill leaves it: the
// save runs in a child process that ends at a chosen point of the write
// (platform/InPlaceJournal.h), so that its staging folder, the old bytes kept
// there and its entry in the saving user's list of open writes stay behind
// for the recovery. Made before the test starts threads of its own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/File.h"
#include "platform/FileReplace.h"
#include "platform/Path.h"

namespace cutsave {

constexpr int kCutExit = 64;

inline int& PointToCut() {
    static int point = 0;
    return point;
}

// Saves `bytes` over `target` (a photo with another name, so written in
// place) in a child that ends before the write's point `point`: 0 before its
// mark, 1 before its first block, and so on. True when it ended there.
inline bool CutWriteInPlace(const std::string& target, const std::string& bytes, int point) {
    const pid_t child = ::fork();
    if (child == 0) {
        PointToCut() = point;
        plat::SetReplaceHookForTest([](plat::ReplaceStep step, const std::string&) {
            if (step == plat::ReplaceStep::kInPlace && PointToCut()-- == 0)
                ::_exit(kCutExit);
            return 0;
        });
        plat::CStagingFolder staging;
        const std::u16string wide = plat::FromNativePath(target);
        if (staging.Create(plat::PathDirectory(wide), plat::PathFileName(wide)) &&
            plat::WriteFileAtomic(staging.File(), bytes.data(), bytes.size()))
            staging.Replace();
        ::_exit(1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == kCutExit;
}

// The staging folder a cut save left in `folder`; empty when there is none.
inline std::string StagingFolderIn(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (plat::IsStagingFolderName(entry.path().filename().string()))
            return entry.path().string();
    return {};
}

}  // namespace cutsave
