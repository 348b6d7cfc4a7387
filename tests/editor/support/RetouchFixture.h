// The retouch tools (camera, red-eye, repair) on a document page opened by
// the test in the whole program: a 300 x 200 picture whose layer pixels the
// test writes itself, strokes given in canvas points and played through the
// driver, and the page's undo history read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "editor/RetouchTools.h"
#include "editor/ToolSet.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "engine/AlgorithmThread.h"
#include "imagecore/Layer.h"
#include "imagecore/UndoHistory.h"
#include "ui/resources/StringTable.h"

namespace edtest {

class RetouchApp : public DocumentApp {
protected:
    using Step = uitest::CUiDriver::Step;
    static constexpr uint32_t kWidth = 300, kHeight = 200;
    using PixelMaker = std::function<void(uint32_t x, uint32_t y, uint16_t* bgra)>;

    void SetUp() override {
        DocumentApp::SetUp();
        picture = Home("retouch.png");
        WritePicture(picture, kWidth, kHeight);
    }

    // Runs the program: the page opens, its first layer is made by `make`, then the steps.
    int RunOnPage(const PixelMaker& make, std::vector<Step> steps) {
        std::vector<Step> all = {Started(), uitest::CUiDriver::Act([this, make] {
                                     page = OpenDocumentPage(picture.c_str(), nullptr, 0);
                                     ASSERT_NE(page, nullptr);
                                     ASSERT_EQ(page->m_view.m_dZoom, 1.0) << "the picture fits unscaled";
                                     Fill(page->m_doc.layers[0], make);
                                     Record();
                                 })};
        all.insert(all.end(), steps.begin(), steps.end());
        all.push_back(Close());  // the close question is answered without a save
        return Run({}, std::move(all));
    }

    void Fill(CZKLayer* layer, const PixelMaker& make) {
        {
            std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
            for (uint32_t y = 0; y < layer->pixels.height; ++y)
                for (uint32_t x = 0; x < layer->pixels.width; ++x)
                    make(x, y, layer->pixels.Row(y) + size_t(x) * 4);
        }
        page->m_view.DocumentChanged();
    }
    // A second layer of w x h made by `make`, centred on the canvas and current.
    CZKLayer* AddCurrentLayer(uint32_t w, uint32_t h, const PixelMaker& make) {
        OwnedBitmap64 pixels;
        EXPECT_TRUE(pixels.Create(w, h));
        const int added = page->m_doc.AddLayer(&pixels, u"upper", -1);
        EXPECT_GT(added, 0);
        page->m_doc.SelectLayer(added - 1);
        CZKLayer* layer = page->m_doc.CurrentLayer();
        Fill(layer, make);
        Record();
        return layer;
    }
    // The document as the test made it becomes a step, so that undo goes back to it.
    void Record() {
        EXPECT_EQ(page->m_history.AddHistoryStep(kStepDocument, -1, u"Made", 0, 0, nullptr, 0), 1);
    }

    static std::vector<uint16_t> Pixels(const CZKLayer* layer) {
        const Bitmap64& p = layer->pixels;
        return std::vector<uint16_t>(p.pixels, p.pixels + size_t(p.width) * p.height * 4);
    }
    static const uint16_t* PixelAt(const CZKLayer* layer, int32_t x, int32_t y) {
        return layer->pixels.Row(uint32_t(y - layer->y)) + size_t(x - layer->x) * 4;
    }

    // Makes the tool of the id current and returns it as T.
    template <typename T>
    T* Pick(int32_t id) {
        page->PickTool(id);
        T* tool = dynamic_cast<T*>(page->m_view.m_pTool);
        EXPECT_NE(tool, nullptr) << "tool " << id << " became current";
        return tool;
    }
    // A hard brush of the size.
    static void HardBrush(CPaintTool* tool, int32_t size) {
        tool->m_brush.size = size;
        tool->m_brush.softness = 0;
        tool->m_brush.opacity = 100;
        ASSERT_TRUE(tool->m_brush.BuildTip());
    }

    // The client point of a canvas point.
    plat::Point At(plat::Point canvas) const {
        const plat::Point o = page->m_view.CanvasToOverlay(canvas);
        return AreaPoint(page, o.x, o.y);
    }
    // A press at the first point, moves through the others, then (unless
    // held) the release at the last; more input may be queued behind it.
    void Stroke(std::vector<plat::Point> points, bool release = true) {
        driver->MoveTo(At(points.front()));
        driver->Press(At(points.front()));
        for (size_t i = 1; i < points.size(); ++i)
            driver->MoveTo(At(points[i]));
        if (release)
            driver->Release(At(points.back()));
    }
    void Click(plat::Point canvas) { Stroke({canvas}); }

    int32_t Current() const { return page->m_history.current; }
    const HistoryEntry& Entry(int32_t i) const { return page->m_history.entries[size_t(i)]; }
    static HistoryRect RectOf(const HistoryEntry& e) {
        HistoryRect r;
        std::memcpy(&r, e.extra, sizeof r);
        return r;
    }
    // The stroke rectangle of the tool moved into the layer and clamped to it.
    static HistoryRect StrokeInLayer(const CPaintTool* tool, const CZKLayer* layer) {
        const int32_t w = int32_t(layer->pixels.width), h = int32_t(layer->pixels.height);
        HistoryRect r{std::max(tool->m_stroke.left - layer->x, 0), std::max(tool->m_stroke.top - layer->y, 0), 0, 0};
        r.right = std::max(std::min(tool->m_stroke.right - layer->x, w), r.left);
        r.bottom = std::max(std::min(tool->m_stroke.bottom - layer->y, h), r.top);
        return r;
    }
    // The step at the current index: a layer-rectangle step of the text and value over the rectangle.
    void ExpectStrokeStep(const char16_t* key, uint16_t value, const HistoryRect& rect) {
        const HistoryEntry& e = Entry(Current());
        EXPECT_EQ(e.type, kStepLayerRect);
        EXPECT_EQ(std::u16string(e.description), std::u16string(LookupText(key)));
        EXPECT_EQ(e.extraFlag, 0);
        EXPECT_EQ(e.extraValue, value);
        const HistoryRect r = RectOf(e);
        EXPECT_EQ(r.left, rect.left);
        EXPECT_EQ(r.top, rect.top);
        EXPECT_EQ(r.right, rect.right);
        EXPECT_EQ(r.bottom, rect.bottom);
        EXPECT_FALSE(r.Empty());
    }
    // Waits until no progress run is left on the algorithm thread.
    static Step RunsDone() {
        return uitest::CUiDriver::WaitFor([] { return theAlgorithmThread.WaitWhileBusy(0); });
    }

    CDocumentPage* page = nullptr;
};

}  // namespace edtest
