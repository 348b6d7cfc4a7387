// The photo list: captions, the parent-folder item, the three sorts, the
// refresh that keeps pictures (and reloads rewritten files), the sort by date
// as dates arrive, the metadata badge, and frames that never wait for a loader.
// Worker threads: both loaders fill the list while these run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/controls/DrawLock.h"
#include "ui/photos/PhotoFixtures.h"

namespace {

class PhotoListTest : public phototest::PhotoListFixture {
protected:
    std::vector<std::u16string> Captions() const {
        std::vector<std::u16string> out;
        for (int32_t i = 0; i < list->ItemCount(); ++i)
            out.push_back(list->Item(i)->m_szCaption);
        return out;
    }
    // Every photo of the list has its shooting date.
    bool AllDated() {
        CBothLoaderLocks locks;
        for (int32_t i = 0; i < list->ItemCount(); ++i)
            if (list->PhotoItem(i)->m_metadata.dateOriginal.wYear == 0)
                return false;
        return true;
    }
    // Photos f0.jpg, f1.jpg, ... listed new in a sort by shooting date, taken
    // in the reverse order of their names; gives their captions by date.
    std::vector<std::u16string> ListDatedPhotos(int count) {
        std::vector<std::u16string> byDate;
        list->DetachAllItems();
        list->FreeDetachedItems();
        list->m_nSortMode = CSPhotoList::kSortShotDate;
        for (int i = 0; i < count; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "f%02d", i);
            const std::u16string path =
                phototest::WriteDatedJpeg(folder.Path(), std::string(name) + ".jpg", uint16_t(2000 + count - 1 - i));
            EXPECT_FALSE(path.empty());
            list->ReuseOrAddItem(IMAGE_FILE_JPEG, path.c_str(), SYSTEMTIME{}, 0);
            byDate.insert(byDate.begin(), plat::FromNativePath(name));
        }
        list->Sort();
        return byDate;
    }
};

SYSTEMTIME Day(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    return t;
}

TEST_F(PhotoListTest, CaptionsKeepAFoldersDotsAndDropAFilesExtension) {
    struct Case {
        int32_t type;
        const char16_t* path;
        const char16_t* caption;
    };
    const Case cases[] = {{CPhotoItem::kFolderType, u"/pics/trip.2019", u"trip.2019"},
                          {CPhotoItem::kFolderType, u"/pics/trip.2019/", u"trip.2019"},
                          {IMAGE_FILE_JPEG, u"/pics/a.b.JPG", u"a.b"},
                          {IMAGE_FILE_PNG, u"/pics/plain", u"plain"},
                          {CPhotoItem::kFolderType, u"/pics/..", u".."}};
    for (const Case& c : cases) {
        CPhotoItem* item = list->AddPhotoItem(c.type, c.path);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::u16string(item->m_szCaption), c.caption) << std::string(c.path, c.path + 4);
        EXPECT_EQ(std::u16string(item->m_szPath), c.path);
        EXPECT_TRUE(IsSpriteIdAlive(item->m_nRegistryId));
        EXPECT_EQ(item->m_pPlaceholder,
                  c.type == CPhotoItem::kFolderType ? &list->m_folderPlaceholder : &list->m_filePlaceholder);
    }
}

TEST_F(PhotoListTest, ParentFolderItemIsNeverSentToALoader) {
    const std::string sub = folder.Path() + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    CPhotoItem* parent = list->AddPhotoItem(CPhotoItem::kFolderType, plat::FromNativePath(folder.Path() + "/..").c_str());
    CPhotoItem* child = list->AddPhotoItem(CPhotoItem::kFolderType, plat::FromNativePath(sub).c_str());
    list->Relayout(true);
    ASSERT_TRUE(WaitFor([&] { return HasPicture(child); }));
    WaitIdle();
    EXPECT_FALSE(HasPicture(parent));
    EXPECT_EQ(list->fromFirst, 1);
}

