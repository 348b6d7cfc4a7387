// A window with its shared sprites and an input page to hold controls, for
// the control tests.
#pragma once

#include <memory>

#include "ui/UiTestSupport.h"
#include "ui/support/RecordingWindow.h"
#include "ui/support/UiDriver.h"

namespace uitest {

class ControlsFixture : public WindowFixture {
protected:
    void SetUp() override {
        sharedSprites = true;
        makeWindow = [] { return std::make_unique<CRecordingWindow>(); };
        OpenWindow(1000, 700);
        driver = std::make_unique<CUiDriver>(*wnd, *window);
        page = AddSprite(plat::Rect{0, 40, 1000, 700}, 1, Bgra(40, 40, 40, 255));
        Frame();
    }
    void TearDown() override {
        driver.reset();
        WindowFixture::TearDown();
    }
    CRecordingWindow& Recording() { return static_cast<CRecordingWindow&>(*window); }
    // A control created on the page by its own Create.
    template <typename T, typename... Args>
    std::unique_ptr<T> Control(Args&&... args) {
        auto c = std::make_unique<T>();
        EXPECT_TRUE(c->Create(page.get(), nullptr, std::forward<Args>(args)...));
        page->AddChild(c.get());
        return c;
    }
    // The page's sprite messages of a code.
    std::vector<Event> Messages(uint32_t code) const {
        std::vector<Event> out;
        for (const Event& e : page->Of("msg"))
            if (e.flags == code)
                out.push_back(e);
        return out;
    }

    std::unique_ptr<CUiDriver> driver;
    std::unique_ptr<CFillSprite> page;
};

}  // namespace uitest
