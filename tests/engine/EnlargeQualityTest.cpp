// The shipped enlargement models on a real photo crop (tests/engine/data/
// quality/, taken from a photo the networks never saw in training): the
// network enlargers must beat bicubic clearly, and the guided one must not
// fall behind the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/AdvResize.h"
#include "engine/network/ConvLayer.h"
#include "engine/network/Network.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "tests/engine/support/EnlargeQuality.h"

namespace enlarge_quality_test {

namespace {


std::u16string ModelFolder() { return plat::ProgramFolder() + u"/"; }

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The committed crop: an uncompressed 24-bit bottom-up BMP.
void LoadCrop(Bitmap32* out) {
    const std::string path = std::string(ORBISCA_SOURCE_DIR) + "/tests/engine/data/quality/leuven_120.bmp";
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 54u) << path;
    ASSERT_EQ(b[0], 'B');
    ASSERT_EQ(b[1], 'M');
    const uint32_t offset = Le32(b, 10), w = Le32(b, 18), h = Le32(b, 22);
    ASSERT_EQ(b[28] | b[29] << 8, 24);
    ASSERT_EQ(Le32(b, 30), 0u);
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    ASSERT_GE(b.size(), offset + stride * h);
    ASSERT_EQ(out->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = b.data() + offset + stride * (h - 1 - y);
        uint8_t* d = out->pixels + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    }
}

double EnlargedPsnr(uint16_t mode, Bitmap64* input, const Plane8& reference) {
    AdvResizeParams p;
    p.width = uint16_t(reference.width);
    p.height = uint16_t(reference.height);
    p.mode = mode;
    EXPECT_TRUE(plat::StrCopy(p.modelFolder, std::size(p.modelFolder), ModelFolder()));
    OwnedBitmap64 out;
    CAdvResize op;
    op.m_pSource = input;
    op.m_pTarget = &out;
    op.m_pParams = &p;
    EXPECT_EQ(op.Run(), 1) << "mode " << mode;
    EXPECT_EQ(out.width, reference.width);
    EXPECT_EQ(out.height, reference.height);
    if (out.width != reference.width || out.height != reference.height)
        return 0;
    OwnedPlane8 luma;
    EXPECT_TRUE(ResultLuma(&out, &luma));
    return Psnr(&luma, &reference);
}

// The committed crop as the quality program makes its pairs: the photo's grey
// plane is the reference, the 3 x 3 area average the input.
void CropPair(Bitmap64* input, Plane8* reference) {
    BuildColourTables();
    OwnedBitmap32 crop;
    ASSERT_NO_FATAL_FAILURE(LoadCrop(&crop));
    ASSERT_EQ(crop.width % 3, 0u);
    ASSERT_EQ(crop.height % 3, 0u);
    OwnedBitmap64 photo;
    ASSERT_EQ(photo.Create(crop.width, crop.height), 1);
    ASSERT_EQ(SrgbToWorking(&crop, &photo), 1);
    ASSERT_TRUE(AreaThird(&photo, input));
    ASSERT_EQ(photo.ToGreyPlane8(reference), 1);
}

}  // namespace

// The three models load and have the shapes the pipeline needs: plain
// convolutions, 1, 3 and 1 inputs, a sub-pixel (9) or guide (1) output, an
// even context margin.
TEST(EnlargeQualityTest, ShippedModelsHaveThePipelinesShapes) {
    const struct {
        const char16_t* name;
        int32_t inputs, outputs;
    } models[] = {{u"preprocess.nnm", 1, 1}, {u"SSRNN.nnm", 3, 9}, {u"enlargenorm.nnm", 1, 9}};
    for (const auto& m : models) {
        CNNetwork net;
        ASSERT_EQ(net.LoadFile(ModelFolder() + m.name), 1) << plat::ToUtf8(m.name);
        ASSERT_FALSE(net.layers.empty());
        const auto* first = dynamic_cast<const CConvLayer*>(net.layers.front().get());
        const auto* last = dynamic_cast<const CConvLayer*>(net.layers.back().get());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(first->in, m.inputs) << plat::ToUtf8(m.name);
        EXPECT_EQ(last->nodeCount, m.outputs) << plat::ToUtf8(m.name);
        EXPECT_EQ(net.GetMargin() % 2, 0) << plat::ToUtf8(m.name);
    }
}

