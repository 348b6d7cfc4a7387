#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Convolution.h"
#include "engine/EngineFakes.h"
#include "filters/JpegDct.h"
#include "filters/JpegOptimize.h"
#include "filters/support/FilterFixtures.h"
#include "imagecore/ImageFile.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "support/TempFolder.h"

using filtertest::Identify;

namespace {

// A picture whose chroma changes sharply from pixel to pixel.
void MakeChromaCheckerboard(Bitmap32* picture, uint32_t w, uint32_t h) {
    ASSERT_EQ(picture->Create(w, h), 1);
    for (uint32_t i = 0; i < w * h; ++i) {
        const bool odd = ((i % w) + (i / w)) & 1;
        uint8_t* p = picture->pixels + size_t(i) * 4;
        p[0] = odd ? 230 : 20;
        p[1] = 90;
        p[2] = odd ? 20 : 230;
        p[3] = 255;
    }
}

void MakeFlat(Bitmap32* picture, uint32_t w, uint32_t h, uint8_t value) {
    ASSERT_EQ(picture->Create(w, h), 1);
    std::memset(picture->pixels, value, picture->byteSize);
}

uint64_t FileBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

// One optimiser run on a picture with options filled by the test.
struct OptimiseRun {
    explicit OptimiseRun(Bitmap32* source) {
        options.source = source;
        options.work = &work;
        options.quality = 90;
        options.outputFlags = kJpegWriteFile;
    }
    void WriteTo(const std::string& file) {
        path = file;
        ASSERT_TRUE(plat::StrCopy(options.path, std::size(options.path), plat::FromUtf8(file)));
    }
    int32_t Run() {
        op.m_pParams = &options;
        return op.Run();
    }
    // The encoded size of the prepared picture at quality q, by the run's own encoder.
    int32_t SizeAt(const Bitmap32& picture, int32_t q) {
        OwnedBitmap32 unused;
        return op.EncodeToMemory(&picture, &unused, q, 0, 0);
    }

    JpegSaveOptions options;
    OwnedBitmap32 work;
    CJpegOptimize op;
    std::string path;
};

}  // namespace

TEST(JpegDct, FlatBlocksAndRoundTrips) {
    for (int32_t v : {0, 37, 128, 255}) {
        int32_t samples[64], back[64];
        int16_t c[64];
        std::fill(samples, samples + 64, v);
        ForwardDct8x8(samples, c);
        EXPECT_EQ(c[0], 8 * v);
        for (int k = 1; k < 64; ++k)
            ASSERT_EQ(c[k], 0) << v << " " << k;
        InverseDct8x8(c, back);
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(back[i], v, 1) << v;
    }

    // A textured block: the coefficients are the orthonormal DCT in zigzag
    // order, and the way back lands within one level.
    int32_t samples[64], back[64];
    int16_t c[64];
    uint32_t state = 99;
    for (int i = 0; i < 64; ++i) {
        state = state * 1103515245u + 12345u;
        samples[i] = int32_t((i % 8) * 20 + (i / 8) * 7 + ((state >> 16) & 31));
    }
    ForwardDct8x8(samples, c);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += samples[y * 8 + x] * std::cos((2 * y + 1) * u * M_PI / 16) *
                           std::cos((2 * x + 1) * v * M_PI / 16);
            const double cu = u ? 0.5 : std::sqrt(0.125), cv = v ? 0.5 : std::sqrt(0.125);
            ASSERT_NEAR(c[kZigzagIndex[u * 8 + v]], cu * cv * sum, 1.0) << u << "," << v;
        }
    InverseDct8x8(c, back);
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(back[i], samples[i], 1) << i;

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(kNaturalPosition[kZigzagIndex[i]], i);
}

TEST(JpegDct, DeblockingLeavesMidGreyAndShrinksBrightBlocks) {
    int16_t c[64], before[64];
    for (int k = 0; k < 64; ++k)
        c[k] = int16_t(k % 2 ? 9 : -9);
    c[0] = 8 * 128;
    std::memcpy(before, c, sizeof c);
    DeblockCoefficients(c);
    EXPECT_EQ(0, std::memcmp(c, before, sizeof c));

    c[0] = 8 * 255;  // t = 127 / 128: about 4 sqrt(k) comes off
    DeblockCoefficients(c);
    EXPECT_EQ(c[1], 6);
    EXPECT_EQ(c[2], -4);
    EXPECT_EQ(c[63], 0);
}

