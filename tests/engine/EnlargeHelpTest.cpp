#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/AdvResizeTestSupport.h"
#include "engine/EnlargeHelp.h"

namespace enlarge_help_test {

namespace {

using namespace enlargetest;
using enginetest::FakeSprite;
using enginetest::MessageRecorder;

// Runs the guide step on the calling thread; progress goes to the recorder.
class GuideTest : public enginetest::ProgressFixture {
protected:

    int32_t RunGuide(Bitmap64* source, Bitmap32* out, const std::u16string& modelPath) {
        EnlargeHelpParams p;
        p.output = out;
        EXPECT_TRUE(plat::StrCopy(p.modelPath, std::size(p.modelPath), modelPath));
        CEnlargeHelp help;
        help.m_pSource = source;
        help.m_pParams = &p;
        return help.Run();
    }

    std::vector<uint64_t> Progress() {
        std::vector<uint64_t> v;
        for (const auto& m : MessageRecorder::Get().Messages())
            v.push_back(m.wparam);
        return v;
    }
};

TEST_F(GuideTest, PlaceholderModelPacksGreyGreyAndMid) {
    OwnedBitmap64 src;
    FillPicture(&src, 70, 66);
    OwnedPlane8 grey;
    ASSERT_EQ(src.ToGreyPlane8(&grey), 1);
    OwnedBitmap32 guide;
    ASSERT_EQ(RunGuide(&src, &guide, PlaceholderModels() + u"preprocess.nnm"), 1);
    ASSERT_EQ(guide.width, 70u);
    ASSERT_EQ(guide.height, 66u);
    // The placeholder preparation model is the identity.
    for (size_t i = 0; i < size_t(70) * 66; ++i) {
        const uint8_t* p = guide.pixels + i * 4;
        ASSERT_EQ(p[2], grey.pixels[i]) << i;
        ASSERT_EQ(p[1], grey.pixels[i]) << i;
        ASSERT_EQ(p[0], 128) << i;
    }
}

// A 3 x 3 model that answers the right-hand neighbour: the context of every
// tile, the clamping at the picture's edge and a one-pixel-wide last tile
// all show in G.
TEST_F(GuideTest, TilesReadTheirContextAndTheEdgeRepeats) {
    ModelFolder folder;
    folder.Write("shift.nnm",
                 ConvModel(3, 1, 1, 0.5f / 255, [](int, int ky, int kx, int) { return ky == 1 && kx == 2 ? 1.0f : 0.0f; }));
    for (uint32_t w : {64u, 65u, 130u}) {
        OwnedBitmap64 src;
        FillPicture(&src, w, 64 + 3);
        OwnedPlane8 grey;
        ASSERT_EQ(src.ToGreyPlane8(&grey), 1);
        OwnedBitmap32 guide;
        ASSERT_EQ(RunGuide(&src, &guide, folder.Prefix() + u"shift.nnm"), 1);
        for (uint32_t y = 0; y < grey.height; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(guide.pixels[(size_t(y) * w + x) * 4 + 1], grey.Row(y)[std::min(x + 1, w - 1)])
                    << w << " " << x << "," << y;
    }
}

TEST_F(GuideTest, ProgressOf128Rows) {
    OwnedBitmap64 src;
    FillPicture(&src, 40, 128);
    OwnedBitmap32 guide;
    ASSERT_EQ(RunGuide(&src, &guide, ProgramModels() + u"preprocess.nnm"), 1);
    // 1, 30, 30 after the first tile row (posted once), 60 after the second, 100.
    EXPECT_EQ(Progress(), (std::vector<uint64_t>{1, 30, 60, 100}));
}

TEST_F(GuideTest, RefusesWhatItCannotUse) {
    OwnedBitmap64 src, empty;
    FillPicture(&src, 20, 20);
    OwnedBitmap32 guide;
    const std::u16string model = ProgramModels() + u"preprocess.nnm";
    EXPECT_EQ(RunGuide(&src, &guide, ProgramModels() + u"missing.nnm"), 0);
    EXPECT_EQ(RunGuide(&empty, &guide, model), 0);
    EXPECT_EQ(RunGuide(&src, nullptr, model), 0);

    // A path field without a terminator is refused, not cut.
    EnlargeHelpParams p;
    p.output = &guide;
    std::fill(std::begin(p.modelPath), std::end(p.modelPath), u'a');
    CEnlargeHelp help;
    help.m_pSource = &src;
    help.m_pParams = &p;
    EXPECT_EQ(help.Run(), 0);
}

// A model whose margin is odd answers one pixel more than the tile: the
// guide refuses it instead of writing past its pixels.
TEST_F(GuideTest, OutputOfAnotherShapeFails) {
    ModelFolder folder;
    folder.Write("odd.nnm", ConvModel(2, 1, 1, 0.0f, [](int, int, int, int) { return 0.25f; }));
    folder.Write("deep.nnm", ConvModel(5, 1, 1, 0.0f, [](int, int, int, int) { return 0.04f; }));
    for (uint32_t size : {1u, 63u, 64u, 100u}) {
        OwnedBitmap64 src;
        FillPicture(&src, size, size);
        OwnedBitmap32 guide;
        EXPECT_EQ(RunGuide(&src, &guide, folder.Prefix() + u"odd.nnm"), 0) << size;
        // An even margin is fine at any size.
        EXPECT_EQ(RunGuide(&src, &guide, folder.Prefix() + u"deep.nnm"), 1) << size;
    }
}

TEST(EnlargeModelPathTest, FormsOrRefuses) {
    char16_t dst[20];
    char16_t folder[8] = u"/ab/";
    EXPECT_EQ(EnlargeModelPath(dst, 20, folder, 8, u"x.nnm"), 1);
    EXPECT_EQ(std::u16string(dst), u"/ab/x.nnm");
    EXPECT_EQ(EnlargeModelPath(dst, 9, folder, 8, u"x.nnm"), 0);  // 9 characters need 10
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(EnlargeModelPath(dst, 10, folder, 8, u"x.nnm"), 1);
    std::fill(std::begin(folder), std::end(folder), u'a');
    EXPECT_EQ(EnlargeModelPath(dst, 20, folder, 8, u"x.nnm"), 0);
}

TEST(NetworkValueToByteTest, ScalesClampsAndTruncates) {
    EXPECT_EQ(NetworkValueToByte(0.0f), 0);
    EXPECT_EQ(NetworkValueToByte(-3.0f), 0);
    EXPECT_EQ(NetworkValueToByte(2.0f), 255);
    EXPECT_EQ(NetworkValueToByte(100.5f / 255), 100);
    EXPECT_EQ(NetworkValueToByte(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(NetworkValueToByte(std::numeric_limits<float>::infinity()), 255);
}

}  // namespace

}  // namespace enlarge_help_test