TEST_F(PhotoListTest, SortsPutFoldersFirstAndOrderUndatedAndEqualKeys) {
    struct Entry {
        const char16_t* path;
        int32_t type;
        SYSTEMTIME file;
        SYSTEMTIME shot;
    };
    const Entry entries[] = {
        {u"/p/beta.jpg", IMAGE_FILE_JPEG, Day(2021, 5, 1), Day(2019, 1, 1)},
        {u"/p/Alpha.jpg", IMAGE_FILE_JPEG, Day(2022, 1, 1), Day(2019, 1, 1)},
        {u"/p/undated.jpg", IMAGE_FILE_JPEG, Day(2023, 1, 1), {}},
        {u"/p/zeta", CPhotoItem::kFolderType, Day(2000, 1, 1), {}},
        {u"/p/Gamma.png", IMAGE_FILE_PNG, Day(2020, 3, 3), Day(2018, 6, 1)},
        {u"/p/album", CPhotoItem::kFolderType, Day(2024, 1, 1), {}},
    };
    for (const Entry& e : entries) {
        CPhotoItem* item = list->AddPhotoItem(e.type, e.path);
        ASSERT_NE(item, nullptr);
        item->m_metadata.fileTime = e.file;
        item->m_metadata.dateOriginal = e.shot;
    }
    struct Case {
        int32_t mode;
        std::vector<std::u16string> order;
    };
    const Case cases[] = {
        {CSPhotoList::kSortName, {u"album", u"zeta", u"Alpha", u"beta", u"Gamma", u"undated"}},
        // Undated files after every dated one.
        {CSPhotoList::kSortShotDate, {u"album", u"zeta", u"Gamma", u"Alpha", u"beta", u"undated"}},
        {CSPhotoList::kSortModified, {u"album", u"zeta", u"undated", u"Alpha", u"beta", u"Gamma"}},
    };
    for (const Case& c : cases) {
        list->m_nSortMode = c.mode;
        list->Sort();
        EXPECT_EQ(Captions(), c.order) << "mode " << c.mode;
        EXPECT_EQ(list->Item(5)->m_nX, list->Item(5)->m_nTargetX);  // the layout jumped
    }
    // The key grows with the time, across a month's and a year's end.
    const SYSTEMTIME times[] = {Day(2019, 1, 31, 23), Day(2019, 2, 1, 0), Day(2019, 12, 31, 23), Day(2020, 1, 1, 0),
                                Day(9999, 12, 31, 23)};
    EXPECT_EQ(CSPhotoList::TimeKey(SYSTEMTIME{}), 0u);
    for (size_t i = 0; i + 1 < std::size(times); ++i)
        EXPECT_LT(CSPhotoList::TimeKey(times[i]), CSPhotoList::TimeKey(times[i + 1])) << i;
}

TEST_F(PhotoListTest, RefreshKeepsLoadedPicturesOfFilesStillPresent) {
    CPhotoItem* kept = list->AddPhotoItem(IMAGE_FILE_JPEG, u"/p/Kept.jpg");
    CPhotoItem* gone = list->AddPhotoItem(IMAGE_FILE_JPEG, u"/p/gone.jpg");
    const int32_t goneId = gone->m_nRegistryId;
    {
        CBothLoaderLocks locks;
        ASSERT_TRUE(kept->m_picture.Create(20, 20));
        ASSERT_TRUE(kept->m_scaled.Create(10, 10));
    }
    list->DetachAllItems();
    EXPECT_EQ(list->ItemCount(), 0);
    const SYSTEMTIME now = Day(2025, 2, 3);
    EXPECT_TRUE(list->ReuseOrAddItem(IMAGE_FILE_JPEG, u"/p/Kept.jpg", now));
    // Names are case-sensitive: a different case is another file.
    EXPECT_TRUE(list->ReuseOrAddItem(IMAGE_FILE_JPEG, u"/p/GONE.jpg", now));
    list->FreeDetachedItems();
    list->Sort();
    ASSERT_EQ(list->ItemCount(), 2);
    EXPECT_EQ(list->PhotoItem(1), kept);
    EXPECT_TRUE(kept->m_picture.HasPixels());
    EXPECT_FALSE(kept->m_scaled.HasPixels());
    EXPECT_EQ(kept->m_metadata.fileTime.wYear, 2025);
    EXPECT_EQ(std::u16string(list->Item(0)->m_szCaption), u"GONE");
    EXPECT_FALSE(IsSpriteIdAlive(goneId));
    EXPECT_TRUE(list->m_detached.empty());
}

