#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/PrintPrepare.h"
#include "filters/support/FilterFixtures.h"
#include "platform/Path.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

using filtertest::Pixel;

namespace {

std::u16string U16(const std::string& s) { return plat::FromNativePath(s); }

// A BMP photo whose pixels come from colour(x, y) as 8-bit B, G, R.
void WritePhoto(const std::string& path, uint32_t w, uint32_t h,
                const std::function<uint32_t(uint32_t, uint32_t)>& colour) {
    OwnedBitmap32 photo;
    ASSERT_EQ(photo.Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            photo.Row32(y)[x] = colour(x, y) | 0xFF000000u;
    ASSERT_EQ(photo.SaveFile(U16(path).c_str(), false), 1);
}

struct RawRgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;
    const uint8_t* At(uint32_t x, uint32_t y) const { return &bgr[(size_t(y) * width + x) * 3]; }
};

// The rendered file read by its layout: u32 width, u32 height, B, G, R rows.
RawRgb ReadRendered(const std::u16string& path) {
    RawRgb raw;
    const auto bytes = ReadBytes(plat::ToNativePath(path));
    if (bytes.size() < 8)
        return raw;
    std::memcpy(&raw.width, bytes.data(), 4);
    std::memcpy(&raw.height, bytes.data() + 4, 4);
    if (bytes.size() != 8 + size_t(raw.width) * raw.height * 3)
        return RawRgb{};
    raw.bgr.assign(bytes.begin() + 8, bytes.end());
    return raw;
}

PrintCopyItem Copy(const std::u16string& photo, const std::string& rendered, int32_t cw, int32_t ch, int32_t method,
                   int32_t index) {
    PrintCopyItem item;
    item.photoPath = photo.c_str();
    const std::u16string out = U16(rendered);
    std::copy(out.begin(), out.end(), item.renderedPath);
    item.cellWidth = cw;
    item.cellHeight = ch;
    item.cropMethod = method;
    item.photoIndex = index;
    return item;
}

class PrintPrepare : public enginetest::ProgressFixture {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder("print");
        // 3000 x 2000: black side bands of 300 columns, white between.
        WritePhoto(*folder_ / "wide.bmp", 3000, 2000,
                   [](uint32_t x, uint32_t) { return x < 300 || x >= 2700 ? 0x000000u : 0xFFFFFFu; });
        WritePhoto(*folder_ / "black.bmp", 3000, 2000, [](uint32_t, uint32_t) { return 0x000000u; });
        WritePhoto(*folder_ / "red.bmp", 600, 400, [](uint32_t, uint32_t) { return 0xFF0000u; });
        WritePhoto(*folder_ / "blue.bmp", 600, 400, [](uint32_t, uint32_t) { return 0x0000FFu; });
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::u16string Photo(const std::string& name) { return U16(*folder_ / name); }
    static std::string Out(const std::string& name) { return *folder_ / name; }
    static TempFolder* folder_;
};
TempFolder* PrintPrepare::folder_ = nullptr;

}  // namespace

// The cell is turned to lie as the photo; cropping keeps the centre columns,
// fitting adds white bands; the files read back by their layout and by ReadRawRgb.
TEST_F(PrintPrepare, CropsAndFitsToTheCell) {
    const std::u16string wide = Photo("wide.bmp"), black = Photo("black.bmp");
    CPrintPrepare op;
    op.m_copies.push_back(Copy(wide, Out("p000.raw"), 1200, 1800, kPrintCropToFill, 0));
    op.m_copies.push_back(Copy(wide, Out("p001.raw"), 1800, 1500, kPrintCropToFill, 0));
    op.m_copies.push_back(Copy(black, Out("p002.raw"), 1800, 1500, kPrintFitOnWhite, 1));
    const std::u16string red = Photo("red.bmp");
    op.m_copies.push_back(Copy(red, Out("p003.raw"), 200, 200, kPrintContentAware, 2));
    op.m_copies.push_back(Copy(red, Out("p004.raw"), 150, 120, kPrintContentAware, 2));
    op.m_copies.push_back(Copy(wide, Out("p005.raw"), 1800, 1500, kPrintEdgeCrop, 3));
    ASSERT_EQ(op.Run(), 1);
    EXPECT_EQ(op.m_nFailedCopy, -1);

    const RawRgb turned = ReadRendered(op.m_copies[0].renderedPath);
    EXPECT_EQ(turned.width, 1800u);
    EXPECT_EQ(turned.height, 1200u);
    OwnedBitmap32 back;
    ASSERT_EQ(back.ReadRawRgb(op.m_copies[0].renderedPath), 1);
    EXPECT_EQ(back.width, 1800u);
    EXPECT_EQ(back.height, 1200u);

    // The centre 2400 columns: the black bands are cut away.
    const RawRgb centre = ReadRendered(op.m_copies[1].renderedPath);
    ASSERT_EQ(centre.width, 1800u);
    ASSERT_EQ(centre.height, 1500u);
    for (uint32_t x : {0u, 1u, 900u, 1798u, 1799u})
        EXPECT_EQ(centre.At(x, 700)[1], 255) << x;

    // Bands of 250 of 2500 rows above and below: 150 of the cell's 1500.
    const RawRgb fitted = ReadRendered(op.m_copies[2].renderedPath);
    ASSERT_EQ(fitted.height, 1500u);
    for (uint32_t y : {0u, 140u, 1360u, 1499u})
        EXPECT_EQ(fitted.At(900, y)[0], 255) << y;
    for (uint32_t y : {160u, 750u, 1340u})
        EXPECT_EQ(fitted.At(900, y)[0], 0) << y;

    // Carved and edge-cropped copies come out at their cells.
    const RawRgb carved = ReadRendered(op.m_copies[3].renderedPath);
    ASSERT_EQ(carved.width, 200u);
    ASSERT_EQ(carved.height, 200u);
    EXPECT_EQ(carved.At(100, 100)[2], 255);
    EXPECT_EQ(ReadRendered(op.m_copies[4].renderedPath).width, 150u);
    EXPECT_EQ(ReadRendered(op.m_copies[5].renderedPath).height, 1500u);
}