TEST(EnlargeQualityTest, NetworkModesBeatBicubicOnAPhotoCrop) {
    OwnedBitmap64 input;
    OwnedPlane8 reference;
    ASSERT_NO_FATAL_FAILURE(CropPair(&input, &reference));

    const double guided = EnlargedPsnr(kAdvResizeGuided, &input, reference);
    const double network = EnlargedPsnr(kAdvResizeNetwork, &input, reference);
    const double bicubic = EnlargedPsnr(kAdvResizeBicubic, &input, reference);
    RecordProperty("guided", std::to_string(guided));
    RecordProperty("network", std::to_string(network));
    RecordProperty("bicubic", std::to_string(bicubic));
    EXPECT_GE(network - bicubic, 0.5) << "network " << network << " dB, bicubic " << bicubic << " dB";
    // Up to float summation order: the guided model may weigh extra channels.
    EXPECT_GE(guided, network - 0.01) << "guided " << guided << " dB, network " << network << " dB";
}

// The same crop as a user's photo gives it, saved as a JPEG of quality 85 and
// decoded: the network must still beat a centred Lanczos-3 of that input.
TEST(EnlargeQualityTest, NetworkBeatsLanczosOnAJpegInput) {
    OwnedBitmap64 clean, input;
    OwnedPlane8 reference, grey, lanczos;
    ASSERT_NO_FATAL_FAILURE(CropPair(&clean, &reference));
    ASSERT_TRUE(JpegRoundTrip(&clean, 85, &input));
    ASSERT_EQ(input.ToGreyPlane8(&grey), 1);
    ASSERT_TRUE(Lanczos3(&grey, &lanczos, reference.width, reference.height));

    const double network = EnlargedPsnr(kAdvResizeNetwork, &input, reference);
    const double baseline = Psnr(&lanczos, &reference);
    RecordProperty("network", std::to_string(network));
    RecordProperty("lanczos3", std::to_string(baseline));
    EXPECT_GT(network, baseline) << "network " << network << " dB, Lanczos-3 " << baseline << " dB";
}

// The baseline resize: the same size gives the plane back, a constant stays
// constant, and the result is centred (a symmetric row stays symmetric, its
// peak on the enlarged peak pixel's middle).
TEST(EnlargeQualityTest, Lanczos3IsCentredAndKeepsLevels) {
    OwnedPlane8 ramp, same, flat, up, peak, wide;
    ASSERT_EQ(ramp.Create(7, 5), 1);
    ASSERT_EQ(flat.Create(4, 3), 1);
    ASSERT_EQ(peak.Create(5, 1), 1);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            ramp.Row(y)[x] = uint8_t(30 * x + 7 * y);
    std::fill(flat.pixels, flat.pixels + 12, uint8_t(77));
    const uint8_t row[] = {10, 40, 200, 40, 10};
    std::copy(row, row + 5, peak.pixels);

    ASSERT_TRUE(Lanczos3(&ramp, &same, 7, 5));
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            EXPECT_EQ(same.Row(y)[x], ramp.Row(y)[x]) << x << "," << y;
    for (const auto& [w, h] : {std::pair{12u, 9u}, std::pair{3u, 2u}, std::pair{11u, 1u}}) {
        ASSERT_TRUE(Lanczos3(&flat, &up, w, h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                EXPECT_EQ(up.Row(y)[x], 77) << w << "x" << h << " at " << x << "," << y;
    }
    ASSERT_TRUE(Lanczos3(&peak, &wide, 15, 1));
    for (uint32_t x = 0; x < 15; ++x)
        EXPECT_EQ(wide.Row(0)[x], wide.Row(0)[14 - x]) << x;
    EXPECT_EQ(std::max_element(wide.pixels, wide.pixels + 15) - wide.pixels, 7);
    EXPECT_GT(wide.Row(0)[7], 190);
}

}  // namespace enlarge_quality_test