TEST_F(PhotoListTest, ARelistReloadsAFileWrittenOverInPlace) {
    const std::u16string path = phototest::WriteJpeg(folder.Path(), "photo.jpg", 64, 48, 0, 0, 250);
    ASSERT_FALSE(path.empty());
    list->ReuseOrAddItem(IMAGE_FILE_JPEG, path.c_str(), phototest::ListFile(path).time, phototest::ListFile(path).size);
    list->Relayout(true);
    CPhotoItem* item = list->PhotoItem(0);
    auto centreRed = [&] {
        CBothLoaderLocks locks;
        const Bitmap32& p = item->m_picture;
        return p.HasPixels() ? int(p.Row32(p.height / 2)[p.width / 2] >> 16 & 0xFF) : -1;
    };
    ASSERT_TRUE(WaitFor([&] { return centreRed() > 200; }));
    WaitIdle();
    auto relist = [&] {
        const phototest::ListedFile listed = phototest::ListFile(path);
        list->DetachAllItems();
        EXPECT_TRUE(list->ReuseOrAddItem(IMAGE_FILE_JPEG, path.c_str(), listed.time, listed.size));
        list->FreeDetachedItems();
        list->Sort();
    };
    // Listed again unchanged: the picture stays.
    relist();
    EXPECT_EQ(list->PhotoItem(0), item);
    EXPECT_GT(centreRed(), 200);
    // Written over with other content (another size, a later time): the grid shows the new picture.
    plat::SleepMs(20);
    ASSERT_EQ(phototest::WriteJpeg(folder.Path(), "photo.jpg", 96, 64, 250, 0, 0), path);
    relist();
    EXPECT_EQ(list->PhotoItem(0), item);
    ASSERT_TRUE(WaitFor([&] { return centreRed() >= 0 && centreRed() < 50; }));
    WaitIdle();
    CBothLoaderLocks locks;
    EXPECT_EQ(item->m_metadata.width, 96);  // the metadata was read again
}

// As after a start with the sort by shooting date: the folder is listed before
// any date is known; the dates then come for every photo, drawn or not, and
// the grid takes their order. What the user looks at stays in place.
TEST_F(PhotoListTest, ASortByShotDateHoldsOnceTheDatesArrive) {
    constexpr int kFiles = 40;  // ten rows of big thumbnails: most of them off screen
    list->SetViewMode(4);
    struct Case {
        const char* what;
        int32_t scrolledRows;  // how far the user scrolled
        int32_t selected;      // index of the selected photo, or -1
        int32_t finalIndex;    // where that photo ends
    } cases[] = {
        {"a selected photo keeps its place on screen", 4, 20, 19},
        {"at the top without a selection the view stays at the top", 0, -1, -1},
    };
    for (const Case& c : cases) {
        // A fresh listing: new items, no date known.
        const std::vector<std::u16string> byDate = ListDatedPhotos(kFiles);
        ASSERT_EQ(std::u16string(list->Item(0)->m_szCaption), u"f00") << c.what;  // by name until dates come
        list->m_nScrollY = c.scrolledRows * list->Item(0)->m_nHeight + (c.scrolledRows ? 100 : 0);
        list->UpdateScrollBar();
        CPhotoItem* chosen = c.selected >= 0 ? list->PhotoItem(c.selected) : nullptr;
        if (chosen)
            chosen->m_bSelected = 1;
        const int32_t shownAt = chosen ? chosen->m_nTargetY - list->m_nScrollY : 0;
        // Every date read and both loaders idle; the frame after handles the
        // replies they posted, and the order holds from then on.
        ASSERT_TRUE(WaitFor([&] { return AllDated() && !FirstLoader().Pending() && !SecondLoader().Pending(); }))
            << c.what;
        driver->Frames(1);
        ASSERT_EQ(Captions(), byDate) << c.what;
        if (chosen) {
            EXPECT_EQ(chosen->m_nTargetY - list->m_nScrollY, shownAt) << c.what;
            EXPECT_EQ(list->PhotoItem(c.finalIndex), chosen) << c.what;
        } else {
            EXPECT_EQ(list->m_nScrollY, 0) << c.what;
        }
        WaitIdle();
    }
}