// A photo smaller than its cell fails its copy; the earlier copies stay written.
TEST_F(PrintPrepare, PhotoSmallerThanItsCellFailsWithItsIndex) {
    const std::u16string red = Photo("red.bmp");
    for (int32_t method : {kPrintCropToFill, kPrintFitOnWhite, kPrintEdgeCrop, kPrintContentAware}) {
        CPrintPrepare op;
        op.m_copies.push_back(Copy(red, Out("s0.raw"), 300, 200, method, 0));
        op.m_copies.push_back(Copy(red, Out("s1.raw"), 900, 600, method, 0));
        op.m_copies.push_back(Copy(red, Out("s2.raw"), 30, 20, method, 0));
        std::remove(Out("s2.raw").c_str());
        EXPECT_EQ(op.Run(), 0) << method;
        EXPECT_EQ(op.m_nFailedCopy, 1) << method;
        EXPECT_EQ(ReadRendered(op.m_copies[0].renderedPath).width, 300u) << method;
        EXPECT_TRUE(ReadBytes(Out("s2.raw")).empty()) << method;
    }
}

// The cache is keyed on path and index and forgotten between runs and after a
// failed load: a changed photo list prints the right photos.
TEST_F(PrintPrepare, ChangedPhotoListPrintsTheRightPhotos) {
    const std::u16string red = Photo("red.bmp"), blue = Photo("blue.bmp"), missing = Photo("missing.bmp");
    CPrintPrepare op;
    op.m_copies.push_back(Copy(red, Out("c0.raw"), 300, 200, kPrintCropToFill, 0));
    ASSERT_EQ(op.Run(), 1);
    EXPECT_EQ(ReadRendered(op.m_copies[0].renderedPath).At(10, 10)[2], 255);

    op.m_copies.clear();
    op.m_copies.push_back(Copy(blue, Out("c0.raw"), 300, 200, kPrintCropToFill, 0));
    ASSERT_EQ(op.Run(), 1);
    const RawRgb second = ReadRendered(op.m_copies[0].renderedPath);
    EXPECT_EQ(second.At(10, 10)[0], 255);
    EXPECT_EQ(second.At(10, 10)[2], 0);

    // A photo that cannot be loaded fails, whatever was cached under its index.
    op.m_copies.clear();
    op.m_copies.push_back(Copy(blue, Out("c0.raw"), 300, 200, kPrintCropToFill, 3));
    op.m_copies.push_back(Copy(missing, Out("c1.raw"), 300, 200, kPrintCropToFill, 3));
    EXPECT_EQ(op.Run(), 0);
    EXPECT_EQ(op.m_nFailedCopy, 1);
    // The same index with another path within one run is another photo.
    op.m_copies.clear();
    op.m_copies.push_back(Copy(blue, Out("c0.raw"), 300, 200, kPrintCropToFill, 5));
    op.m_copies.push_back(Copy(red, Out("c1.raw"), 300, 200, kPrintFitOnWhite, 5));
    ASSERT_EQ(op.Run(), 1);
    EXPECT_EQ(ReadRendered(op.m_copies[1].renderedPath).At(10, 10)[2], 255);
}

