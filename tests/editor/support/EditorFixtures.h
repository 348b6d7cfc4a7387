// Fixtures of the editor tests: documents made by code, a tool that records
// every call of the tool contract, tool-strip files of any cell count, the
// tool set put back after a test, and an edit view in a headless window.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "editor/EditView.h"
#include "editor/Tool.h"
#include "editor/ToolSet.h"
#include "imagecore/Document.h"
#include "imagecore/PixelRecords.h"
#include "platform/Text.h"
#include "ui/SpriteMessage.h"
#include "ui/UiTestSupport.h"
#include "ui/controls/Panel.h"
#include "ui/resources/UIResources.h"

namespace edtest {

// One call the recording tool saw: its name, the flag or code, the points.
struct ToolCall {
    std::string name;
    int32_t value = 0;
    plat::Point previous{};
    plat::Point point{};
};

// A tool that records the contract's calls. Its answers and its capture
// behaviour are set by the test; it checks that DrawOverlay runs on the
// thread that made it (the user-interface thread).
class CRecordingTool : public CTool {
public:
    int32_t OnLButtonDown(int32_t button, plat::Point p) override {
        Add("down", button, {}, p);
        if (captureOnPress && m_pView && m_pView->m_pWindow) {
            m_bGesture = 1;
            m_pView->m_pWindow->SetMouseCapture(m_pView);
        }
        if (cursorOnPress >= 0 && m_pView)
            m_pView->SetToolCursor(cursorOnPress);
        return 1;
    }
    int32_t OnLButtonUp(int32_t button, plat::Point p) override {
        Add("up", button, {}, p);
        if (m_bGesture && m_pView && m_pView->m_pWindow) {
            m_pView->m_pWindow->ReleaseMouseCapture(m_pView);
            m_bGesture = 0;
        }
        return 1;
    }
    int32_t OnLButtonDblClk(int32_t button, plat::Point p) override { return Add("dblclk", button, {}, p); }
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point p) override {
        return Add("move", button, previous, p);
    }
    int32_t OnModifierKeys() override {
        int32_t state = 0;
        if (m_pView && m_pView->m_pWindow && m_pView->m_pWindow->Wnd()) {
            const plat::CWindow& w = *m_pView->m_pWindow->Wnd();
            state = (w.GetKeyState(0x10) < 0 ? 1 : 0) | (w.GetKeyState(0x11) < 0 ? 2 : 0);
        }
        return Add("modifiers", state);
    }
    int32_t OnChar(int32_t code, int32_t keyFlag) override { return Add(keyFlag ? "key" : "char", code); }
    int32_t OnKeyDown(int32_t key) override {
        Add("keydown", key);
        return std::find(takenKeys.begin(), takenKeys.end(), key) != takenKeys.end() ? 1 : 0;
    }
    void CancelOperation() override {
        Add("cancel", 0);
        m_bGesture = 0;
    }
    uint32_t GetToolClass() override { return toolClass; }
    int32_t Activate() override {
        Add("activate", 0);
        return activateResult;
    }
    void Deactivate() override { Add("deactivate", 0); }
    int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) override {
        if (refuseInit || !CTool::InitTool(id, icon, text))
            return 0;
        if (makePanel) {
            if (!CreateToolPanel(this, &panel, plat::Rect{0, 0, 400, 40}, true))
                return 0;
            panel.AddItem(kPanelButton, plat::Rect{0, 0, 80, 40}, PanelItem::kButton, u"Go", nullptr, nullptr);
        }
        return 1;
    }
    void OnPanelMessage(SpriteMessage* message) override {
        Add("panel", int32_t(message->code), {}, plat::Point{int32_t(message->wparam), 0});
    }
    void DrawOverlay(Bitmap32* overlay) override {
        ++overlayDraws;
        if (std::this_thread::get_id() != owner)
            ++foreignDraws;
        if (overlay && overlay->HasPixels())
            overlay->Row32(0)[0] = 0xFF00FF00;
    }

    int32_t Add(const std::string& name, int32_t value, plat::Point previous = {}, plat::Point p = {}) {
        calls.push_back(ToolCall{name, value, previous, p});
        return 1;
    }
    std::vector<ToolCall> Of(const std::string& name) const {
        std::vector<ToolCall> out;
        for (const ToolCall& c : calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const ToolCall& c : calls)
            out.push_back(c.name);
        return out;
    }

    static constexpr int32_t kPanelButton = 7;
    std::vector<ToolCall> calls;
    std::vector<int32_t> takenKeys;
    uint32_t toolClass = kToolClassTool;
    int32_t activateResult = 1;
    bool refuseInit = false;
    bool makePanel = false;
    bool captureOnPress = true;
    int32_t cursorOnPress = -1;
    int overlayDraws = 0;
    int foreignDraws = 0;
    std::thread::id owner = std::this_thread::get_id();
    CPanelSprite panel;
};