// The first loader writes dates and posts replies on its own schedule: a
// reply may be handled before another photo's date is written, after it, or
// after several, and one may be lost. Whatever the order, the grid is in date
// order once the reply after the last date is handled, with requests still
// queued. The test plays the loader: "w2" writes photo 2's date, "r2" hands
// the list its reply.
TEST_F(PhotoListTest, ADateSortSettlesWhicheverWayDatesAndRepliesInterleave) {
    const char* const sequences[] = {
        "w0 w2 r0 w1 r1 r2 w3 r3 w4 r4",  // each reply after the date of one photo more
        "w0 w1 w2 w3 w4 r2 r4 r3 r1 r0",  // every date before the first reply
        "w4 w3 r3 w0 w2 r0 w1 r1 r2 r4",
        "w0 w1 w2 w3 w4 r4",              // the other replies lost
    };
    for (const char* sequence : sequences) {
        // The loaders wait for their lock, taken after the list's as everywhere:
        // the date requests of the sort stay queued.
        std::optional<CDrawLock> listHeld(list.get());
        std::unique_lock<plat::CRecursiveLock> loaderHeld(FirstLoader().m_lock);
        const std::vector<std::u16string> byDate = ListDatedPhotos(5);
        std::vector<CPhotoItem*> photos;
        for (int32_t i = 0; i < list->ItemCount(); ++i)
            photos.push_back(list->PhotoItem(i));
        for (const char* step = sequence; *step; step += step[2] ? 3 : 2) {
            CPhotoItem* photo = photos[size_t(step[1] - '0')];
            if (step[0] == 'w') {
                ThumbnailRequest request = list->ItemRequest(photo, ThumbnailRequest::kMetadataPass);
                ASSERT_EQ(LoadMetadataRequest(request), 1) << sequence;
            } else {
                SpriteMessage reply;
                reply.code = SM_THUMBNAIL_READY;
                reply.wparam = uint32_t(photo->m_nRegistryId);
                reply.lparam = reinterpret_cast<uint64_t>(&FirstLoader());
                reply.data = list.get();
                list->OnSpriteMessage(&reply);
            }
        }
        EXPECT_GT(FirstLoader().Pending(), 1u) << sequence;
        EXPECT_EQ(Captions(), byDate) << sequence;
        loaderHeld.unlock();
        listHeld.reset();
        WaitIdle();
    }
}

TEST_F(PhotoListTest, BadgeOnlyInModesThreeAndFour) {
    CPhotoItem* camera = list->AddPhotoItem(IMAGE_FILE_JPEG, u"/nonexistent/cam.jpg");
    CPhotoItem* plain = list->AddPhotoItem(IMAGE_FILE_JPEG, u"/nonexistent/plain.jpg");
    camera->m_metadata.exposureTime = {1, 250};
    for (int32_t mode : {2, 3, 4}) {
        list->SetViewMode(mode);
        list->Relayout(true);
        driver->Frames(2);
        EXPECT_EQ(RectIsEmpty(camera->m_badgeRect), mode == 2) << mode;
        EXPECT_EQ(RectIsEmpty(plain->m_badgeRect), mode == 2) << mode;
    }
    // Mode 4: the badge is blended at alpha 100 over the camera photo only.
    const plat::Rect badge = camera->m_badgeRect;
    EXPECT_EQ(badge.right - badge.left, int32_t(list->m_badge.width));
    // Disabled: nothing drawn, but the rectangle (and so the hand cursor) stays.
    list->m_bBadgeEnabled = 0;
    list->SetViewMode(3);
    list->Relayout(true);
    driver->Frames(2);
    EXPECT_FALSE(RectIsEmpty(camera->m_badgeRect));
}

TEST_F(PhotoListTest, DateLineOnlyOnceADateIsKnown) {
    CPhotoItem* dated = list->AddPhotoItem(IMAGE_FILE_JPEG, u"/nonexistent/dated.jpg");
    CPhotoItem* unread = list->AddPhotoItem(IMAGE_FILE_JPEG, u"/nonexistent/unread.jpg");
    dated->m_metadata.fileTime = Day(2024, 7, 9, 13);
    list->SetViewMode(2);
    list->Relayout(true);
    driver->Frames(2);
    auto brightInDateRow = [&](const CPhotoItem* item) {
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        const int32_t top = item->m_nY + 36, left = item->m_nX + 58;
        for (int32_t y = top; y < top + 14; ++y)
            for (int32_t x = left; x < left + 90; ++x)
                if ((list->m_backBuffer.Row32(uint32_t(y))[x] & 0xFF) > 100)
                    return true;
        return false;
    };
    EXPECT_TRUE(brightInDateRow(dated));
    EXPECT_FALSE(brightInDateRow(unread));
}