// A cell without area fails its copy instead of dividing by zero; copies of
// one photo with different methods each get what their method needs.
TEST_F(PrintPrepare, EmptyCellsFailAndMethodsMayChangePerCopy) {
    const std::u16string red = Photo("red.bmp");
    CPrintPrepare op;
    op.m_copies.push_back(Copy(red, Out("e0.raw"), 0, 200, kPrintCropToFill, 0));
    EXPECT_EQ(op.Run(), 0);
    EXPECT_EQ(op.m_nFailedCopy, 0);
    op.m_copies.clear();
    op.m_copies.push_back(Copy(red, Out("e0.raw"), 200, 200, kPrintContentAware, 0));
    op.m_copies.push_back(Copy(red, Out("e1.raw"), 200, 200, kPrintEdgeCrop, 0));
    op.m_copies.push_back(Copy(red, Out("e2.raw"), 200, 150, kPrintContentAware, 0));
    ASSERT_EQ(op.Run(), 1);
    for (const PrintCopyItem& copy : op.m_copies)
        EXPECT_EQ(ReadRendered(copy.renderedPath).At(50, 50)[2], 255);
}

TEST(PrintPages, FindCachedPageInEitherOrientationAndAnyCase) {
    const std::u16string photo = u"/Pictures/Trip/IMG_0001.JPG";
    const std::u16string other = u"/pictures/trip/img_0001.jpg";
    const std::u16string elsewhere = u"/pictures/else.jpg";
    CPrintPrepare op;
    op.m_copies.push_back(Copy(elsewhere, "/tmp/x0.raw", 1200, 1800, 0, 0));
    op.m_copies.push_back(Copy(photo, "/tmp/x1.raw", 1200, 1800, 0, 1));
    op.m_copies.push_back(Copy(photo, "/tmp/x2.raw", 600, 900, 0, 1));
    EXPECT_EQ(std::u16string(op.FindCachedPage(photo.c_str(), 1200, 1800)), u"/tmp/x1.raw");
    EXPECT_EQ(std::u16string(op.FindCachedPage(other.c_str(), 1800, 1200)), u"/tmp/x1.raw");
    EXPECT_EQ(std::u16string(op.FindCachedPage(other.c_str(), 900, 600)), u"/tmp/x2.raw");
    EXPECT_EQ(op.FindCachedPage(other.c_str(), 1200, 1200), nullptr);
    EXPECT_EQ(op.FindCachedPage(u"/pictures/none.jpg", 1200, 1800), nullptr);
}

// The edge-guided crop takes the first window with the most edge strength.
TEST(PrintPages, EdgeCropFollowsTheEdges) {
    OwnedBitmap64 photo, cropped;
    filtertest::FillFlat(&photo, 40, 20, 0);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 10; x < 40; ++x)
            Pixel(photo, x, y)[0] = Pixel(photo, x, y)[1] = Pixel(photo, x, y)[2] = 60000;
    for (uint32_t x = 0; x < 40; ++x)
        Pixel(photo, x, 0)[3] = uint16_t(x);  // tells the columns apart
    CPrintPrepare op;
    ASSERT_EQ(op.BuildEdgeProfiles(&photo), 1);
    ASSERT_EQ(op.m_columnProfile.size(), 40u);
    EXPECT_GT(op.m_columnProfile[9], 0);
    EXPECT_GT(op.m_columnProfile[10], 0);
    EXPECT_EQ(op.m_columnProfile[20], 0);
    ASSERT_EQ(op.SmartCrop(&photo, &cropped, 8, 20), 1);
    EXPECT_EQ(cropped.width, 8u);
    EXPECT_EQ(Pixel(cropped, 0, 0)[3], 3);  // columns 3 .. 10 hold both edge columns
    EXPECT_EQ(op.SmartCrop(&photo, &cropped, 41, 20), 0);
}

TEST(CopyRectOnWhite, CopiesInsideAndWhitensOutside) {
    OwnedBitmap64 photo, out;
    enginetest::FillPattern(&photo, 6, 4);
    ASSERT_EQ(photo.CopyRectOnWhite(&out, -2, 1, 5, 7), 1);
    ASSERT_EQ(out.width, 7u);
    ASSERT_EQ(out.height, 6u);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 7; ++x) {
            const int32_t sx = int32_t(x) - 2, sy = int32_t(y) + 1;
            const bool inside = sx >= 0 && sx < 6 && sy < 4;
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(Pixel(out, x, y)[c], inside ? Pixel(photo, uint32_t(sx), uint32_t(sy))[c] : 0xFFFF);
        }
    EXPECT_EQ(photo.CopyRectOnWhite(&out, 3, 0, 3, 4), 0);
    EXPECT_EQ(photo.CopyRectOnWhite(&out, 0, 4, 6, 2), 0);
}
