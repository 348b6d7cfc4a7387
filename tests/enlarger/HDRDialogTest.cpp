// The HDR merge dialog: the exposures sorted dark first with the reference as
// the document, the three weights held at a sum of 100, the block handed to
// the merge, and OK keeping the merged picture in the document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EnlargerFixture.h"
#include "enlarger/HDRDialog.h"
#include "imagecore/Layer.h"
#include "imagecore/support/MergePhotos.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Slider.h"

namespace enlargertest {
namespace {

// Keeps a copy of the block of its last run; changes nothing.
class CRecordingMerge : public CAlgorithm {
public:
    int32_t Run() override {
        // The copy is shallow: the picture pointers in it still lead to the dialog's own sources,
        // which is what lets the tests compare them by address.
        std::memcpy(&block, m_pParams, sizeof block);
        ++runs;
        return 1;
    }
    // Filled by Run, so its values count only once runs is above 0.
    HDRMergeParams block;
    int runs = 0;
};

// Sets tx alone and leaves the rest of the record at its defaults; tx then works as a tag that
// shows which source an alignment in the block came from.
MergeSourceRecord Shifted(double tx) {
    MergeSourceRecord r;
    r.tx = tx;
    return r;
}

class HDRDialog : public EnlargerFixture {
protected:
    // The dialog goes first, while the window and driver of the base fixture still stand.
    void TearDown() override {
        dialog.reset();
        EnlargerFixture::TearDown();
    }
    // One flat exposure of grey `level` as a file, added with its brightness.
    void Add(uint8_t level, double tx = 0) {
        // The last channel gets half the level, so 40 paints 40, 40, 20. The file is named after
        // the level, so adding the same level twice in one test writes the same file again.
        OwnedBitmap32 photo;
        ASSERT_TRUE(testmerge::PaintFlat(photo, 24, 16, level, level, uint8_t(level / 2)));
        const std::string path = folder.File("e" + std::to_string(level) + ".png");
        ASSERT_TRUE(testmerge::WritePhoto(path, photo));
        // Made on the first Add, so a test that resets the dialog gets a fresh one with its next
        // Add.
        if (!dialog)
            dialog = std::make_unique<CHDRDialog>();
        ASSERT_TRUE(dialog->AddSource(plat::FromUtf8(path).c_str(), plat::FromUtf8("e" + std::to_string(level)).c_str(),
                                      level, Shifted(tx)));
    }
    CHDRDialog& Open(CAlgorithm* op = nullptr) {
        // Must come before OnInitDialog, which already starts the first preview; set later, the
        // recorder would miss that run.
        if (op)
            dialog->m_pOperation = op;
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CHDRDialog::kTemplateId, rect), 1);
        EXPECT_TRUE(dialog->OnInitDialog());
        // The merge runs on the algorithm thread; the wait makes its results ready to read before
        // the test goes on.
        theAlgorithmThread.WaitWhileBusy();
        driver->Frame();
        return *dialog;
    }
    // The user moved the slider to the value.
    void Move(CSliderSprite* slider, int32_t value) {
        // Storing the value alone triggers nothing; the balancing of the other weights and the new
        // preview come from the message below. Tests that want weights left unbalanced write
        // m_nValue themselves.
        slider->m_nValue = value;
        SpriteMessage m{};
        m.code = SM_SLIDER_CHANGED;
        m.wparam = uint64_t(value);
        m.lparam = 1;
        m.data = slider;
        m.target = dialog.get();
        dialog->OnSpriteMessage(&m);
        theAlgorithmThread.WaitWhileBusy();
        driver->Frame();
    }
    static int32_t V(const CSliderSprite* s) { return s->m_nValue.load(); }

    TempFolder folder;
    std::unique_ptr<CHDRDialog> dialog;
};