TEST(JpegOptimize, FineDetailDecidesChroma) {
    OwnedBitmap32 thin, flat, checker;
    testjpeg::MakePicture(&thin, 3, 100);
    EXPECT_EQ(CJpegOptimize::HasFineDetail(&thin), 1);
    MakeFlat(&flat, 1000, 1000, 128);
    EXPECT_EQ(CJpegOptimize::HasFineDetail(&flat), 0);
    MakeChromaCheckerboard(&checker, 64, 64);
    EXPECT_EQ(CJpegOptimize::HasFineDetail(&checker), 1);
    EXPECT_EQ(CJpegOptimize::HasFineDetail(nullptr), 0);
}

TEST(JpegOptimize, PreparesTheSizeWithoutEnlarging) {
    OwnedBitmap32 source;
    testjpeg::MakePicture(&source, 2000, 1000);
    OptimiseRun run(&source);
    run.options.outputFlags = 0;
    run.options.sizeMode = kJpegSizeArea;
    run.options.sizeValue = 100;  // 14 x 7 by the ratio, the height raised to 10
    ASSERT_EQ(run.Run(), 1);
    EXPECT_EQ(run.work.width, 14u);
    EXPECT_EQ(run.work.height, 10u);

    OwnedBitmap32 narrow;
    testjpeg::MakePicture(&narrow, 5, 1000);
    OptimiseRun thin(&narrow);
    thin.options.outputFlags = 0;
    thin.options.sizeMode = kJpegSizeArea;
    thin.options.sizeValue = 100;
    ASSERT_EQ(thin.Run(), 1);
    EXPECT_EQ(thin.work.width, 5u) << "never wider than the picture";

    OptimiseRun same(&source);
    same.options.outputFlags = 0;
    same.options.sizeMode = kJpegSizeWidth;
    same.options.sizeValue = 2000;
    ASSERT_EQ(same.Run(), 1);
    ASSERT_EQ(same.work.byteSize, source.byteSize);
    EXPECT_EQ(0, std::memcmp(same.work.pixels, source.pixels, source.byteSize));

    same.options.sizeMode = kJpegSizeLongSide;
    same.options.sizeValue = 500;
    ASSERT_EQ(same.Run(), 1);
    EXPECT_EQ(same.work.width, 500u);
    EXPECT_EQ(same.work.height, 250u);
}

TEST(JpegOptimize, FullSmoothingKeepsTheBorder) {
    OwnedBitmap32 source;
    testjpeg::MakePicture(&source, 40, 30);
    OptimiseRun run(&source);
    run.options.outputFlags = 0;
    run.options.smoothing = 100;
    ASSERT_EQ(run.Run(), 1);
    OwnedBitmap32 smoothed;
    ASSERT_EQ(smoothed.Create(40, 30), 1);
    static constexpr int32_t kWeights[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
    const ConvolutionKernel kernel{kWeights, 68, 5, 5, 2, 2};
    ASSERT_EQ(ConvolveBitmap32(&kernel, &source, &smoothed), 1);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            const bool border = x == 0 || y == 0 || x == 39 || y == 29;
            const size_t i = (size_t(y) * 40 + x) * 4;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(run.work.pixels[i + c], border ? source.pixels[i + c] : smoothed.pixels[i + c]) << x << "," << y;
        }
}

TEST(JpegOptimize, TunedTableFallsBackToTheStandardOne) {
    // Under 8 pixels there is no block to analyse; a flat picture has no AC
    // energy to divide by. Both keep the standard table and still encode.
    OwnedBitmap32 tiny, flat;
    testjpeg::MakePicture(&tiny, 7, 7);
    MakeFlat(&flat, 64, 48, 200);
    for (Bitmap32* picture : {static_cast<Bitmap32*>(&tiny), static_cast<Bitmap32*>(&flat)}) {
        OptimiseRun run(picture);
        run.options.tunedTable = 1;
        run.options.deblock = 1;
        run.options.outputFlags = kJpegEncodeOnly;
        ASSERT_EQ(run.Run(), 1);
        for (int j = 0; j < 64; ++j)
            ASSERT_EQ(run.op.m_tunedTable[j], kStandardLumaTable[j]) << j;
        EXPECT_EQ(run.work.width, picture->width);
    }

    OwnedBitmap32 photo;
    testjpeg::MakePicture(&photo, 160, 120);
    OptimiseRun run(&photo);
    run.options.tunedTable = 1;
    run.options.outputFlags = kJpegEncodeOnly;
    ASSERT_EQ(run.Run(), 1);
    EXPECT_EQ(run.op.m_tunedTable[0], 16);
    EXPECT_EQ(run.op.m_nTrialEncodes.load(), 2);
    bool changed = false;
    for (int j = 1; j < 64; ++j) {
        ASSERT_GE(run.op.m_tunedTable[j], 0);
        ASSERT_LE(run.op.m_tunedTable[j], 255);
        changed |= run.op.m_tunedTable[j] != kStandardLumaTable[j];
    }
    EXPECT_TRUE(changed);
}

