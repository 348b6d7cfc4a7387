/*
 * Checks the mesh warp and the four-corner shape transform on small 16-bit pictures whose right
 * answers can be worked out by hand. Ramps show which source position a result came from, and flat
 * colours show coverage and edge weights. The mesh tests give the nodes to SetMesh before RunMesh
 * attaches the pictures and runs. The shape tests build a block with Quad and enter through
 * Transform, Run or Render, or ask MapPoint for single points once the mapping is prepared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/MeshTransform.h"
#include "filters/ShapeTransform.h"
#include "support/FilterFixtures.h"
#include "support/GeometryFixtures.h"

namespace warp_test {

using namespace filtertest;

namespace {

// Linear both ways, so a blend between pixels has a known value: one column is worth 100, one row
// 7. On a 40 x 40 picture the largest value is 3900 + 273 + 10 = 4183, well inside 16 bits.
uint16_t Ramp(uint32_t x, uint32_t y) { return uint16_t(100 * x + 7 * y + 10); }

std::vector<MeshNode> UniformMesh(int32_t columns, int32_t rows, double dx, double dy) {
    return std::vector<MeshNode>(size_t(columns) * rows, MeshNode{dx, dy});
}

int32_t RunMesh(CMeshTransform* mesh, Bitmap64* source, Bitmap64* target) {
    mesh->m_pSource = source;
    mesh->m_pTarget = target;
    return mesh->Run();
}

// Corners are x, y pairs in the order top left, top right, bottom left, bottom right. The list
// must not be longer than p.corners, since std::copy takes its length from the list. Fields not
// set here keep the block's defaults.
ShapeTransformParams Quad(std::initializer_list<int32_t> corners, int32_t w, int32_t h, uint8_t step = 1) {
    ShapeTransformParams p;
    std::copy(corners.begin(), corners.end(), p.corners);
    p.targetWidth = w;
    p.targetHeight = h;
    p.sampleStep = step;
    return p;
}

}  // namespace

// Six nodes a side with cells of 8 span 5 x 8 = 40 pixels, the whole picture. The target must
// still hold its 5, so zero displacement leaves pixels alone rather than copying the source.
TEST(MeshTransform, ZeroMeshChangesNothing) {
    OwnedBitmap64 source, target;
    Fill64(&source, 40, 40, Ramp);
    FillFlat(&target, 40, 40, 5);
    CMeshTransform mesh;
    const auto nodes = UniformMesh(6, 6, 0, 0);
    ASSERT_EQ(mesh.SetMesh(nodes.data(), 8, 6, 6), 1);
    ASSERT_EQ(RunMesh(&mesh, &source, &target), 1);
    for (uint32_t i = 0; i < 40 * 40 * 4; ++i)
        ASSERT_EQ(target.pixels[i], i % 4 == 3 ? 0xFFFF : 5) << i;
    CMeshTransform none;
    EXPECT_EQ(RunMesh(&none, &source, &target), 1) << "no mesh: nothing to warp";
    EXPECT_EQ(Pixel(target, 3, 3)[0], 5);
    // A null source is refused even without a mesh, so the answer is 0 and not the 1 of the run
    // above.
    EXPECT_EQ(RunMesh(&none, nullptr, &target), 0);
}

TEST(MeshTransform, UniformShiftMovesCellContents) {
    OwnedBitmap64 source, target;
    Fill64(&source, 40, 40, Ramp);
    FillFlat(&target, 40, 40, 5);
    CMeshTransform mesh;
    const auto nodes = UniformMesh(5, 5, 3, 0);
    ASSERT_EQ(mesh.SetMesh(nodes.data(), 8, 5, 5), 1);
    ASSERT_EQ(RunMesh(&mesh, &source, &target), 1);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // Five nodes bound four cells of 8, so the mesh covers 32 pixels and the target keeps
            // its 5 beyond them. The displacement is added to the target position to find the
            // sample: pixel (0, 0) takes source (3, 0), which is 310.
            const uint16_t expected = x < 32 && y < 32 ? Ramp(x + 3, y) : 5;
            ASSERT_EQ(Pixel(target, x, y)[0], expected) << x << "," << y;
        }
}

TEST(MeshTransform, CellsPastThePictureAndNegativePointsStayInside) {
    // Cells of 16 over 5 x 5 nodes reach to 64 on a 40 x 30 picture.
    OwnedBitmap64 source, target;
    FillFlat(&source, 40, 30, 1000);
    FillFlat(&target, 40, 30, 5);
    CMeshTransform mesh;
    const auto nodes = UniformMesh(5, 5, -0.5, -0.5);
    ASSERT_EQ(mesh.SetMesh(nodes.data(), 16, 5, 5), 1);
    ASSERT_EQ(RunMesh(&mesh, &source, &target), 1);
    // At the top-left corner the sample sits half a pixel outside in both
    // directions: a quarter of the pixel is inside.
    EXPECT_EQ(Pixel(target, 0, 0)[0], 250);
    EXPECT_EQ(Pixel(target, 5, 0)[0], 500);
    EXPECT_EQ(Pixel(target, 0, 5)[0], 500);
    EXPECT_EQ(Pixel(target, 20, 20)[0], 1000);
    EXPECT_EQ(Pixel(target, 39, 29)[0], 1000);
    // The shape-change tool keeps the picture in the target; an in-place run
    // reads the picture as it was.
    CMeshTransform shift;
    const auto right = UniformMesh(5, 5, 3, 0);
    ASSERT_EQ(shift.SetMesh(right.data(), 8, 5, 5), 1);
    Fill64(&source, 40, 30, Ramp);
    ASSERT_EQ(RunMesh(&shift, &source, &source), 1);
    EXPECT_EQ(Pixel(source, 0, 0)[0], Ramp(3, 0));
    EXPECT_EQ(Pixel(source, 20, 4)[0], Ramp(23, 4));
    // A huge displacement samples nothing.
    CMeshTransform far;
    // These nodes cover the first 8 x 8 pixels. Pixel (2, 2) held 1000 from the first run, so a 0
    // shows that it was written.
    const auto away = UniformMesh(2, 2, 1e300, -1e300);
    ASSERT_EQ(far.SetMesh(away.data(), 8, 2, 2), 1);
    ASSERT_EQ(RunMesh(&far, &source, &target), 1);
    EXPECT_EQ(Pixel(target, 2, 2)[0], 0);
}

TEST(MeshTransform, SetMeshRejectsBadSizes) {
    CMeshTransform mesh;
    const auto nodes = UniformMesh(2, 2, 1, 1);
    EXPECT_EQ(mesh.SetMesh(nodes.data(), 0, 2, 2), 0);
    EXPECT_EQ(mesh.SetMesh(nodes.data(), 4, 0, 2), 0);
    EXPECT_EQ(mesh.SetMesh(nullptr, 4, 2, 2), 0);
    EXPECT_EQ(mesh.m_nodes, nullptr);
}

TEST(ShapeTransform, RectangleIsPlainScaling) {
    OwnedBitmap64 source, target;
    Fill64(&source, 10, 10, Ramp);
    CShapeTransform shape;
    const ShapeTransformParams block = Quad({0, 0, 20, 0, 0, 20, 20, 20}, 21, 21);
    ASSERT_EQ(shape.Transform(&source, &target, &block), 1);
    // Opposite sides are parallel, hence no perspective and exponents of 1, and the diagonals of
    // the 0 .. 20 square meet at its centre.
    EXPECT_FALSE(shape.m_v1.used);
    EXPECT_FALSE(shape.m_v2.used);
    EXPECT_DOUBLE_EQ(shape.m_exponentX, 1);
    EXPECT_DOUBLE_EQ(shape.m_exponentY, 1);
    EXPECT_EQ(shape.m_crossX, 10);
    EXPECT_EQ(shape.m_crossY, 10);
    ASSERT_EQ(target.width, 21u);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            uint16_t out[4];
            shape.MapPoint(2 * x, 2 * y, &source, true, out);
            EXPECT_EQ(out[0], Ramp(x, y)) << x << "," << y;
            // An odd target column falls halfway between two source columns, which adds 50. At x =
            // 9 there is no right neighbour: the last two columns are extended, and column 8 with
            // fraction 1.5 still gives Ramp(9, y) + 50.
            shape.MapPoint(2 * x + 1, 2 * y, &source, false, out);
            EXPECT_EQ(out[0], (Ramp(x, y) + Ramp(x + 1, y)) / 2) << x << "," << y;
        }
    // Ramp(4, 3) is 431. A quarter target pixel is an eighth of a source pixel, worth 12.5 across
    // and 0.875 down; averaged over offsets of zero and one quarter each way, that adds about 6.7,
    // cut to 6.
    EXPECT_EQ(Pixel(target, 8, 6)[0], Ramp(4, 3) + 6) << "four samples a quarter pixel apart";
    EXPECT_EQ(Pixel(target, 8, 6)[3], 0xFFFF);
}

TEST(ShapeTransform, OutsideTheQuadrilateralStaysZero) {
    OwnedBitmap64 source, target;
    FillFlat(&source, 16, 16, 3000);
    CShapeTransform shape;
    const ShapeTransformParams block = Quad({12, 8, 40, 14, 6, 36, 44, 40}, 50, 48);
    ASSERT_EQ(shape.Transform(&source, &target, &block), 1);
    EXPECT_TRUE(shape.m_v1.used || shape.m_v2.used) << "a real perspective";
    // The picture's corners, then a point above the slanting top edge (about y = 10.8 at x = 25)
    // and one beyond the right edge (about x = 41.7 at y = 25).
    for (const auto& p : {std::pair{0u, 0u}, std::pair{49u, 0u}, std::pair{0u, 47u}, std::pair{49u, 47u},
                          std::pair{25u, 5u}, std::pair{46u, 25u}})
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(Pixel(target, p.first, p.second)[c], 0) << p.first << "," << p.second;
    EXPECT_EQ(Pixel(target, 25, 25)[1], 3000);
    EXPECT_EQ(Pixel(target, 25, 25)[3], 0xFFFF);
}

TEST(ShapeTransform, FailuresLeaveTheTargetBlack) {
    OwnedBitmap64 source, target, empty;
    FillFlat(&source, 16, 16, 3000);
    const struct {
        const char* what;
        ShapeTransformParams block;
        const Bitmap64* source;
    } cases[] = {
        {"diagonals cross right of the target", Quad({60, 0, 90, 0, 60, 30, 90, 30}, 40, 40), &source},
        {"sample step 0", Quad({0, 0, 20, 0, 0, 20, 20, 20}, 21, 21, 0), &source},
        {"source without pixels", Quad({0, 0, 20, 0, 0, 20, 20, 20}, 21, 21), &empty},
        {"corners in a line", Quad({0, 0, 10, 10, 5, 5, 20, 20}, 21, 21), &source},
    };
    for (const auto& c : cases) {
        CShapeTransform shape;
        EXPECT_EQ(shape.Transform(c.source, &target, &c.block), 0) << c.what;
        for (uint32_t i = 0; i < target.byteSize / 2; ++i)
            ASSERT_EQ(target.pixels[i], 0) << c.what;
    }
    CShapeTransform shape;
    EXPECT_EQ(shape.Render(&source, &target), 1);
    // Render runs here without Transform, so it has to refuse a step of 0 itself.
    shape.m_params.sampleStep = 0;
    EXPECT_EQ(shape.Render(&source, &target), 0);
}

TEST(ShapeTransform, PreviewFillsBlocks) {
    OwnedBitmap64 source, target;
    Fill64(&source, 32, 32, Ramp);
    CShapeTransform shape;
    const ShapeTransformParams block = Quad({2, 1, 37, 3, 0, 30, 39, 38}, 40, 40, 4);
    ASSERT_EQ(shape.Transform(&source, &target, &block), 1);
    bool varied = false;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // Rounds down to the block's top-left pixel: x = 7 gives 4. The 8 bytes compared are
            // all four channels.
            const uint16_t* corner = Pixel(target, x / 4 * 4, y / 4 * 4);
            ASSERT_EQ(std::memcmp(Pixel(target, x, y), corner, 8), 0) << x << "," << y;
            varied |= corner[0] != Pixel(target, 20, 20)[0];
        }
    EXPECT_TRUE(varied);
}

TEST(ShapeTransform, OnePixelSources) {
    // Wide, high and single-pixel sources: the bilinear sample stays inside
    // and the result is the one colour.
    for (const auto& size : {std::pair{1u, 1u}, std::pair{1u, 9u}, std::pair{9u, 1u}}) {
        OwnedBitmap64 source, target;
        FillFlat(&source, size.first, size.second, 4321);
        CShapeTransform shape;
        const ShapeTransformParams block = Quad({0, 0, 20, 0, 0, 20, 20, 20}, 21, 21);
        ASSERT_EQ(shape.Transform(&source, &target, &block), 1);
        EXPECT_EQ(Pixel(target, 10, 10)[0], 4321);
        EXPECT_EQ(Pixel(target, 19, 19)[0], 4321);
        EXPECT_EQ(Pixel(target, 0, 0)[2], 4321);
    }
}

TEST(ShapeTransform, RunCopiesTheBlockBySize) {
    OwnedBitmap64 source, target;
    Fill64(&source, 10, 10, Ramp);
    ShapeTransformParams block = Quad({0, 0, 20, 0, 0, 20, 20, 20}, 21, 21);
    CShapeTransform shape;
    shape.m_pSource = &source;
    shape.m_pTarget = &target;
    shape.m_pParams = &block;
    ASSERT_EQ(shape.Run(), 1);
    EXPECT_EQ(shape.m_params.size, 168);
    EXPECT_EQ(Pixel(target, 8, 6)[0], Ramp(4, 3) + 6);
    // A block that says it is shorter leaves the rest of the operation's own.
    block.size = 40;
    // This field lies past the 40 bytes the block claims, so 999 must not reach the operation and
    // the preset 21 stays.
    block.targetWidth = 999;
    CShapeTransform shorter;
    shorter.m_params.targetWidth = 21;
    shorter.m_params.targetHeight = 21;
    shorter.m_pSource = &source;
    shorter.m_pTarget = &target;
    shorter.m_pParams = &block;
    ASSERT_EQ(shorter.Run(), 1);
    EXPECT_EQ(target.width, 21u);
}

TEST(ShapeTransform, FarEdgeBlendIsClamped) {
    // At the right edge the fraction reaches 512 over the last two columns:
    // 2 x 65535 - 0 must end at white, not wrap.
    OwnedBitmap64 source;
    Fill64(&source, 9, 1, [](uint32_t x, uint32_t) { return uint16_t(x == 8 ? 65535 : 0); });
    CShapeTransform shape;
    shape.m_params = Quad({0, 0, 20, 0, 0, 20, 20, 20}, 21, 21);
    // MapPoint needs the mapping prepared, but no target picture. Target column 20 maps to source
    // 9, one past the last column, and is reached from column 7 with fraction 2, held as 512 /
    // 256.
    ASSERT_EQ(shape.PrepareMapping(), 1);
    uint16_t out[4];
    shape.MapPoint(20, 10, &source, false, out);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[3], 65535);
}

}  // namespace warp_test
