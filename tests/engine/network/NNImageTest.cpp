/*
 * Checks the buffers of the network code: a float tensor, a byte map and a matrix. Each gets its
 * shape through Create, which keeps the storage, replaces it or refuses the shape, and the tests
 * tell these apart by data pointers and marker values. The tensor is also followed through pixel
 * lookup, copying, reordering by channel and loading from a bitmap. After a refused shape the
 * tensor and the byte map still hold their storage, while the matrix has dropped its own.
 */
#include <gtest/gtest.h>

#include "engine/network/NNImage.h"
#include "imagecore/PixelRecords.h"

TEST(NNImage, CreateKeepsValuesForTheSameShapeAndRefusesBadShapes) {
    CNNImage t;
    ASSERT_TRUE(t.Create(3, 2, 1024));
    EXPECT_EQ(t.rowStride, 3 * 1024);
    EXPECT_EQ(t.byteSize, 3 * 2 * 1024 * 4);
    EXPECT_EQ(t.pixelCount, 6);
    t.data[5] = 42.0f;
    float* before = t.data;
    ASSERT_TRUE(t.Create(3, 2, 1024));
    EXPECT_EQ(t.data, before);
    EXPECT_EQ(t.data[5], 42.0f);

    // Refused shapes leave the tensor as it was.
    const struct {
        int32_t w, h, c;
    } bad[] = {{3, 2, 1025}, {0, 2, 1}, {3, -1, 1}, {3, 2, 0},
               // 64-bit byte sizes: 2^31 bytes and far beyond are refused, not wrapped.
               {65536, 8192, 1}, {65536, 65536, 1024}, {2147483647, 2147483647, 1024}};
    // The last shape would need about 2^74 bytes, so even a 64-bit product of all its factors
    // wraps, and a limit tested only on the finished product could miss it.
    for (const auto& s : bad) {
        EXPECT_FALSE(t.Create(s.w, s.h, s.c)) << s.w << "x" << s.h << "x" << s.c;
        EXPECT_EQ(t.data, before);
        EXPECT_EQ(t.channels, 1024);
        EXPECT_EQ(t.data[5], 42.0f);
    }
    t.Release();
    EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.channels, 0);
}

// The tiles of a plane come in a few sizes: a smaller shape takes the
// tensor's own storage, a larger one new storage, every shape its own fields.
TEST(NNImage, SmallerShapesReuseTheStorage) {
    CNNImage t;
    ASSERT_TRUE(t.Create(20, 10, 16));
    float* first = t.data;
    // 7 x 13 has more rows than 20 x 10 but needs only 1456 of the 3200 floats held, so the fit
    // goes by total size and not by each side.
    ASSERT_TRUE(t.Create(7, 13, 16));
    EXPECT_EQ(t.data, first);
    EXPECT_EQ(t.rowStride, 7 * 16);
    EXPECT_EQ(t.byteSize, 7 * 13 * 16 * 4);
    EXPECT_EQ(t.pixelCount, 7 * 13);
    ASSERT_TRUE(t.Create(20, 10, 16));
    EXPECT_EQ(t.data, first);
    // 3360 floats exceed the 3200 held. The pointer is not compared here, since an allocator may
    // hand out the same address again.
    ASSERT_TRUE(t.Create(21, 10, 16));
    EXPECT_EQ(t.byteSize, 21 * 10 * 16 * 4);
    t.data[21 * 10 * 16 - 1] = 1.0f;  // the whole new shape is there
    EXPECT_FALSE(t.Create(3, 2, 1025));
    EXPECT_EQ(t.width, 21);
}

TEST(NNImage, PixelAtAndCopyFrom) {
    CNNImage t;
    EXPECT_EQ(t.PixelAt(0, 0), nullptr);
    ASSERT_TRUE(t.Create(4, 3, 2));
    for (int i = 0; i < 24; ++i)
        t.data[i] = float(i);
    EXPECT_EQ(t.PixelAt(1, 2), t.data + 2 * 8 + 1 * 2);
    // A row is 4 * 2 = 8 floats, so without a check on x this would land on float 8, which is
    // pixel (0, 1).
    EXPECT_EQ(t.PixelAt(4, 0), nullptr);
    EXPECT_EQ(t.PixelAt(0, 3), nullptr);
    EXPECT_EQ(t.PixelAt(-1, 0), nullptr);

    CNNImage c;
    ASSERT_TRUE(c.CopyFrom(&t));
    EXPECT_NE(c.data, t.data);
    EXPECT_EQ(c.width, 4);
    EXPECT_EQ(c.PixelAt(3, 2)[1], 23.0f);
    CNNImage empty;
    EXPECT_FALSE(c.CopyFrom(&empty));
}

