// A redirected home for one shell test: the data, temporary, pictures and
// program folders and both settings stores point into a fresh folder, and the
// application data starts empty. Everything is put back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "support/TempFolder.h"

namespace shelltest {

class ShellHome : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.Path();
        Redirect("ORBISCA_DATA_DIR", root + "/data/Orbisca");
        Redirect("ORBISCA_TEMP_DIR", root + "/tmp");
        Redirect("ORBISCA_PICTURES_DIR", root + "/Pictures");
        std::filesystem::create_directories(root + "/Pictures");
        userStore = plat::UserSettings().Path();
        machineStore = plat::MachineSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(root + "/config/settings.conf"));
        plat::MachineSettings().SetPath(plat::FromUtf8(root + "/machine/settings.conf"));
        AppData() = CAppData{};
    }
    void TearDown() override {
        AppData() = CAppData{};
        plat::UserSettings().SetPath(userStore);
        plat::MachineSettings().SetPath(machineStore);
        for (auto& [name, value] : saved) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Points a folder variable elsewhere for this test.
    void Redirect(const std::string& name, const std::string& value) {
        if (!saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved[name] = old ? old : "";
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::u16string Home(const std::string& rel) const { return plat::FromUtf8(root + "/" + rel); }

    TempFolder home{"shellhome"};
    std::string root;
    std::u16string userStore, machineStore;
    std::map<std::string, std::string> saved;
};

}  // namespace shelltest
