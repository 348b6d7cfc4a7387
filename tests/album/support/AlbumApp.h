// The whole program with the album registered, over a photo folder inside the
// Pictures folder the album opens first (so the tree shows only a few rows,
// whatever else the machine's folders hold), and what its tests ask of the
// grid: photos written, an item once it has its place, its centre, whether
// the preview shows.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

#include "album/AlbumPage.h"
#include "imagecore/PixelRecords.h"
#include "platform/Text.h"
#include "shell/support/AppFixture.h"

namespace albumtest {

class AlbumAppFixture : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        RegisterAlbum();
        folder = root + "/Pictures/photos";
        std::filesystem::create_directories(folder);
    }
    CSTabFrame* Tabs() { return window ? window->TabFrame() : nullptr; }
    CSAlbumPage* Album() {
        CSTabFrame* tabs = Tabs();
        return tabs && tabs->PageCount() > 0 ? dynamic_cast<CSAlbumPage*>(tabs->Page(0)) : nullptr;
    }

    // A 64 x 48 picture of one colour.
    void WritePhoto(const std::string& path, uint32_t bgr) {
        OwnedBitmap32 image;
        ASSERT_TRUE(image.Create(64, 48));
        std::fill(image.Row32(0), image.Row32(0) + 64 * 48, bgr | 0xFF000000u);
        ASSERT_TRUE(image.SaveFile(plat::FromUtf8(path).c_str(), false));
    }
    // The grid's item with the caption, once it has its place.
    CPhotoItem* Placed(std::u16string_view caption) {
        CSAlbumPage* album = Album();
        for (int32_t i = 0; album && i < album->m_list.ItemCount(); ++i) {
            CPhotoItem* item = album->m_list.PhotoItem(i);
            if (caption == item->m_szCaption && item->m_nX == item->m_nTargetX && item->m_nY == item->m_nTargetY &&
                item->m_nX != CListItem::kUnplaced)
                return item;
        }
        return nullptr;
    }
    plat::Point ItemCentre(const CPhotoItem& item) {
        const CSAlbumPhotoList& list = Album()->m_list;
        return driver->ClientPoint(&list, plat::Point{item.m_nX - list.m_nScrollX + item.m_nWidth / 2,
                                                      item.m_nY - list.m_nScrollY + item.m_nHeight / 2});
    }
    bool PreviewShowing() {
        const CSAlbumPreview& preview = Album()->m_preview;
        return preview.m_bVisible.load() && preview.m_nState == CSAlbumPreview::kShowing;
    }

    std::string folder;
};

}  // namespace albumtest
