// Photo-grid fixtures: a window with a photo list on the page, small JPEG
// files written by the test, and waiting for the thumbnail loaders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <ctime>

#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "tests/support/TempFolder.h"
#include "ui/SpriteRegistry.h"
#include "ui/photos/PhotoList.h"
#include "ui/photos/ThumbnailLoader.h"
#include "ui/support/ControlsFixture.h"

namespace phototest {

// A photo list that counts the ready messages from each loader.
class CCountingPhotoList : public CSPhotoList {
public:
    int32_t OnSpriteMessage(SpriteMessage* m) override {
        if (m->code == SM_THUMBNAIL_READY)
            (m->lparam == reinterpret_cast<uint64_t>(&SecondLoader()) ? fromSecond : fromFirst)++;
        return CSPhotoList::OnSpriteMessage(m);
    }
    int fromFirst = 0;
    int fromSecond = 0;
};

// A solid-colour JPEG (B, G, R) of w x h; with exifThumb an EXIF block with a
// 160 x 120 thumbnail of the picture.
inline std::u16string WriteJpeg(const std::string& folder, const std::string& name, uint32_t w, uint32_t h,
                                uint8_t b, uint8_t g, uint8_t r, bool exifThumb = false) {
    Bitmap32 picture;
    if (!picture.Create(w, h))
        return {};
    for (uint32_t i = 0; i < w * h; ++i) {
        uint8_t* p = picture.pixels + size_t(i) * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
    }
    std::vector<uint8_t> bytes = testjpeg::Encode(picture, 92, true);
    if (exifThumb)
        bytes = testjpeg::WithSegment(bytes, testjpeg::ExifSegment(testjpeg::LetterboxedThumbnail(picture, 0), 1));
    ReleasePixels(&picture);
    const std::string path = folder + "/" + name;
    if (bytes.empty() || !testjpeg::WriteBytes(path, bytes))
        return {};
    return plat::FromNativePath(path);
}

// The file's last write and size as a folder listing gives them.
struct ListedFile {
    SYSTEMTIME time{};
    uint64_t size = 0;
};
inline ListedFile ListFile(const std::u16string& path) {
    ListedFile out;
    struct stat info;
    if (stat(plat::ToNativePath(path).c_str(), &info) != 0)
        return out;
    tm parts{};
    gmtime_r(&info.st_mtim.tv_sec, &parts);
    out.time.wYear = uint16_t(parts.tm_year + 1900);
    out.time.wMonth = uint16_t(parts.tm_mon + 1);
    out.time.wDay = uint16_t(parts.tm_mday);
    out.time.wHour = uint16_t(parts.tm_hour);
    out.time.wMinute = uint16_t(parts.tm_min);
    out.time.wSecond = uint16_t(parts.tm_sec);
    out.time.wMilliseconds = uint16_t(info.st_mtim.tv_nsec / 1000000);
    out.size = uint64_t(info.st_size);
    return out;
}

// A small JPEG whose EXIF says it was taken on the first of January of `year`.
inline std::u16string WriteDatedJpeg(const std::string& folder, const std::string& name, uint16_t year) {
    const std::u16string path = WriteJpeg(folder, name, 16, 16, 40, 80, 120);
    if (path.empty())
        return {};
    CExifData record;
    InitExifData(&record);
    record.dateOriginal.wYear = year;
    record.dateOriginal.wMonth = 1;
    record.dateOriginal.wDay = 1;
    const int written = WriteExif(path.c_str(), &record, EXIF_WRITE_IN_PLACE);
    ReleaseExifData(&record);
    return written ? path : std::u16string();
}

class PhotoListFixture : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        list = std::make_unique<CCountingPhotoList>();
        ASSERT_TRUE(list->Create(page.get(), nullptr, 9, plat::Rect{0, 0, 1000, 600}, 0));
        page->AddChild(list.get());
        list->SetRect(0, 0, 1000, 600);
        list->m_bAnimatePositions = 0;
    }
    void TearDown() override {
        WaitIdle();
        list->Detach();
        list.reset();
        ControlsFixture::TearDown();
    }
    // Frames until the condition holds; false only after two minutes, far
    // beyond what the loaders need on a loaded machine.
    bool WaitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < end) {
            driver->Frames(1);
            if (done())
                return true;
            plat::SleepMs(10);
        }
        return done();
    }
    // Both loaders have taken every request and finished the one in hand, and
    // a frame has handled the replies they posted.
    void WaitIdle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while ((FirstLoader().Pending() || SecondLoader().Pending()) && std::chrono::steady_clock::now() < end)
            plat::SleepMs(5);
        EXPECT_EQ(FirstLoader().Pending() + SecondLoader().Pending(), 0u) << "the loaders never went idle";
        driver->Frames(1);
    }
    bool HasPicture(const CPhotoItem* item) {
        CBothLoaderLocks locks;
        return item->m_picture.HasPixels();
    }

    TempFolder folder;
    std::unique_ptr<CCountingPhotoList> list;
};

}  // namespace phototest
