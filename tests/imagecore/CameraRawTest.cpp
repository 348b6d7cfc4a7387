// Camera RAW through LibRaw, on a tiny linear DNG with a JPEG preview that the
// test writes itself with libtiff (no camera file is kept in the tree).
#include "imagecore/CameraRaw.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/support/TestDng.h"
#include "platform/Path.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

class CameraRawTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        preview_ = new std::vector<uint8_t>(MakePreviewJpeg());
        dngOk_ = !folder_->Path().empty() && !preview_->empty() && WriteLinearDng(Path("photo.dng"), *preview_, -0.7);
    }
    static void TearDownTestSuite() {
        delete folder_;
        delete preview_;
    }
    void SetUp() override { ASSERT_TRUE(dngOk_); }

    static std::string Path(const char* name) { return folder_->File(name); }
    static std::u16string WidePath(const char* name) { return plat::FromNativePath(Path(name)); }

    static TempFolder* folder_;
    static std::vector<uint8_t>* preview_;
    static bool dngOk_;
};
TempFolder* CameraRawTest::folder_ = nullptr;
std::vector<uint8_t>* CameraRawTest::preview_ = nullptr;
bool CameraRawTest::dngOk_ = false;

}  // namespace

TEST(CameraRawExtensionTest, OneListForEveryRawName) {
    struct Case {
        const char* path;
        bool raw;
    } cases[] = {
        {"x.NEF", true},       {"x.nrw", true},      {"/a/b.Rw1", true},   {"c.ptx", true},
        {"d.SR2", true},       {"e.bay", true},      {"f.dng", true},      {"g.srw", true},
        {"photo.jpg", false},  {"noextension", false}, {"dir.nef/file", false}, {"x.nef.bak", false},
        {"x.", false},         {"x.dngdngdng", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRawExtension(c.path), c.raw) << c.path;
        EXPECT_EQ(IsRawExtension(plat::FromNativePath(c.path).c_str()), c.raw) << c.path;
    }
    EXPECT_FALSE(IsRawExtension(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(IsRawExtension(u"x.n\u00e9f"));
}

TEST_F(CameraRawTest, DecodeFillsProcessedSizeOpaque) {
    Bitmap64 picture;
    ASSERT_EQ(RawDecode(WidePath("photo.dng").c_str(), &picture), 1);
    {
        LibRaw probe;
        ASSERT_EQ(probe.open_file(Path("photo.dng").c_str()), LIBRAW_SUCCESS);
        ASSERT_EQ(probe.unpack(), LIBRAW_SUCCESS);
        ASSERT_EQ(probe.dcraw_process(), LIBRAW_SUCCESS);
        EXPECT_EQ(picture.width, probe.imgdata.sizes.iwidth);
        EXPECT_EQ(picture.height, probe.imgdata.sizes.iheight);
    }
    EXPECT_EQ(picture.width, kRawWidth);
    EXPECT_EQ(picture.height, kRawHeight);
    bool opaque = true;
    for (uint32_t i = 0; i < picture.pixelCount; ++i)
        opaque &= picture.pixels[size_t(i) * 4 + 3] == 0xFFFF;
    EXPECT_TRUE(opaque);
    // Linear values: the bright half of the sensor stays far brighter.
    const uint16_t* row = picture.Row(kRawHeight / 2);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(row[(kRawWidth - 4) * 4 + c], row[4 * 4 + c] * 4) << c;
    ReleasePixels(&picture);
}

// A one-colour sensor fills only LibRaw's first channel: grey, not red.
TEST_F(CameraRawTest, MonochromeSensorDecodesGrey) {
    ASSERT_TRUE(WriteLinearDng(Path("mono.dng"), *preview_, 0.0, 1));
    Bitmap64 picture;
    ASSERT_EQ(RawDecode(WidePath("mono.dng").c_str(), &picture), 1);
    const uint16_t* p = picture.Row(kRawHeight / 2) + (kRawWidth - 4) * 4;
    EXPECT_GT(p[2], 0x1000);
    EXPECT_EQ(p[0], p[2]);
    EXPECT_EQ(p[1], p[2]);
    ReleasePixels(&picture);
}

TEST_F(CameraRawTest, ThumbnailIsTheStoredJpeg) {
    uint32_t count = 0;
    int format = -1;
    uint8_t* block = RawExtractThumbnail(WidePath("photo.dng").c_str(), count, format);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(format, RAW_PREVIEW_JPEG);
    ASSERT_EQ(count, preview_->size());
    EXPECT_TRUE(std::equal(preview_->begin(), preview_->end(), block));
    std::free(block);
}

// A damaged preview tag that makes the library's size, length and kind of the
// preview disagree: no preview (the library would unpack past its buffer),
// so the loaders fail as for a RAW file without one (the thumbnail is the
// unreadable square). The sanitizer build watches the bytes.
TEST_F(CameraRawTest, PreviewThatDisagreesWithItselfIsRefused) {
    CopyFile(std::string(ORBISCA_SOURCE_DIR) + "/tests/fuzz/bad-input/raw-thumbnail-overflow.dng", Path("bad.dng"));
    uint32_t count = 7;
    int format = 7;
    EXPECT_EQ(RawExtractThumbnail(WidePath("bad.dng").c_str(), count, format), nullptr);
    EXPECT_EQ(count, 0u);
    OwnedBitmap32 picture;
    EXPECT_EQ(LoadImageFile(WidePath("bad.dng").c_str(), &picture), 0);
    ThumbnailContext context;
    EXPECT_EQ(LoadThumbnail(&context, WidePath("bad.dng").c_str(), 100, &picture, false), kThumbnailDone);
    EXPECT_TRUE(context.unreadable);
}

// The list decides only whether a name may be a RAW file; LibRaw decides by
// content. A DNG named .nrw opens; the same bytes named .tif are refused, and
// a non-RAW file with a RAW name fails cleanly.
TEST_F(CameraRawTest, NameGatesAndContentDecides) {
    CopyFile(Path("photo.dng"), Path("copy.nrw"));
    CopyFile(Path("photo.dng"), Path("copy.tif"));
    {
        std::ofstream junk(Path("junk.nef"), std::ios::binary);
        junk << "this is not a camera file, only some text";
    }
    Bitmap64 picture;
    EXPECT_EQ(RawDecode(WidePath("copy.nrw").c_str(), &picture), 1);
    ReleasePixels(&picture);
    for (const char* refused : {"copy.tif", "junk.nef", "missing.cr2"}) {
        EXPECT_EQ(RawDecode(WidePath(refused).c_str(), &picture), 0) << refused;
        EXPECT_FALSE(picture.HasPixels());
        uint32_t count = 7;
        int format = 7;
        EXPECT_EQ(RawExtractThumbnail(WidePath(refused).c_str(), count, format), nullptr) << refused;
        EXPECT_EQ(count, 0u);
        CRawFile file;
        EXPECT_FALSE(file.Open(WidePath(refused).c_str())) << refused;
    }
    EXPECT_EQ(RawDecode(nullptr, &picture), 0);
    EXPECT_EQ(RawDecode(WidePath("photo.dng").c_str(), nullptr), 0);
}

TEST_F(CameraRawTest, ExposureBiasCaughtWhileOpening) {
    CRawFile file;
    ASSERT_TRUE(file.Open(WidePath("photo.dng").c_str()));
    ASSERT_TRUE(file.Extras().hasExposureBias);
    EXPECT_NEAR(file.Extras().ExposureBias(), -0.7, 1e-4);
    EXPECT_STREQ(file.Decoder()->imgdata.idata.make, "Orbisca");

    // A second open on the same decoder starts from nothing.
    ASSERT_TRUE(WriteLinearDng(Path("zero.dng"), *preview_, 0.0));
    ASSERT_TRUE(file.Open(WidePath("zero.dng").c_str()));
    EXPECT_EQ(file.Extras().ExposureBias(), 0.0);
    EXPECT_FALSE(file.Open(WidePath("copy-missing.jpg").c_str()));
    EXPECT_FALSE(file.Extras().hasExposureBias);
}

TEST_F(CameraRawTest, CallersSerialiseOnTheLock) {
    // While one thread holds the lock, a decode on another thread cannot run.
    std::atomic<bool> released{false};
    std::atomic<int> decoded{0};
    std::thread decoder;
    {
        std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
        decoder = std::thread([&] {
            Bitmap64 picture;
            bool afterRelease = RawDecode(WidePath("photo.dng").c_str(), &picture) == 1 && released.load();
            decoded = afterRelease ? 1 : -1;
            ReleasePixels(&picture);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(decoded.load(), 0);
        released = true;
    }
    decoder.join();
    EXPECT_EQ(decoded.load(), 1);

    // Many callers at once, each holding the lock around its whole use as the
    // loaders do, never overlap and all succeed.
    std::atomic<int> inside{0}, overlaps{0}, successes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                uint32_t count = 0;
                int format = 0;
                uint8_t* block = RawExtractThumbnail(WidePath("photo.dng").c_str(), count, format);
                Bitmap64 picture;
                if (block && RawDecode(WidePath("photo.dng").c_str(), &picture) == 1)
                    ++successes;
                std::free(block);
                ReleasePixels(&picture);
                inside.fetch_sub(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(successes.load(), 12);
}