// Puts tools of the test in rows of the table and the table back at the end,
// releasing what the test initialised.
class ToolTableScope {
public:
    ToolTableScope() = default;
    ~ToolTableScope() {
        ReleaseTools();
        for (auto& [row, tool] : saved_)
            ReplaceToolForTest(row, tool);
    }
    void Put(size_t row, CTool* tool) { saved_.emplace_back(row, ReplaceToolForTest(row, tool)); }

private:
    std::vector<std::pair<size_t, CTool*>> saved_;
};

// A layer of one colour (working space B, G, R, A) over w x h.
inline bool AddSolidLayer(CZKDoc* doc, uint32_t w, uint32_t h, uint16_t b, uint16_t g, uint16_t r,
                          uint16_t a = 0xFFFF) {
    OwnedBitmap64 picture;
    if (!picture.Create(w, h))
        return false;
    for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
        uint16_t* p = picture.pixels + i * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = a;
    }
    return doc->AddLayer(&picture, u"solid", -1) != 0;
}

// A selection mask of the canvas size with `value` inside the rectangle.
inline bool SelectRect(CZKDoc* doc, const plat::Rect& r, uint8_t value = 255) {
    if (!doc->selection.Create(doc->width, doc->height))
        return false;
    std::fill_n(doc->selection.pixels, size_t(doc->width) * doc->height, uint8_t(0));
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            doc->selection.Row(uint32_t(y))[x] = value;
    return true;
}

// "toolbar.png"-like strip of `cells` 24-pixel cells, each of its own grey, as a PNG.
inline bool WriteStrip(const std::u16string& path, uint32_t cells) {
    OwnedBitmap32 strip;
    if (!strip.Create(cells * kToolCellWidth, kToolCellWidth))
        return false;
    for (uint32_t y = 0; y < strip.height; ++y)
        for (uint32_t x = 0; x < strip.width; ++x) {
            const uint32_t g = 10 + 10 * (x / kToolCellWidth);
            strip.Row32(y)[x] = 0xFF000000u | (g << 16) | (g << 8) | g;
        }
    return strip.SaveFile(path.c_str(), true) != 0;
}

// A skin folder of the test's own: the resources' skin folder points there
// while the object lives.
class SkinFolderScope {
public:
    explicit SkinFolderScope(std::u16string folder) : saved_(UIResources().skinPaths.skinFolder) {
        UIResources().skinPaths.skinFolder = std::move(folder);
    }
    ~SkinFolderScope() { UIResources().skinPaths.skinFolder = saved_; }

private:
    std::u16string saved_;
};

// An edit view, created in a headless window, over the fixture's document.
class ViewFixture : public uitest::WindowFixture {
protected:
    void SetUp() override {
        sharedSprites = false;
        OpenWindow(1000, 700);
        view = std::make_unique<CSEditView>();
        view->m_pDoc = &doc;
        ASSERT_TRUE(view->Create(nullptr, window.get(), 1, plat::Rect{0, 0, 1000, 700}, 1));
        window->AddTopLevelSprite(view.get());
    }
    void TearDown() override {
        if (view) {
            view->Detach();
            view->Release(1);
            view.reset();
        }
        uitest::WindowFixture::TearDown();
    }
    // The area at (left, top) of w x h, the zoom, then a scroll to the point.
    void Show(int32_t w, int32_t h, double zoom, plat::Point at = {0, 0}, int32_t left = 0, int32_t top = 40) {
        view->SetAreaRect(plat::Rect{left, top, left + w, top + h});
        view->m_dZoom = zoom;
        view->ScrollTo(at);
    }
    uint32_t DisplayAt(int32_t x, int32_t y) const { return view->m_display.Row32(uint32_t(y))[x]; }

    CZKDoc doc;
    std::unique_ptr<CSEditView> view;
};

}  // namespace edtest
