// A headless window with a tab frame as the main page host, the fake picture
// page as the page factory and scripted message boxes: the ground of the
// tests of opening, closing and recovering pages.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/File.h"
#include "platform/Text.h"
#include "shell/PageOpen.h"
#include "shell/support/FakeImagePage.h"
#include "support/TempFolder.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/TabFrame.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace shelltest {

class TabsFixture : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        // Tests run side by side: each has its own temporary folder.
        const char* temp = std::getenv("ORBISCA_TEMP_DIR");
        savedTemp = temp ? temp : "";
        setenv("ORBISCA_TEMP_DIR", folder.File("tmp").c_str(), 1);
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        tabs = std::make_unique<CSTabFrame>();
        ASSERT_TRUE(tabs->Create(nullptr, window.get(), 100, plat::Rect{0, 40, 1000, 700}, 2));
        window->AddTopLevelSprite(tabs.get());
        MainPageHost() = PageHost{window.get(), tabs.get(), 0};
    }
    void TearDown() override {
        MainPageHost() = PageHost{};
        window->RemoveTopLevelSprite(tabs.get());
        tabs->Release(1);
        tabs.reset();
        ControlsFixture::TearDown();
        setenv("ORBISCA_TEMP_DIR", savedTemp.c_str(), 1);
    }
    std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::u16string path = plat::FromUtf8(folder.File(name));
        EXPECT_TRUE(plat::WriteFileAtomic(path, bytes.data(), bytes.size()));
        return path;
    }
    CFakeImagePage* PageAt(int32_t i) { return dynamic_cast<CFakeImagePage*>(tabs->Page(i)); }

    TempFolder folder;
    std::string savedTemp;
    CFakePageFactory factory;
    uitest::CScriptedMessageBoxes boxes;
    std::unique_ptr<CSTabFrame> tabs;
};

}  // namespace shelltest