TEST_F(HDRDialog, ExposuresAreUsedDarkFirstAndTheDarkerOfTwoIsTheDocument) {
    // Added bright first, so the order checked below can only come from sorting by brightness.
    Add(200, 3);
    Add(40, -2);
    CRecordingMerge op;
    CHDRDialog& d = Open(&op);
    ASSERT_EQ(d.m_sources.size(), 2u);
    EXPECT_EQ(d.m_pDark->brightness, 40);
    EXPECT_EQ(d.m_pBright->brightness, 200);
    EXPECT_EQ(d.m_pMiddle, nullptr);
    ASSERT_EQ(d.m_document.layers.size(), 1u);
    const CZKLayer* layer = d.m_document.layers[0];
    EXPECT_EQ(std::u16string(layer->name), u"e40");
    EXPECT_EQ(std::u16string(d.m_document.path), plat::FromUtf8(folder.File("e40.png")));
    EXPECT_EQ(d.m_document.width, 24u);
    // The recording merge writes no pixels, so the layer must still hold exactly what the dark
    // exposure gave it.
    EXPECT_EQ(std::memcmp(layer->pixels.pixels, d.m_pDark->pixels->pixels, layer->pixels.byteSize), 0);
    // The sliders of two exposures; the middle one is off.
    EXPECT_EQ(V(d.m_pShadow), 30);
    EXPECT_EQ(V(d.m_pHighlight), 70);
    EXPECT_EQ(V(d.m_pMiddleSlider), 0);
    EXPECT_EQ(d.m_pMiddleSlider->m_bEnabled, 0);
    EXPECT_EQ(V(d.m_pEnhance), 25);
    EXPECT_EQ(V(d.m_pRadius), 10);
    EXPECT_EQ(d.m_pRadius->m_nMax.load(), 128);
    EXPECT_EQ(op.runs, 1) << "the first preview starts at once";
}

TEST_F(HDRDialog, TheThreeWeightsAreHeldAtASumOfHundred) {
    struct Case {
        int sources;
        const char* moved;
        int32_t value;
        int32_t shadow, middle, highlight;
    };
    // With two sources the other slider takes what is left, 100 - 40 = 60. With three, which start
    // at 20, 30 and 50, the rest is split in the ratio the other two had. Shares are cut to whole
    // numbers: in the last row 35.7 becomes 35 and 14.3 becomes 14, so that row adds up to 99.
    const Case cases[] = {
        {2, "shadow", 40, 40, 0, 60},
        {2, "highlight", 85, 15, 0, 85},
        {3, "shadow", 60, 60, 15, 25},     // 40 x 30 / 80 and 40 x 50 / 80
        {3, "highlight", 10, 36, 54, 10},  // 90 x 20 / 50 and 90 x 30 / 50
        {3, "middle", 50, 14, 50, 35},     // 50 x 50 / 70 and 50 x 20 / 70
    };
    for (const Case& c : cases) {
        // Each round needs its own dialog, since sources pile up in an existing one and the
        // expected shares start from the opening weights.
        dialog.reset();
        Add(30);
        Add(90);
        if (c.sources == 3)
            Add(160);
        CRecordingMerge op;
        CHDRDialog& d = Open(&op);
        CSliderSprite* moved = std::string(c.moved) == "shadow"      ? d.m_pShadow
                               : std::string(c.moved) == "highlight" ? d.m_pHighlight
                                                                      : d.m_pMiddleSlider;
        Move(moved, c.value);
        EXPECT_EQ(V(d.m_pShadow), c.shadow) << c.sources << " " << c.moved;
        EXPECT_EQ(V(d.m_pMiddleSlider), c.middle) << c.sources << " " << c.moved;
        EXPECT_EQ(V(d.m_pHighlight), c.highlight) << c.sources << " " << c.moved;
        // One run from opening and one from the move; setting the other two sliders must not start
        // runs of their own.
        EXPECT_EQ(op.runs, 2) << "a move starts a new preview";
        // op lives only for this round, so the dialog is cancelled while it still exists.
        dialog->OnCancel();
    }
}

