/*
 * Resizes small three-layer documents through CImageSize and checks the canvas, layers, selection
 * mask, saved areas, modified flag and posted progress. The base fixture starts the algorithm
 * thread with one strip worker and records the messages; RunOn then fills the parameter block and
 * calls Run on the calling thread. Besides the successful path, the tests cover a resize to the
 * same size, failures that must leave the document intact, and the rule that new pixels are put in
 * place under the document lock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/DocumentResize.h"
#include "engine/EngineFakes.h"
#include "engine/ImageSize.h"
#include "imagecore/Document.h"
#include "tests/support/WaitUntil.h"

namespace document_resize_test {

namespace {

using namespace enginetest;

class DocumentResize : public EngineWithWorkers<1> {
protected:
    // Bottom layer at the canvas size, then two smaller layers placed inside.
    void MakeDocument(CZKDoc* doc) {
        OwnedBitmap64 base, a, b;
        FillPattern(&base, 40, 30, 1);
        FillPattern(&a, 10, 6, 2);
        FillPattern(&b, 7, 9, 3);
        ASSERT_EQ(doc->AddLayer(&base, u"Base", -1), 1);
        ASSERT_NE(doc->AddLayer(&a, u"A", -1), 0);
        ASSERT_NE(doc->AddLayer(&b, u"B", -1), 0);
        doc->layers[1]->x = 3;
        // This layer starts five rows above the canvas, so scaling meets a negative coordinate,
        // where truncation and flooring give different results.
        doc->layers[1]->y = -5;
        doc->layers[2]->x = 21;
        doc->layers[2]->y = 11;
        ASSERT_EQ(doc->selection.Create(40, 30), 1);
        std::memset(doc->selection.pixels, 255, 40 * 30);
        // Cleared last, so that a later 1 can only come from the resize.
        doc->modified = 0;
    }
    // Values from 1000 up are completions and are left out. The recorder hands back a copy taken
    // under its mutex, so this may be polled while another thread is still posting.
    std::vector<int64_t> Progress() {
        std::vector<int64_t> out;
        for (const auto& m : MessageRecorder::Get().Messages())
            if (m.wparam < 1000)
                out.push_back(int64_t(m.wparam));
        return out;
    }
    // Runs the operation on a document with the given block.
    int32_t RunOn(CZKDoc* doc, int32_t w, int32_t h, int32_t method) {
        block_.width = w;
        block_.height = h;
        block_.method = method;
        block_.document = doc;
        op_.m_pParams = &block_;
        return op_.Run();
    }
    CImageSize op_;
    ImageSizeParams block_;
};

TEST_F(DocumentResize, ThreeLayersScaleInSlicesThenMaskAndAreas) {
    CZKDoc doc;
    MakeDocument(&doc);
    // The checks below read through this same pointer, so the area has to be scaled in place, not
    // swapped for a new object.
    SavedArea* area = new SavedArea;
    ASSERT_EQ(area->mask.Create(5, 4), 1);
    std::memset(area->mask.pixels, 200, 20);
    area->left = 7;
    area->top = 3;
    doc.areas.push_back(area);

    ASSERT_EQ(RunOn(&doc, 80, 60, kResizeNearest), 1);
    EXPECT_EQ(doc.width, 80u);
    EXPECT_EQ(doc.height, 60u);
    EXPECT_EQ(doc.layers[0]->pixels.width, 80u);
    EXPECT_EQ(doc.layers[0]->pixels.height, 60u);
    EXPECT_EQ(doc.layers[1]->pixels.width, 20u);
    EXPECT_EQ(doc.layers[1]->pixels.height, 12u);
    EXPECT_EQ(doc.layers[1]->x, 6);
    EXPECT_EQ(doc.layers[1]->y, -9);  // truncation(-10 + 0.5)
    EXPECT_EQ(doc.layers[2]->pixels.width, 14u);
    EXPECT_EQ(doc.layers[2]->pixels.height, 18u);
    EXPECT_EQ(doc.layers[2]->x, 42);
    EXPECT_EQ(doc.layers[2]->y, 22);
    EXPECT_EQ(doc.selection.width, 80u);
    EXPECT_EQ(doc.selection.height, 60u);
    EXPECT_EQ(area->mask.width, 10u);
    EXPECT_EQ(area->mask.height, 8u);
    EXPECT_EQ(area->left, 14);
    EXPECT_EQ(area->top, 6);
    EXPECT_EQ(doc.modified, 1u);

    // Rows 0 and 40 of each layer land in its slice of 80 / 3 = 26: layer 0
    // (60 rows) reports 0 (the starting value, not posted) and 26 x 40 / 60 =
    // 17, layers 1 and 2 (12 and 18 rows) only their starts; then 80 and 90.
    EXPECT_EQ(Progress(), (std::vector<int64_t>{17, 26, 52, 80, 90}));
}

TEST_F(DocumentResize, SameSizeChangesNothing) {
    CZKDoc doc;
    MakeDocument(&doc);
    // An equal address after the run shows that the pixels were neither resampled nor reallocated.
    const uint16_t* before = doc.layers[1]->pixels.pixels;
    ASSERT_EQ(RunOn(&doc, 40, 30, kResizeBicubic), 1);
    EXPECT_EQ(doc.layers[1]->pixels.pixels, before);
    EXPECT_EQ(doc.modified, 0u);
    EXPECT_TRUE(Progress().empty());
}

TEST_F(DocumentResize, FailureLeavesTheDocumentAsItWas) {
    CZKDoc doc;
    MakeDocument(&doc);
    // Starting from 1 shows whether a failed run clears the flag.
    doc.modified = 1;
    // Layer 1 is so wide that ten times it cannot be allocated.
    OwnedBitmap64 wide;
    // At ten times the size this becomes 300000 x 1000 pixels of 8 bytes, about 2.4 GB.
    FillPattern(&wide, 30000, 100, 4);
    ASSERT_EQ(doc.layers[1]->pixels.CopyFrom(&wide), 1);
    CZKDoc before;
    ASSERT_EQ(before.CopyFrom(&doc), 1);
    const CZKLayer* layer1 = doc.layers[1];

    // Method 9 runs with width 50, which makes layer 1 only 37500 x 1000, so the refusal has to
    // come from the method and not from the size. Both runs share one document, so the second also
    // relies on the first having changed nothing.
    for (int32_t method : {kResizeNearest, 9}) {
        EXPECT_EQ(RunOn(&doc, method == 9 ? 50 : 400, 300, method), 0);
        ASSERT_EQ(doc.layers.size(), 3u);
        EXPECT_EQ(doc.layers[1], layer1);
        EXPECT_EQ(doc.width, 40u);
        EXPECT_EQ(doc.height, 30u);
        EXPECT_EQ(doc.modified, 1u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(SamePixels(doc.layers[i]->pixels, before.layers[i]->pixels)) << i;
            EXPECT_EQ(doc.layers[i]->x, before.layers[i]->x);
            EXPECT_EQ(doc.layers[i]->y, before.layers[i]->y);
        }
        EXPECT_EQ(doc.selection.width, 40u);
    }
}

TEST_F(DocumentResize, PixelsAreReplacedUnderTheDocumentLock) {
    CZKDoc doc;
    MakeDocument(&doc);
    int32_t result = -1;
    // Declared outside the locked block because the join must come after the lock is released;
    // joining inside would wait forever for a thread that itself waits for the lock.
    std::thread worker;
    {
        std::lock_guard<plat::CRecursiveLock> drawing(doc.lock);
        worker = std::thread([&] { result = RunOn(&doc, 60, 45, kResizeBilinear); });
        // The layers are resampled without the lock; the replacement waits for it.
        ASSERT_TRUE(testwait::WaitUntil([&] {
            const std::vector<int64_t> progress = Progress();
            return !progress.empty() && progress.back() == 80;
        }));
        // Gives the worker time to go past 80, so that a replacement made without the lock would
        // show in the next two checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(doc.layers[0]->pixels.width, 40u);
        EXPECT_EQ(doc.width, 40u);
    }
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(doc.layers[0]->pixels.width, 60u);
    EXPECT_EQ(doc.width, 60u);
}

// Covers both ends: a document without layers as the source, then a target width of 0 on a filled
// one, whose canvas must stay 40 wide.
TEST_F(DocumentResize, EmptyCanvasIsRefused) {
    CZKDoc doc;
    EXPECT_EQ(RunOn(&doc, 10, 10, kResizeNearest), 0);
    CZKDoc one;
    MakeDocument(&one);
    EXPECT_EQ(RunOn(&one, 0, 10, kResizeNearest), 0);
    EXPECT_EQ(one.width, 40u);
}

}  // namespace

}  // namespace document_resize_test