// A loader that holds its locks never holds up a frame: the item is drawn
// from what the frame has (its placeholder, no date, no badge) and at the
// next frame after as a full draw shows it.
TEST_F(PhotoListTest, AFrameNeverWaitsForALoaderLock) {
    CPhotoItem* item = list->AddPhotoItem(IMAGE_FILE_JPEG, u"/nonexistent/held.jpg");
    {
        CBothLoaderLocks locks;
        item->m_metadata.fileTime = Day(2024, 7, 9, 13);
        item->m_metadata.exposureTime = {1, 250};
        ASSERT_TRUE(item->m_picture.Create(120, 90));
        std::fill_n(item->m_picture.Row32(0), 120 * 90, 0xFF3080C0u);
    }
    const auto listPixels = [&] {
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        const Bitmap32& b = list->m_backBuffer;
        return std::vector<uint32_t>(b.Row32(0), b.Row32(0) + size_t(b.width) * b.height);
    };
    for (int32_t mode : {2, 3, 4}) {
        list->SetViewMode(mode);
        list->Relayout(true);
        {
            CDrawLock g(list.get());
            item->m_drawnDate = {};
        }
        std::atomic<bool> held{false}, release{false};
        std::thread holder([&] {
            CBothLoaderLocks locks;
            held = true;
            // A frame that waited gets the locks after this, and fails below.
            for (int i = 0; i < 3000 && !release; ++i)
                plat::SleepMs(1);
        });
        while (!held)
            plat::SleepMs(1);
        // Had the frames waited, they would have ended after the release.
        driver->Frames(2);
        EXPECT_TRUE(item->m_bScaledStandIn) << mode;
        EXPECT_TRUE(item->m_bDirty) << mode;
        EXPECT_EQ(item->m_drawnDate.wYear, 0) << mode;
        release = true;
        holder.join();
        driver->Frames(1);
        EXPECT_FALSE(item->m_bScaledStandIn) << mode;
        EXPECT_FALSE(item->m_bDirty) << mode;
        EXPECT_EQ(item->m_drawnDate.wYear, 2024) << mode;
        const std::vector<uint32_t> next = listPixels();
        {
            CDrawLock g(list.get());
            list->m_bDirty = 1;
        }
        driver->Frames(1);
        EXPECT_TRUE(next == listPixels()) << "mode " << mode << ": the frame after differs from a full draw";
    }
}

// A tile first drawn with its loading placeholder shows only its thumbnail
// once that has come, also one smaller than the placeholder: a panorama's
// strip, a tiny picture kept at its own size.
TEST_F(PhotoListTest, ATileWithItsThumbnailShowsOnlyTheThumbnail) {
    struct Shape {
        const char* name;
        uint32_t w, h;
    };
    const Shape shapes[] = {{"panorama.jpg", 1200, 100}, {"tiny.jpg", 32, 32}};
    const auto listPixels = [&] {
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        const Bitmap32& b = list->m_backBuffer;
        return std::vector<uint32_t>(b.Row32(0), b.Row32(0) + size_t(b.width) * b.height);
    };
    for (const Shape& shape : shapes)
        for (int32_t mode : {2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << shape.name << " in mode " << mode);
            const std::u16string path = phototest::WriteJpeg(folder.Path(), shape.name, shape.w, shape.h, 30, 160, 40);
            ASSERT_FALSE(path.empty());
            // Listed again, the file is new to the list.
            list->DetachAllItems();
            list->FreeDetachedItems();
            list->SetViewMode(mode);
            ASSERT_TRUE(list->ReuseOrAddItem(IMAGE_FILE_JPEG, path.c_str(), SYSTEMTIME{}, 0));
            list->Relayout(true);
            CPhotoItem* item = list->PhotoItem(0);
            driver->Frames(1);
            ASSERT_TRUE(WaitFor([&] { return HasPicture(item); }));
            WaitIdle();
            driver->Frames(2);
            {
                CDrawLock g(list.get());
                ASSERT_FALSE(item->m_bScaledFromPlaceholder);
            }
            const std::vector<uint32_t> shown = listPixels();
            {
                CDrawLock g(list.get());
                list->m_bDirty = 1;
            }
            driver->Frames(1);
            EXPECT_TRUE(shown == listPixels()) << "the tile differs from a full draw of it";
        }
}

TEST_F(PhotoListTest, ADestroyedListLeavesTheLoaderNoFailurePicture) {
    const Bitmap32* placeholder;
    {
        CSPhotoList other;
        placeholder = &other.m_brokenPicture;
        CBothLoaderLocks locks;
        EXPECT_EQ(FirstLoader().m_pFailurePicture, placeholder);
    }
    CBothLoaderLocks locks;
    EXPECT_EQ(FirstLoader().m_pFailurePicture, nullptr);
}

}  // namespace
