// Fixtures of the paint tool tests: an edit view over a document made by
// code with a settings store of the test's own, a paint tool that records
// the family slots, and the canvas-to-area conversions the slots take.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "editor/PaintTools.h"
#include "editor/support/EditorFixtures.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/RegistrySettings.h"
#include "support/TempFolder.h"

namespace edtest {

// A paint tool whose slots only count, noting what EndStroke saw.
class CProbePaintTool : public CPaintTool {
public:
    explicit CProbePaintTool(const char16_t* name = u"Probe") : CPaintTool(name) {}
    void ApplyStroke() override { ++applies; }
    void EndStroke() override {
        ++ends;
        gestureAtEnd = m_bGesture;
        captureAtEnd = m_pView && m_pView->HoldsCapture();
    }
    void AddLayerStep() override { ++layerSteps; }

    int applies = 0;
    int ends = 0;
    int layerSteps = 0;
    int32_t gestureAtEnd = -1;
    bool captureAtEnd = true;
};

// An edit view at zoom 1 whose area is the canvas, over a document of solid
// layers; the settings go to a store of the test's own.
class PaintViewFixture : public ViewFixture {
protected:
    void SetUp() override {
        savedStore = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(folder.Path() + "/settings.conf"));
        ViewFixture::SetUp();
    }
    void TearDown() override {
        // The tools are the tests' locals, gone by now: nothing of them is touched.
        if (view)
            view->SetCurrentTool(nullptr);
        ViewFixture::TearDown();
        plat::UserSettings().SetPath(savedStore);
    }
    // A w x h document of one opaque layer of the colour (B, G, R), shown whole.
    void MakeCanvas(uint32_t w, uint32_t h, uint16_t b = 0, uint16_t g = 0, uint16_t r = 0, uint16_t a = 0xFFFF) {
        ASSERT_TRUE(AddSolidLayer(&doc, w, h, b, g, r, a));
        ShowCanvas();
    }
    void ShowCanvas() {
        ASSERT_TRUE(view->GetCanvasSize());
        Show(int32_t(std::min(doc.width, 900u)), int32_t(std::min(doc.height, 600u)), 1.0);
    }
    // Makes the tool current on the view and activates it.
    int32_t Attach(CPaintTool* t) {
        tool = t;
        view->SetCurrentTool(t);
        return t->Activate();
    }
    // The area point of a canvas point (what the view hands the tool).
    plat::Point At(int32_t x, int32_t y) const { return view->CanvasToOverlay(plat::Point{x, y}); }
    uint8_t Mask(int32_t x, int32_t y) const { return tool->m_mask.Row(uint32_t(y))[x]; }
    // A stroke through the slots: press at the first point, moves with the
    // button to the others, release.
    void Stroke(std::initializer_list<plat::Point> canvasPoints, bool release = true) {
        plat::Point last{};
        bool first = true;
        for (const plat::Point c : canvasPoints) {
            const plat::Point a = At(c.x, c.y);
            if (first)
                tool->OnLButtonDown(1, a);
            else
                tool->OnMouseMove(1, last, a);
            first = false;
            last = a;
        }
        if (release)
            tool->OnLButtonUp(1, last);
    }
    static std::u16string Name(const char16_t* prefix, const char16_t* settingsName) {
        return std::u16string(prefix) + settingsName;
    }

    TempFolder folder{"paint"};
    std::u16string savedStore;
    CPaintTool* tool = nullptr;
};

}  // namespace edtest