TEST(NNImage, ToPlanarReordersChannelMajorOnce) {
    CNNImage t;
    ASSERT_TRUE(t.Create(2, 1, 3));
    const float v[] = {1, 2, 3, 4, 5, 6};
    std::copy(v, v + 6, t.data);
    ASSERT_TRUE(t.ToPlanar());
    const float planar[] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t.data[i], planar[i]);
    // Reordering a second time would give 1, 5, 4, 3, 2, 6, so the 4 at index 1 shows that the
    // tensor remembers its layout.
    ASSERT_TRUE(t.ToPlanar());  // already planar: unchanged
    EXPECT_EQ(t.data[1], 4.0f);
}

TEST(NNImage, LoadLumaWeighsDividesThenScalesAndClampsToTheEdge) {
    Bitmap32 bmp;
    ASSERT_TRUE(bmp.Create(3, 2));
    auto set = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = bmp.pixels + (y * 3 + x) * 4;
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    };
    set(0, 0, 255, 255, 255);  // white: 2550 / 10 / 255 = 1 exactly
    set(1, 0, 1, 0, 0);        // 1 / 10 = 0 before scaling
    set(2, 0, 10, 20, 30);     // (10 + 120 + 90) / 10 = 22
    set(0, 1, 0, 0, 0);
    set(1, 1, 0, 9, 0);        // 54 / 10 = 5
    set(2, 1, 0, 0, 200);      // 600 / 10 = 60

    CNNImage t;
    // The numbers are left, top, right and bottom, the last two exclusive: 4 + 2 = 6 columns and 3
    // + 2 = 5 rows. Tensor pixel (x, y) reads bitmap pixel (x - 2, y - 2), clamped to the 3 x 2
    // bitmap.
    ASSERT_TRUE(t.LoadLuma(&bmp, -2, -2, 4, 3));
    ASSERT_EQ(t.width, 6);
    ASSERT_EQ(t.height, 5);
    ASSERT_EQ(t.channels, 1);
    auto at = [&](int x, int y) { return *t.PixelAt(x, y); };
    // The first two rows and columns repeat the top-left pixel.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(at(x, y), 1.0f) << x << "," << y;
    EXPECT_EQ(at(3, 2), 0.0f);
    EXPECT_EQ(at(4, 2), float(22 * 0.00392156862745098));
    EXPECT_EQ(at(5, 2), at(4, 2));  // past the right edge
    EXPECT_EQ(at(3, 3), float(5 * 0.00392156862745098));
    EXPECT_EQ(at(4, 4), float(60 * 0.00392156862745098));  // past the bottom corner
    EXPECT_EQ(at(5, 4), at(4, 4));
    ReleasePixels(&bmp);

    Bitmap32 none;
    EXPECT_FALSE(t.LoadLuma(&none, 0, 0, 2, 2));
    EXPECT_FALSE(t.LoadLuma(nullptr, 0, 0, 2, 2));
}

TEST(NNPosMap, CreateLimitsAndReuse) {
    CNNPosMap m;
    ASSERT_TRUE(m.Create(5, 4, 1024));
    EXPECT_EQ(m.byteSize, 5 * 4 * 1024);
    EXPECT_EQ(m.rowStride, 5 * 1024);
    uint8_t* before = m.data;
    EXPECT_TRUE(m.Create(5, 4, 1024));
    EXPECT_EQ(m.data, before);
    EXPECT_FALSE(m.Create(5, 4, 1025));
    EXPECT_FALSE(m.Create(0, 4, 1));
    EXPECT_EQ(m.data, before);
    m.Release();
    EXPECT_EQ(m.data, nullptr);
}

TEST(NNMatrix, CreateColumnsAndFree) {
    NNMatrix m;
    EXPECT_EQ(m.Column(0), nullptr);
    ASSERT_TRUE(m.Create(9, 4));
    EXPECT_EQ(m.total, 36);
    // Values lie column by column, 9 to a column, so column 2 starts at 18.
    EXPECT_EQ(m.Column(2), m.data + 18);
    m.data[3] = 7.0f;
    float* before = m.data;
    ASSERT_TRUE(m.Create(9, 4));
    EXPECT_EQ(m.data, before);
    EXPECT_EQ(m.data[3], 7.0f);
    // Unlike the tensor, a matrix gives up its old storage when a shape is refused. The 2^34 bytes
    // asked for would be 0 in 32 bits.
    EXPECT_FALSE(m.Create(65536, 65536));  // 16 GiB: refused, not wrapped
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.storage, nullptr);
    ASSERT_TRUE(m.Create(1, 1));
    m.Free();
    EXPECT_EQ(m.data, nullptr);
}