class JpegOptimizeFiles : public ::testing::Test {
protected:
    TempFolder folder_{"jpegoptimize"};
};

TEST_F(JpegOptimizeFiles, FixedQualityEncodesOnceAndWritesThatFile) {
    OwnedBitmap32 source;
    testjpeg::MakePicture(&source, 120, 80);
    for (uint8_t policy : {kJpegPolicyFixed, uint8_t(7)}) {  // above 2 acts as fixed
        OptimiseRun run(&source);
        run.WriteTo(folder_ / ("fixed" + std::to_string(policy) + ".jpg"));
        run.options.sizePolicy = policy;
        run.options.targetKB = 1;
        ASSERT_EQ(run.Run(), 1);
        EXPECT_EQ(run.op.m_nTrialEncodes.load(), 1);
        EXPECT_EQ(FileBytes(run.path), uint64_t(run.op.m_nEncodedSize));
        EXPECT_EQ(Identify(run.path, "%w %h %Q"), "120 80 90");
    }
}

TEST_F(JpegOptimizeFiles, ChromaModesReadBackAsTheirSampling) {
    OwnedBitmap32 detailed, smooth;
    MakeChromaCheckerboard(&detailed, 64, 48);
    testjpeg::MakePicture(&smooth, 64, 48);
    struct Case {
        Bitmap32* source;
        uint8_t chroma;
        int32_t quality;
        const char* sampling;
    };
    const Case cases[] = {
        {&smooth, kJpegChromaSubsampled, 80, "2x2,1x1,1x1"},
        {&smooth, kJpegChromaFull, 80, "1x1,1x1,1x1"},
        {&smooth, kJpegChromaFull, 0, "1x1,1x1,1x1"},  // quality 0 is 100, still unsubsampled
        {&smooth, kJpegChromaAuto, 80, "2x2,1x1,1x1"},
        {&detailed, kJpegChromaAuto, 80, "1x1,1x1,1x1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        OptimiseRun run(c.source);
        run.WriteTo(folder_ / ("sampling" + std::to_string(n++) + ".jpg"));
        run.options.chromaMode = c.chroma;
        run.options.quality = c.quality;
        ASSERT_EQ(run.Run(), 1);
        EXPECT_EQ(Identify(run.path, "%[jpeg:sampling-factor]"), c.sampling) << n;
        EXPECT_EQ(Identify(run.path, "%Q"), c.quality ? "80" : "100") << n;
    }
}

TEST_F(JpegOptimizeFiles, QualitySearchEndsAtTheLastQualityThatFits) {
    OwnedBitmap32 source;
    testjpeg::MakePicture(&source, 320, 240);
    OptimiseRun run(&source);
    run.WriteTo(folder_ / "search.jpg");
    run.options.quality = 100;
    run.options.sizePolicy = kJpegPolicySearch;
    run.options.targetKB = 20;
    ASSERT_EQ(run.Run(), 1);
    const int32_t q = run.op.m_nChosenQuality;
    ASSERT_GT(q, 1);
    ASSERT_LT(q, 100);
    const int64_t target = 20 * 1024;
    EXPECT_LE(run.SizeAt(source, q), target);
    EXPECT_GT(run.SizeAt(source, q + 1), target);
    EXPECT_LE(FileBytes(run.path), uint64_t(target));
    EXPECT_EQ(Identify(run.path, "%Q"), std::to_string(q));
    EXPECT_LE(run.op.m_nTrialEncodes.load(), 11);  // the first encode, the search, the one decoded back

    // The first encode fits: the search that started beside it is dropped.
    OptimiseRun fits(&source);
    fits.WriteTo(folder_ / "search-fits.jpg");
    fits.options.quality = 100;
    fits.options.sizePolicy = kJpegPolicySearch;
    fits.options.targetKB = 100000;
    ASSERT_EQ(fits.Run(), 1);
    EXPECT_EQ(fits.op.m_nChosenQuality, 0);
    EXPECT_EQ(Identify(fits.path, "%Q"), "100");
    EXPECT_EQ(FileBytes(fits.path), uint64_t(fits.op.m_nEncodedSize));

    // Even quality 1 is too large: quality 1 is written anyway.
    OptimiseRun tiny(&source);
    tiny.WriteTo(folder_ / "search-floor.jpg");
    tiny.options.quality = 100;
    tiny.options.sizePolicy = kJpegPolicySearch;
    tiny.options.targetKB = 0;
    ASSERT_EQ(tiny.Run(), 1);
    EXPECT_EQ(tiny.op.m_nChosenQuality, 1);
    EXPECT_GT(FileBytes(tiny.path), 0u);
}

TEST_F(JpegOptimizeFiles, ShrinkingEndsUnderTheMarginOrWhenSizeStopsFalling) {
    OwnedBitmap32 source;
    testjpeg::MakePicture(&source, 400, 300);
    OptimiseRun run(&source);
    run.WriteTo(folder_ / "shrink.jpg");
    run.options.sizePolicy = kJpegPolicyShrink;
    run.options.targetKB = 10;
    ASSERT_EQ(run.Run(), 1);
    EXPECT_LT(FileBytes(run.path), uint64_t(10 * 1024 * 0.9));
    EXPECT_LT(run.op.m_nEncodedSize, int32_t(10 * 1024 * 0.9));
    EXPECT_LT(std::stoi(Identify(run.path, "%w")), 400);

    // 1 KB is below what this picture can reach at quality 90: the loop ends
    // when the size stops falling and that last encode is written.
    OptimiseRun floor(&source);
    floor.WriteTo(folder_ / "shrink-floor.jpg");
    floor.options.sizePolicy = kJpegPolicyShrink;
    floor.options.targetKB = 1;
    floor.options.quality = 100;
    ASSERT_EQ(floor.Run(), 1);
    EXPECT_GT(FileBytes(floor.path), 0u);

    // A target under 1 KB (the JPEG dialog can send 0) is refused.
    OptimiseRun zero(&source);
    zero.WriteTo(folder_ / "shrink-zero.jpg");
    zero.options.sizePolicy = kJpegPolicyShrink;
    zero.options.targetKB = 0;
    EXPECT_EQ(zero.Run(), 0);
    EXPECT_EQ(FileBytes(zero.path), 0u);
}

namespace {

std::vector<uint8_t> FileContent(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(plat::ReadWholeFile(plat::FromUtf8(path), bytes)) << path;
    return bytes;
}

// The file as the optimiser wrote it by encoding once more at the end: the
// picture the policy encoded (the prepared one, or the shrink's last
// reduction), given to SaveJpeg with the chosen quality and table.
std::vector<uint8_t> SavedAgain(const OptimiseRun& ran, const std::string& path) {
    OptimiseRun prepared(ran.options.source);
    prepared.options = ran.options;
    prepared.options.work = &prepared.work;
    prepared.options.outputFlags = 0;  // stops with the prepared picture
    EXPECT_EQ(prepared.Run(), 1);
    const Bitmap32* picture = &prepared.work;
    OwnedBitmap32 reduced;
    if (ran.options.sizePolicy == kJpegPolicyShrink) {
        // The shrink starts from the size of the first encode, of the prepared picture.
        OptimiseRun fixed(ran.options.source);
        fixed.options = ran.options;
        fixed.options.work = &fixed.work;
        fixed.options.outputFlags = kJpegEncodeOnly;
        fixed.options.sizePolicy = kJpegPolicyFixed;
        EXPECT_EQ(fixed.Run(), 1);
        OptimiseRun shrink(ran.options.source);
        EXPECT_EQ(shrink.work.CopyFrom(&prepared.work), 1);
        shrink.op.m_options = ran.options;
        shrink.op.m_options.work = &shrink.work;
        shrink.op.m_nEncodedSize = fixed.op.m_nEncodedSize;
        EXPECT_EQ(shrink.op.ShrinkToSize(&reduced), 1);
        if (reduced.HasPixels())
            picture = &reduced;
    }
    JpegQuantOverride quant{};
    if (ran.options.tunedTable && ran.op.m_nTableVariant == 0)
        std::copy(prepared.op.m_tunedTable, prepared.op.m_tunedTable + 64, quant.luminance);
    const int32_t q = ran.op.m_nChosenQuality > 0 ? ran.op.m_nChosenQuality : ran.options.quality;
    EXPECT_TRUE(SaveJpeg(&quant, plat::FromUtf8(path).c_str(), picture, JpegQualityCode(q, ran.options.chromaMode),
                         ran.op.m_nDpi));
    return FileContent(path);
}

}  // namespace

// The file holds the encode the policy chose, byte for byte what encoding the
// chosen picture once more at the end gives; the decoded form of that encode
// is what an encode-only run leaves in the work picture.
TEST_F(JpegOptimizeFiles, FileIsTheChosenEncodeAndEncodeOnlyDecodesIt) {
    OwnedBitmap32 photo, detailed, thread;
    testjpeg::MakePicture(&photo, 200, 150);
    MakeChromaCheckerboard(&detailed, 96, 64);
    MakeChromaCheckerboard(&thread, 1, 4000);  // too large to shrink even once
    struct Case {
        const char* name;
        Bitmap32* source;
        uint8_t policy;
        uint8_t chroma;
        uint8_t tuned;
        int32_t targetKB;
        int32_t quality;
        bool previewIsFile = true;  // an encode-only run leaves the decoded file in the work picture
    };
    const Case cases[] = {
        {"fixed", &photo, kJpegPolicyFixed, kJpegChromaSubsampled, 0, 1, 90},
        {"fixed-full-tuned", &photo, kJpegPolicyFixed, kJpegChromaFull, 1, 1, 90},
        {"fixed-tuned", &detailed, kJpegPolicyFixed, kJpegChromaSubsampled, 1, 0, 75},
        {"search", &photo, kJpegPolicySearch, kJpegChromaSubsampled, 0, 8, 100},
        {"search-full", &photo, kJpegPolicySearch, kJpegChromaFull, 0, 8, 100},
        {"search-tuned", &photo, kJpegPolicySearch, kJpegChromaSubsampled, 1, 8, 100},
        {"search-full-tuned", &detailed, kJpegPolicySearch, kJpegChromaFull, 1, 4, 95},
        {"search-fits", &photo, kJpegPolicySearch, kJpegChromaFull, 1, 1000, 90},
        // The search's encode is at quality 1, the file at 2: a save takes no less.
        {"search-floor", &photo, kJpegPolicySearch, kJpegChromaSubsampled, 0, 0, 100, false},
        {"search-floor-tuned", &detailed, kJpegPolicySearch, kJpegChromaFull, 1, 0, 100, false},
        {"shrink", &photo, kJpegPolicyShrink, kJpegChromaSubsampled, 0, 6, 90},
        {"shrink-full-tuned", &photo, kJpegPolicyShrink, kJpegChromaFull, 1, 6, 90},
        {"shrink-floor", &detailed, kJpegPolicyShrink, kJpegChromaSubsampled, 1, 1, 100},
        // Nothing is decoded: the work picture keeps the prepared one.
        {"shrink-none", &thread, kJpegPolicyShrink, kJpegChromaFull, 0, 1, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptimiseRun run(c.source);
        run.WriteTo(folder_ / (std::string(c.name) + ".jpg"));
        run.options.sizePolicy = c.policy;
        run.options.chromaMode = c.chroma;
        run.options.tunedTable = c.tuned;
        run.options.deblock = c.tuned;
        run.options.smoothing = c.tuned ? 30 : 0;
        run.options.targetKB = c.targetKB;
        run.options.quality = c.quality;
        run.op.m_nDpi = 300;
        ASSERT_EQ(run.Run(), 1);
        const std::vector<uint8_t> file = FileContent(run.path);
        ASSERT_FALSE(file.empty());
        EXPECT_TRUE(file == SavedAgain(run, folder_ / (std::string(c.name) + "-again.jpg")));

        // The same run encoding only: its work picture is the decoded file.
        if (!c.previewIsFile)
            continue;
        OptimiseRun preview(c.source);
        preview.options = run.options;
        preview.options.work = &preview.work;
        preview.options.outputFlags = kJpegWriteFile | kJpegEncodeOnly;
        ASSERT_EQ(preview.Run(), 1);
        OwnedBitmap32 decoded;
        ASSERT_EQ(DecodeJpegMemory(file.data(), file.size(), &decoded), 1);
        ASSERT_EQ(preview.work.width, decoded.width);
        ASSERT_EQ(preview.work.height, decoded.height);
        EXPECT_EQ(0, std::memcmp(preview.work.pixels, decoded.pixels, decoded.byteSize));
        EXPECT_EQ(preview.op.m_nEncodedSize, int32_t(file.size()));
    }
}

// However far the target lies below the last encode, a pass never makes a
// side 0: the shrink stops and the last encode stands.
TEST(JpegOptimize, ShrinkNeverReachesAnEmptyPicture) {
    OwnedBitmap32 source, picture;
    testjpeg::MakePicture(&source, 5, 5);
    ASSERT_EQ(picture.CopyFrom(&source), 1);
    OptimiseRun run(&source);
    ASSERT_EQ(run.work.CopyFrom(&source), 1);
    run.op.m_options = run.options;
    run.op.m_options.targetKB = 1;
    run.op.m_nEncodedSize = 1 << 30;
    EXPECT_EQ(run.op.ShrinkToSize(&picture), 1);
    EXPECT_EQ(picture.width, 5u);
    EXPECT_EQ(run.op.m_nTrialEncodes.load(), 0);
}

TEST_F(JpegOptimizeFiles, OutputFlagsAndUntrustedOptions) {
    OwnedBitmap32 source;
    testjpeg::MakePicture(&source, 48, 32);
    OptimiseRun both(&source);
    both.WriteTo(folder_ / "both.jpg");
    both.options.outputFlags = kJpegWriteFile | kJpegEncodeOnly;
    ASSERT_EQ(both.Run(), 1);
    EXPECT_FALSE(std::filesystem::exists(both.path));
    EXPECT_EQ(both.op.m_nTrialEncodes.load(), 1);

    OptimiseRun nowhere(&source);  // the write flag with an empty path
    ASSERT_EQ(nowhere.Run(), 1);

    // A stored preset with values outside their ranges and no terminator.
    OptimiseRun stored(&source);
    stored.WriteTo(folder_ / "stored.jpg");
    stored.options.quality = 250;
    stored.options.smoothing = -40;
    ASSERT_EQ(stored.Run(), 1);
    EXPECT_EQ(Identify(stored.path, "%Q"), "100");
    std::fill(std::begin(stored.options.path), std::end(stored.options.path), u'a');
    EXPECT_EQ(stored.Run(), 0);
}

// A save dialog runs the optimiser on its own thread while the algorithm
// thread may be busy with a preview whose cancel is pending: that cancel is
// not the save's, and the file must still be written.
using JpegOptimizeBesideAlgorithmThread = enginetest::EngineWithWorkers<1>;

TEST_F(JpegOptimizeBesideAlgorithmThread, DirectRunIgnoresTheAlgorithmThreadsCancel) {
    plat::CEvent started(true), release(true);
    class CBlocking : public CAlgorithm {
    public:
        CBlocking(plat::CEvent* started, plat::CEvent* release) : started_(started), release_(release) {}
        int32_t Run() override {
            started_->Set();
            release_->Wait();
            return 1;
        }

    private:
        plat::CEvent *started_, *release_;
    } blocking(&started, &release);
    ASSERT_EQ(StartAlgorithm(&blocking, nullptr, nullptr, nullptr, 5), 1);
    ASSERT_TRUE(started.Wait());
    theAlgorithmThread.m_bCancel = 1;
    ASSERT_TRUE(theAlgorithmThread.IsCancelRequested());

    TempFolder folder("jpegcancel");
    OwnedBitmap32 source;
    testjpeg::MakePicture(&source, 64, 64);
    OptimiseRun run(&source);
    run.WriteTo(folder / "saved.jpg");
    run.options.tunedTable = 1;
    const int32_t result = run.Run();
    release.Set();
    theAlgorithmThread.WaitWhileBusy();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Identify(run.path, "%w %h"), "64 64");
}
