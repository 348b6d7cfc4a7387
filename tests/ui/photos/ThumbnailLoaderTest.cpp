// The thumbnail loaders on small JPEGs the tests write: stale and off-screen
// requests, the folder fan, the EXIF-then-full pair, duplicate requests and
// items freed while both loaders run.
// Worker threads: both loaders run beside the test; the thread-sanitizer build runs these.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imagecore/OwnedString.h"
#include "imagecore/support/TestTiff.h"
#include "tests/support/ReadCounters.h"
#include "tests/support/RefusedPictures.h"
#include "ui/photos/PhotoFixtures.h"

namespace {

using phototest::WriteJpeg;

class ThumbnailLoaderTest : public phototest::PhotoListFixture {
protected:
    // A request for an item of the list, not queued.
    ThumbnailRequest RequestFor(CPhotoItem* item) {
        ThumbnailRequest r;
        r.itemId = item->m_nRegistryId;
        r.target = &item->m_picture;
        r.requester = list.get();
        r.item = item;
        r.metadata = &item->m_metadata;
        r.messageParam = item->m_nRegistryId;
        r.SetPath(item->m_szPath);
        return r;
    }
};

uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

void ExpectColour(const Bitmap32& b, int32_t x, int32_t y, uint32_t blue, uint32_t green, uint32_t red) {
    const uint32_t p = b.Row32(uint32_t(y))[x];
    EXPECT_NEAR(Channel(p, 0), blue, 6) << x << "," << y;
    EXPECT_NEAR(Channel(p, 8), green, 6) << x << "," << y;
    EXPECT_NEAR(Channel(p, 16), red, 6) << x << "," << y;
}

TEST_F(ThumbnailLoaderTest, FolderFanPlacesThreePhotosAndSkipsAPanorama) {
    const std::string dir = folder.Path() + "/fan";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // Listed by name: a picture too large, the panorama and an unreadable
    // picture first, then three photos; "notes.txt" and the sub-folder are
    // skipped.
    ASSERT_TRUE(refusedpictures::WriteTooLarge(dir + "/a-huge.bmp"));
    ASSERT_FALSE(WriteJpeg(dir, "a-pano.jpg", 400, 100, 255, 255, 255).empty());
    ASSERT_TRUE(testjpeg::WriteBytes(dir + "/a-unreadable.tga", {'n', 'o', 't', ' ', 'a', ' ', 't', 'g', 'a'}));
    ASSERT_FALSE(WriteJpeg(dir, "b.jpg", 128, 128, 200, 0, 0).empty());
    ASSERT_FALSE(WriteJpeg(dir, "c.jpg", 128, 64, 0, 200, 0).empty());
    ASSERT_FALSE(WriteJpeg(dir, "d.jpg", 64, 128, 0, 0, 200).empty());
    ASSERT_TRUE(testjpeg::WriteBytes(dir + "/notes.txt", {'h', 'i'}));

    CHelpLoaderThread loader;
    OwnedBitmap32 canvas;
    ASSERT_EQ(LoadFolderThumbnail(&loader, plat::FromNativePath(dir).c_str(), &canvas), 1);
    ASSERT_GE(canvas.width, 198u);
    // b at (130, 57), the first place, so neither the panorama nor the
    // squares of the unreadable and the too large file took one; c
    // (landscape, 64 x 32) 16 rows down from (106, 73); d (portrait, 32 x 64)
    // 16 columns right of (82, 89), over c.
    ExpectColour(canvas, 130 + 60, 57 + 2, 200, 0, 0);
    ExpectColour(canvas, 106 + 50, 73 + 16 + 2, 0, 200, 0);
    ExpectColour(canvas, 106 + 2, 73 + 16 + 2, 0, 0, 200);
    ExpectColour(canvas, 82 + 16 + 2, 89 + 60, 0, 0, 200);

    // An unlistable folder gives the plain folder picture.
    OwnedBitmap32 plain;
    ASSERT_EQ(LoadFolderThumbnail(&loader, u"/nonexistent/folder", &plain), 1);
    EXPECT_EQ(plain.byteSize, loader.m_folderPicture.byteSize);
    EXPECT_EQ(std::memcmp(plain.pixels, loader.m_folderPicture.pixels, plain.byteSize), 0);
}

TEST_F(ThumbnailLoaderTest, AFolderWhoseLastPhotoIsDamagedKeepsItsFolderPicture) {
    const std::string dir = folder.Path() + "/holiday";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_FALSE(WriteJpeg(dir, "a.jpg", 128, 128, 200, 0, 0).empty());
    ASSERT_TRUE(testjpeg::WriteBytes(dir + "/z-damaged.jpg", {0xFF, 0xD8, 0xFF}));
    CPhotoItem* item = list->AddPhotoItem(IMAGE_FILE_OTHER, plat::FromNativePath(dir).c_str());
    ASSERT_NE(item, nullptr);
    item->m_bOnScreen = 1;
    ThumbnailRequest request = RequestFor(item);
    ASSERT_NE(FirstLoader().m_pFailurePicture, nullptr);
    EXPECT_EQ(LoadThumbnailRequest(&FirstLoader(), request, false), 1);
    std::lock_guard<plat::CRecursiveLock> lock(FirstLoader().m_lock);
    ASSERT_TRUE(HasPicture(item));
    EXPECT_EQ(item->m_picture.width, FirstLoader().m_folderPicture.width);
    EXPECT_EQ(item->m_picture.height, FirstLoader().m_folderPicture.height);
    ExpectColour(item->m_picture, 130 + 60, 57 + 2, 200, 0, 0);  // the readable photo, fanned out
}

TEST_F(ThumbnailLoaderTest, PlaceFolderThumbRefusals) {
    OwnedBitmap32 canvas, small, wide, big;
    ASSERT_TRUE(canvas.Create(197, 300));
    ASSERT_TRUE(small.Create(40, 40));
    ASSERT_TRUE(wide.Create(64, 20));
    ASSERT_TRUE(big.Create(65, 40));
    EXPECT_EQ(PlaceFolderThumb(0, &small, &canvas), 1);  // canvas too narrow: nothing placed, still 1
    ASSERT_TRUE(canvas.Create(200, 200));
    EXPECT_EQ(PlaceFolderThumb(0, &wide, &canvas), 0);   // more than three times wider
    EXPECT_EQ(PlaceFolderThumb(0, &big, &canvas), 0);    // over 64
    EXPECT_EQ(PlaceFolderThumb(5, &small, &canvas), 1);  // past the fan
}

TEST_F(ThumbnailLoaderTest, StaleAndOffScreenRequestsAreNotDecoded) {
    const std::u16string path = WriteJpeg(folder.Path(), "p.jpg", 64, 64, 10, 20, 30);
    CPhotoItem* item = list->AddPhotoItem(IMAGE_FILE_JPEG, path.c_str());
    ASSERT_NE(item, nullptr);
    ThumbnailRequest request = RequestFor(item);

    // Off screen: dropped before decoding.
    item->m_bOnScreen = 0;
    const uint64_t before = FirstLoader().Decodes();
    EXPECT_EQ(LoadThumbnailRequest(&FirstLoader(), request, false), 0);
    EXPECT_EQ(FirstLoader().Decodes(), before);
    EXPECT_FALSE(HasPicture(item));

    // Stale: the id is no longer alive, so the queued request is taken without
    // a decode or a reply.
    request.itemId = RegisterSprite(&request);
    UnregisterSprite(request.itemId);
    FirstLoader().Queue(request, false);
    WaitIdle();
    EXPECT_EQ(FirstLoader().Decodes(), before);
    EXPECT_EQ(list->fromFirst, 0);
    EXPECT_FALSE(HasPicture(item));
}

TEST_F(ThumbnailLoaderTest, TwoRequestsForOneItemDecodeOnce) {
    const std::u16string path = WriteJpeg(folder.Path(), "p.jpg", 300, 200, 10, 20, 30);
    CPhotoItem* item = list->AddPhotoItem(IMAGE_FILE_JPEG, path.c_str());
    item->m_bOnScreen = 1;
    const uint64_t before = FirstLoader().Decodes();
    {
        std::lock_guard<plat::CRecursiveLock> hold(FirstLoader().m_lock);
        FirstLoader().Queue(RequestFor(item), false);
        FirstLoader().Queue(RequestFor(item), false);
    }
    ASSERT_TRUE(WaitFor([&] { return list->fromFirst == 1 && !FirstLoader().Pending(); }));
    EXPECT_EQ(FirstLoader().Decodes(), before + 1);
    ASSERT_TRUE(HasPicture(item));
    EXPECT_EQ(item->m_picture.width, 200u);
    // The metadata was read once, with its size and file time.
    std::lock_guard<plat::CRecursiveLock> lock(FirstLoader().m_lock);
    EXPECT_EQ(item->m_metadata.width, 300);
    EXPECT_EQ(item->m_metadata.height, 200);
    EXPECT_NE(item->m_metadata.fileTime.wYear, 0);
}

TEST_F(ThumbnailLoaderTest, DrawnItemsGetPicturesAndTheExifOneIsDecodedTwice) {
    const std::u16string big = WriteJpeg(folder.Path(), "big.jpg", 1800, 1200, 40, 90, 160, true);
    const std::u16string plain = WriteJpeg(folder.Path(), "plain.jpg", 120, 80, 40, 90, 160, true);
    const std::u16string broken = plat::FromNativePath(folder.Path() + "/broken.jpg");
    ASSERT_TRUE(testjpeg::WriteBytes(folder.Path() + "/broken.jpg", {0xFF, 0xD8, 0xFF}));
    CPhotoItem* bigItem = list->AddPhotoItem(IMAGE_FILE_JPEG, big.c_str());
    CPhotoItem* plainItem = list->AddPhotoItem(IMAGE_FILE_JPEG, plain.c_str());
    CPhotoItem* brokenItem = list->AddPhotoItem(IMAGE_FILE_JPEG, broken.c_str());
    list->Relayout(true);
    ASSERT_TRUE(WaitFor([&] { return list->fromFirst == 3 && list->fromSecond == 1; }));
    WaitIdle();
    EXPECT_EQ(list->fromFirst, 3);
    EXPECT_EQ(list->fromSecond, 1);  // only the large JPEG took its EXIF thumbnail first
    ASSERT_TRUE(HasPicture(bigItem));
    EXPECT_EQ(bigItem->m_picture.width, 200u);
    EXPECT_EQ(bigItem->m_picture.height, 133u);
    EXPECT_EQ(plainItem->m_picture.width, 120u);
    // A file no decoder reads is a square of 200 (result 1), not the failure picture.
    ASSERT_TRUE(HasPicture(brokenItem));
    EXPECT_EQ(brokenItem->m_picture.width, 200u);
}

TEST_F(ThumbnailLoaderTest, ItemsFreedWhileBothLoadersRun) {
    std::vector<std::u16string> paths;
    for (int i = 0; i < 12; ++i)
        paths.push_back(WriteJpeg(folder.Path(), "p" + std::to_string(i) + ".jpg", 1800, 1200, uint8_t(i * 20),
                                  90, 160, true));
    for (int round = 0; round < 3; ++round) {
        for (const std::u16string& p : paths)
            ASSERT_NE(list->AddPhotoItem(IMAGE_FILE_JPEG, p.c_str()), nullptr);
        list->Relayout(true);
        driver->Frames(1);
        plat::SleepMs(uint32_t(round * 15));
        list->RemoveAllItems();
        driver->Frames(1);
    }
    WaitIdle();
    EXPECT_EQ(list->ItemCount(), 0);
}

// A loader told to end leaves the picture in hand within a strip, whatever
// the picture: closing the window waits on none. Here a 20000 x 20000
// uncompressed TIFF (1.2 GB of rows, sparse on disk), stopped once the loader
// is among its rows.
TEST_F(ThumbnailLoaderTest, AStoppedLoaderLeavesAHugePictureWithinAStrip) {
    const std::string native = folder.Path() + "/huge.tif";
    ASSERT_TRUE(testtiff::WriteSparseRgb(native, 20000, 20000));
    CPhotoItem* item = list->AddPhotoItem(IMAGE_FILE_TIFF, plat::FromNativePath(native).c_str());
    ASSERT_NE(item, nullptr);
    item->m_bOnScreen = 1;
    using readcounters::ProcessReadBytes;
    const uint64_t before = ProcessReadBytes();
    FirstLoader().Queue(RequestFor(item), false);
    ASSERT_TRUE(WaitFor([&] { return ProcessReadBytes() - before > (uint64_t(64) << 20); }));
    const uint64_t atStop = ProcessReadBytes();
    FirstLoader().Stop();
    EXPECT_LT(ProcessReadBytes() - atStop, uint64_t(4) << 20) << "bytes read after the stop";
    EXPECT_FALSE(HasPicture(item));
    // Requests the frames queued for the item meanwhile are stale once it goes.
    list->RemoveAllItems();
    ASSERT_TRUE(FirstLoader().Start());
}

TEST(ExifValuesTest, MoveKeepsTheTagsAndHandsOverTheStrings) {
    CExifData to, from;
    InitExifData(&to);
    InitExifData(&from);
    SetOwnedString(&from.make, u"Maker");
    SetOwnedString(&to.model, u"old");
    from.width = 640;
    from.dateOriginal.wYear = 2020;
    MoveExifValues(&to, &from);
    ASSERT_NE(to.make, nullptr);
    EXPECT_EQ(std::u16string(to.make), u"Maker");
    EXPECT_EQ(to.model, nullptr);
    EXPECT_EQ(to.width, 640);
    EXPECT_EQ(to.dateOriginal.wYear, 2020);
    EXPECT_EQ(from.make, nullptr);
    ReleaseExifData(&to);
    ReleaseExifData(&from);
}

}  // namespace
