// The shape change tool on an edit view in a headless window, over a
// document whose pixels differ everywhere, with the algorithm thread running.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editor/ShapeChangeTool.h"
#include "editor/support/EditorFixtures.h"
#include "engine/AlgorithmThread.h"

namespace edtest {

// A layer whose every pixel tells its position: B from x, G from y, R from both.
inline bool AddPatternLayer(CZKDoc* doc, uint32_t w, uint32_t h, uint16_t alpha = 0xFFFF) {
    OwnedBitmap64 picture;
    if (!picture.Create(w, h))
        return false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = picture.Row(y) + size_t(x) * 4;
            p[0] = uint16_t(x * 977);
            p[1] = uint16_t(y * 653);
            p[2] = uint16_t((x ^ y) * 331);
            p[3] = alpha;
        }
    return doc->AddLayer(&picture, u"pattern", -1) != 0;
}

inline bool SamePixels(const Bitmap64& a, const Bitmap64& b) {
    return a.HasPixels() && b.HasPixels() && a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels, b.pixels, a.byteSize) == 0;
}

class ShapeChangeFixture : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        ASSERT_EQ(theAlgorithmThread.CreateThread(1), 1);
    }
    void TearDown() override {
        tool.FinishWarps(false);
        if (view && view->m_pTool == &tool)
            view->SetCurrentTool(nullptr);
        theAlgorithmThread.Shutdown();
        ViewFixture::TearDown();
    }
    // The tool current on a pattern document of w x h, shown at the zoom in a
    // 900 x 600 area.
    void Start(uint32_t w, uint32_t h, double zoom = 1.0) {
        if (doc.layers.empty()) {
            ASSERT_TRUE(AddPatternLayer(&doc, w, h));
        }
        Show(900, 600, zoom);
        tool.m_pView = view.get();
        ASSERT_EQ(tool.Activate(), 1);
        view->SetCurrentTool(&tool);
    }
    // A press, moves along the points (canvas-area coordinates) and the
    // release; the warps finished and stored.
    void Stroke(const std::vector<plat::Point>& path) {
        tool.OnLButtonDown(1, path.front());
        for (size_t i = 1; i < path.size(); ++i)
            tool.OnMouseMove(1, path[i - 1], path[i]);
        tool.OnLButtonUp(1, path.back());
        tool.FinishWarps(true);
    }

    CShapeChangeTool tool;
};

}  // namespace edtest