TEST_F(HDRDialog, TheBlockHoldsSourcesWeightsAlignmentsAndRadiusInOrder) {
    // Each tx is the rank its level should get: 20, 80, 150 carry 1, 2, 3, so a sort that left the
    // alignments behind would show.
    Add(150, 3);
    Add(20, 1);
    Add(80, 2);
    CRecordingMerge op;
    CHDRDialog& d = Open(&op);
    // A reference, so the checks after the later run see the block of that run.
    const HDRMergeParams& b = op.block;
    EXPECT_EQ(b.sourceCount, 3);
    EXPECT_EQ(b.dark, d.m_sources[0].pixels.get());
    EXPECT_EQ(b.middle, d.m_sources[1].pixels.get());
    EXPECT_EQ(b.bright, d.m_sources[2].pixels.get());
    EXPECT_EQ(b.base, d.m_sources[1].pixels.get());
    EXPECT_EQ(b.enhancement, 25);
    // Percent becomes a share of 256, cut to a whole number: 50 gives 128, 30 gives 76 and 20
    // gives 51.
    EXPECT_EQ(b.highlightWeight, 50 * 256 / 100);
    EXPECT_EQ(b.middleWeight, 30 * 256 / 100);
    EXPECT_EQ(b.shadowWeight, 20 * 256 / 100);
    EXPECT_EQ(b.darkAlign.tx, 1);
    EXPECT_EQ(b.middleAlign.tx, 2);
    EXPECT_EQ(b.brightAlign.tx, 3);
    EXPECT_EQ(b.radius, 10);
    EXPECT_EQ(std::u16string(d.m_document.path), plat::FromUtf8(folder.File("e80.png"))) << "the middle one";

    // Every weight at 0: the exposures count alike instead of dividing by 0.
    d.m_pShadow->m_nValue = 0;
    d.m_pHighlight->m_nValue = 0;
    // The other two are already 0, so there is no ratio to split the remaining 100 by and all
    // three stay at 0.
    Move(d.m_pMiddleSlider, 0);
    EXPECT_EQ(V(d.m_pShadow) + V(d.m_pMiddleSlider) + V(d.m_pHighlight), 0);
    // 256 / 3, cut to 85.
    EXPECT_EQ(b.highlightWeight, 85);
    EXPECT_EQ(b.middleWeight, 85);
    EXPECT_EQ(b.shadowWeight, 85);
}

TEST_F(HDRDialog, TwoSourcesWithoutWeightsCountHalfEach) {
    Add(20);
    Add(200);
    CRecordingMerge op;
    CHDRDialog& d = Open(&op);
    d.m_pShadow->m_nValue = 0;
    // With two sources the other weight is simply 100 minus the moved one, so it rises even from
    // 0.
    Move(d.m_pHighlight, 0);  // the shadow follows: 100
    EXPECT_EQ(V(d.m_pShadow), 100);
    d.m_pShadow->m_nValue = 0;
    d.m_pHighlight->m_nValue = 0;
    // Calls for a run without a slider message, so no balancing undoes the two zeros.
    d.Rerun();
    theAlgorithmThread.WaitWhileBusy();
    EXPECT_EQ(op.block.highlightWeight, 128);
    EXPECT_EQ(op.block.shadowWeight, 128);
    EXPECT_EQ(op.block.middle, nullptr);
}

TEST_F(HDRDialog, OkLeavesTheMergedPictureInTheDocument) {
    Add(30);
    Add(220);
    // No recorder here: the dialog's own merge runs and changes the layer.
    CHDRDialog& d = Open();
    const Bitmap64& merged = d.m_document.layers[0]->pixels;
    const Bitmap64& dark = *d.m_pDark->pixels;
    ASSERT_EQ(merged.byteSize, dark.byteSize);
    EXPECT_NE(std::memcmp(merged.pixels, dark.pixels, dark.byteSize), 0) << "the preview merged the two";
    OwnedBitmap64 shown;
    // A deep copy taken before OK, so the last check does not compare the document's buffer with
    // itself.
    ASSERT_TRUE(shown.CopyFrom(&merged));
    d.OnOK();
    EXPECT_EQ(d.m_nEndCode.load(), 1);
    // Frees the sources, so the dark reference above must not be used after this; the document has
    // to outlive them.
    d.Release(0);
    EXPECT_TRUE(d.m_sources.empty());
    ASSERT_EQ(d.m_document.layers.size(), 1u);
    EXPECT_EQ(std::memcmp(d.m_document.layers[0]->pixels.pixels, shown.pixels, shown.byteSize), 0);
}

TEST_F(HDRDialog, OneOrFourSourcesDoNotOpenAndAnUnreadableOneIsNotAdded) {
    dialog = std::make_unique<CHDRDialog>();
    EXPECT_FALSE(dialog->AddSource(plat::FromUtf8(folder.File("none.png")).c_str(), u"none", 1, MergeSourceRecord{}));
    Add(50);
    plat::Rect rect{};
    ASSERT_EQ(dialog->CreateFromTemplate(CHDRDialog::kTemplateId, rect), 1);
    // The number of sources is checked here, not in AddSource: one is refused, and so are the four
    // reached below with 50, 60, 70 and 80.
    EXPECT_FALSE(dialog->OnInitDialog());
    for (uint8_t level : {60, 70, 80})
        Add(level);
    EXPECT_FALSE(dialog->OnInitDialog());
}

}  // namespace
}  // namespace enlargertest
