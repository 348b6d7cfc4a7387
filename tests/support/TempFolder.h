// A fresh folder for one test (or suite) under the test's temporary folder,
// mode 0755 so that an unprivileged child can reach it; removed with
// everything in it when the object goes, locked sub-folders too.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "orbisca") {
        std::string pattern = ::testing::TempDir() + prefix + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
            return;
        }
        path_ = name.data();
        chmod(path_.c_str(), 0755);
    }
    ~TempFolder() {
        if (path_.empty())
            return;
        namespace fs = std::filesystem;
        std::error_code error;
        // Locked sub-folders must be opened again before they can be emptied.
        for (auto it = fs::recursive_directory_iterator(path_, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                chmod(it->path().c_str(), 0755);
        }
        fs::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }

private:
    std::string path_;
};
