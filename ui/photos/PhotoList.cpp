#include "ui/photos/PhotoList.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "imagecore/ImageFile.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/photos/ThumbnailLoader.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Only A-Z fold, so the order never depends on the locale.
int CompareCaptions(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

const SYSTEMTIME* ShotDate(const CExifData& m) {
    if (m.dateDigitized.wYear)
        return &m.dateDigitized;
    if (m.dateOriginal.wYear)
        return &m.dateOriginal;
    return nullptr;
}

bool HasCameraData(const CExifData& m) { return m.exposureTime.denominator != 0 || m.fNumber.denominator != 0; }

// Unregisters, frees and deletes; the caller holds both loader locks.
template <typename T>
void FreePhotoItems(std::vector<T*>& items) {
    for (T* entry : items) {
        auto* item = static_cast<CPhotoItem*>(entry);
        UnregisterSprite(item->m_nRegistryId);
        item->Clear();
        delete item;
    }
    items.clear();
}

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// What is known of the file (a time or size of 0 is not known yet) differs from the listing.
bool FileChanged(const CExifData& known, const SYSTEMTIME& fileTime, uint64_t fileSize) {
    return (known.fileTime.wYear != 0 && fileTime.wYear != 0 && !SameTime(known.fileTime, fileTime)) ||
           (known.fileSize != 0 && fileSize != 0 && known.fileSize != uint32_t(fileSize));
}

bool LoadSkinOnly(Bitmap32* image, const char16_t* name) {
    const std::u16string path = plat::JoinPath(UIResources().skinPaths.skinFolder, name);
    return image->LoadFile(path.c_str()) && image->HasPixels();
}

}  // namespace

CPhotoItem::CPhotoItem() { InitExifData(&m_metadata); }

CPhotoItem::~CPhotoItem() {
    ReleaseExifData(&m_metadata);
    ReleasePixels(&m_dateImage);
}

void CPhotoItem::ReleaseImages() {
    CListItem::ReleaseImages();
    ReleasePixels(&m_dateImage);
    m_szDateText[0] = 0;
}

CSPhotoList::CSPhotoList() {
    m_nCaptionIndent = 20;
    CBothLoaderLocks locks;
    FirstLoader().m_pFailurePicture = &m_brokenPicture;
}

CSPhotoList::~CSPhotoList() {
    Detach();
    {
        CBothLoaderLocks locks;
        FreePhotoItems(m_items);
        FreePhotoItems(m_detached);
        // The loader must not keep a picture that goes with this list.
        if (FirstLoader().m_pFailurePicture == &m_brokenPicture)
            FirstLoader().m_pFailurePicture = nullptr;
        ReleasePixels(&m_filePlaceholder);
        ReleasePixels(&m_brokenPicture);
    }
    ReleasePixels(&m_folderPlaceholder);
    ReleasePixels(&m_badge);
}

bool CSPhotoList::OnCreate() {
    if (!CListSprite::OnCreate())
        return false;
    OwnedBitmap32 unknown, broken;
    if (!LoadSkinOnly(&m_folderPlaceholder, u"folderthumb.png") || !LoadSkinOnly(&unknown, u"unknownthumb.png") ||
        !LoadSkinOnly(&broken, u"brokenthumb.png") || !LoadSkinOnly(&m_badge, u"exif.png"))
        return false;
    const std::u16string icons = plat::JoinPath(UIResources().skinPaths.skinFolder, u"imgtype.png");
    if (!m_typeIcons.LoadStrip(icons.c_str(), kTypeIconWidth) || m_typeIcons.Count() == 0)
        return false;
    // The first loader reads the failure picture under its locks.
    CBothLoaderLocks locks;
    m_folderScales.Clear();
    m_fileScales.Clear();
    TakePixels(static_cast<Bitmap32*>(&m_filePlaceholder), static_cast<Bitmap32*>(&unknown));
    TakePixels(static_cast<Bitmap32*>(&m_brokenPicture), static_cast<Bitmap32*>(&broken));
    return true;
}

CListItem* CSPhotoList::CreateItem() { return new (std::nothrow) CPhotoItem; }

void CSPhotoList::Release(int32_t flag) {
    {
        CDrawLock g(this);
        CBothLoaderLocks locks;
        FreePhotoItems(m_items);
        m_nHovered = -1;
        m_pKeyItem = nullptr;
        m_pSortAnchor = nullptr;
    }
    CListSprite::Release(flag);
}

CPhotoItem* CSPhotoList::AddPhotoItem(int32_t type, const char16_t* path) {
    std::u16string_view full(path ? path : u"");
    while (full.size() > 1 && full.back() == u'/')
        full.remove_suffix(1);
    std::u16string caption(plat::PathFileName(full));
    if (type != CPhotoItem::kFolderType) {
        const size_t dot = caption.rfind(u'.');
        if (dot != std::u16string::npos)
            caption.resize(dot);
    }
    const int32_t index = AddItem(caption.c_str(), nullptr, 0);
    if (index < 0)
        return nullptr;
    CDrawLock g(this);
    CPhotoItem* item = PhotoItem(index);
    item->m_pPlaceholder = type == CPhotoItem::kFolderType ? &m_folderPlaceholder : &m_filePlaceholder;
    item->m_pPlaceholderScales = type == CPhotoItem::kFolderType ? &m_folderScales : &m_fileScales;
    item->m_nRegistryId = RegisterSprite(item);
    item->m_nType = type;
    CopyStringEllipsis(item->m_szPath, CPhotoItem::kPathUnits, path ? path : u"");
    return item;
}

void CSPhotoList::DetachAllItems() {
    CDrawLock g(this);
    for (CListItem* item : m_items)
        m_detached.push_back(static_cast<CPhotoItem*>(item));
    m_items.clear();
    m_nHovered = -1;
}

bool CSPhotoList::ReuseOrAddItem(int32_t type, const char16_t* path, const SYSTEMTIME& fileTime, uint64_t fileSize,
                                 bool busy) {
    {
        CDrawLock g(this);
        for (auto it = m_detached.begin(); it != m_detached.end(); ++it) {
            CPhotoItem* item = *it;
            // Linux names are case-sensitive: paths compare exactly.
            if (item->m_nType != type || plat::StrCompare(item->m_szPath, path ? path : u"") != 0)
                continue;
            {
                CBothLoaderLocks locks;
                CExifData& metadata = item->Metadata(locks);
                // A file written over in place: its picture and metadata are
                // those of the old content, so the loaders read it again.
                if (type != CPhotoItem::kFolderType &&
                    (busy || item->m_bBusy || FileChanged(metadata, fileTime, fileSize))) {
                    ReleaseExifData(&metadata);
                    InitExifData(&metadata);
                    ReleasePixels(&item->m_picture);
                    item->m_bDatesAsked = 0;
                }
                metadata.fileTime = fileTime;
                ReleasePixels(&item->m_scaled);
            }
            item->m_bBusy = busy;
            item->m_bDirty = 1;
            m_items.push_back(item);
            m_detached.erase(it);
            return true;
        }
    }
    CPhotoItem* added = AddPhotoItem(type, path);
    if (added)
        added->m_bBusy = busy;
    if (added && type != CPhotoItem::kFolderType) {
        // Known from the listing: a sort by file time holds before the loaders read the file.
        CBothLoaderLocks locks;
        added->Metadata(locks).fileTime = fileTime;
    }
    return added != nullptr;
}

void CSPhotoList::FreeDetachedItems() {
    CDrawLock g(this);
    CBothLoaderLocks locks;
    if (std::find(m_detached.begin(), m_detached.end(), m_pKeyItem) != m_detached.end())
        m_pKeyItem = nullptr;
    m_pSortAnchor = nullptr;
    FreePhotoItems(m_detached);
}

CPhotoItem* CSPhotoList::NextSelectedItem(const CPhotoItem* item) const {
    int32_t start = 0;
    for (int32_t i = 0; item && i < ItemCount(); ++i)
        if (m_items[size_t(i)] == item) {
            start = i + 1;
            break;
        }
    for (int32_t i = start; i < ItemCount(); ++i)
        if (m_items[size_t(i)]->m_bSelected)
            return PhotoItem(i);
    return nullptr;
}

uint64_t CSPhotoList::TimeKey(const SYSTEMTIME& t) {
    if (t.wYear == 0)
        return 0;
    // Each field in a range at least as wide as its own: the key grows with the date.
    return ((((uint64_t(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond;
}

bool CSPhotoList::SortsBefore(int32_t mode, const CPhotoItem* a, const CPhotoItem* b, const CBothLoaderLocks& locks) {
    if (a->IsFolder() != b->IsFolder())
        return a->IsFolder();
    if (a->IsFolder() || mode == kSortName)
        return CompareCaptions(a->m_szCaption, b->m_szCaption) < 0;
    // By shooting date, oldest first, undated files after every dated
    // one (among themselves by file time); by file time, newest first.
    auto key = [mode, &locks](const CPhotoItem* p) -> std::pair<uint64_t, uint64_t> {
        const CExifData& m = p->Metadata(locks);
        if (mode == kSortShotDate) {
            const SYSTEMTIME* shot = ShotDate(m);
            return shot ? std::pair<uint64_t, uint64_t>{0, TimeKey(*shot)}
                        : std::pair<uint64_t, uint64_t>{1, TimeKey(m.fileTime)};
        }
        return {0, TimeKey(m.fileTime)};
    };
    const auto ka = key(a), kb = key(b);
    if (ka != kb)
        return mode == kSortShotDate ? ka < kb : ka > kb;
    return CompareCaptions(a->m_szCaption, b->m_szCaption) < 0;
}

void CSPhotoList::Sort() {
    if (m_nSortMode < kSortName || m_nSortMode > kSortModified)
        return;
    if (m_items.size() < 2) {
        CBothLoaderLocks locks;
        m_nOrderedWrites = MetadataWriteCount();
        return;
    }
    {
        CDrawLock g(this);
        CBothLoaderLocks locks;
        m_nOrderedWrites = MetadataWriteCount();
        const int32_t mode = m_nSortMode;
        std::sort(m_items.begin(), m_items.end(), [mode, &locks](const CListItem* x, const CListItem* y) {
            return SortsBefore(mode, static_cast<const CPhotoItem*>(x), static_cast<const CPhotoItem*>(y), locks);
        });
    }
    Relayout(true);
    m_bDirty = 1;
    AskShotDates();
}

ThumbnailRequest CSPhotoList::ItemRequest(CPhotoItem* item, uint8_t kind) {
    ThumbnailRequest request;
    request.itemId = item->m_nRegistryId;
    request.kind = kind;
    request.target = &item->m_picture;
    request.requester = this;
    request.item = item;
    request.metadata = &item->m_metadata;
    request.messageParam = item->m_nRegistryId;
    request.SetPath(item->m_szPath);
    return request;
}

void CSPhotoList::AskShotDates() {
    if (m_nSortMode != kSortShotDate)
        return;
    CBothLoaderLocks locks;
    for (CListItem* entry : m_items) {
        auto* item = static_cast<CPhotoItem*>(entry);
        if (item->IsFolder() || item->m_bDatesAsked || ShotDate(item->Metadata(locks)) ||
            item->Metadata(locks).height != 0)
            continue;
        item->m_bDatesAsked = 1;
        // Behind the pictures of the items on screen.
        FirstLoader().Queue(ItemRequest(item, ThumbnailRequest::kMetadataPass), true);
    }
}

void CSPhotoList::KeepSorted() {
    if (m_nSortMode != kSortShotDate && m_nSortMode != kSortModified)
        return;
    const int32_t mode = m_nSortMode;
    // What the user looks at stays where it is: the selected item under the
    // keyboard cursor or the first selected item while on screen, else the
    // item at the top of a scrolled view; a view at the top stays there.
    const CListItem* anchor = nullptr;
    int32_t anchorOffset = 0;
    {
        CDrawLock g(this);
        // Metadata is written under these locks too: what the count says is all there is.
        CBothLoaderLocks locks;
        auto before = [mode, &locks](const CListItem* x, const CListItem* y) {
            return SortsBefore(mode, static_cast<const CPhotoItem*>(x), static_cast<const CPhotoItem*>(y), locks);
        };
        const uint64_t writes = MetadataWriteCount();
        if (writes == m_nOrderedWrites)
            return;
        // A reply may come before or after other items' metadata, or not at
        // all: every item stamped since the last order is taken, not just the
        // one replied for, so the reply after the last write settles the order.
        size_t changed = 0;
        auto moved = m_items.end();
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (static_cast<const CPhotoItem*>(*it)->m_nMetadataStamp > m_nOrderedWrites) {
                ++changed;
                moved = it;
            }
        m_nOrderedWrites = writes;
        if (changed == 0)
            return;
        // With one item new, the rest is in the order made last: one move, not a sort.
        const bool oneMove = changed == 1;
        if (oneMove ? (moved == m_items.begin() || !before(*moved, *(moved - 1))) &&
                          (moved + 1 == m_items.end() || !before(*(moved + 1), *moved))
                    : std::is_sorted(m_items.begin(), m_items.end(), before))
            return;
        const int32_t top = m_nScrollY, bottom = m_nScrollY + ViewHeight();
        auto onScreen = [&](const CListItem* p) { return p->m_nTargetY + p->m_nHeight > top && p->m_nTargetY < bottom; };
        if (m_pKeyItem && m_pKeyItem->m_bSelected && onScreen(m_pKeyItem))
            anchor = m_pKeyItem;
        for (size_t i = 0; !anchor && i < m_items.size(); ++i)
            if (m_items[i]->m_bSelected && onScreen(m_items[i]))
                anchor = m_items[i];
        for (size_t i = 0; !anchor && top > 0 && i < m_items.size(); ++i)
            if (m_items[i]->m_nTargetY + m_items[i]->m_nHeight > top)
                anchor = m_items[i];
        // While the view stays where the last move left it, the anchor keeps the
        // place it had before the first: a move the view could not follow (at
        // either end of the grid) does not shift it for good.
        if (anchor == m_pSortAnchor && top == m_nSortAnchorScroll)
            anchorOffset = m_nSortAnchorOffset;
        else if (anchor)
            anchorOffset = anchor->m_nTargetY - top;
        if (oneMove) {
            CListItem* item = *moved;
            m_items.erase(moved);
            m_items.insert(std::upper_bound(m_items.begin(), m_items.end(), item, before), item);
        } else {
            std::stable_sort(m_items.begin(), m_items.end(), before);
        }
    }
    Relayout(true);
    {
        CDrawLock g(this);
        if (anchor) {
            m_nScrollY = anchor->m_nTargetY - anchorOffset;
            ClampScroll();
        }
        m_pSortAnchor = anchor;
        m_nSortAnchorOffset = anchorOffset;
        m_nSortAnchorScroll = m_nScrollY;
    }
    UpdateScrollBar();
    m_bDirty = 1;
}

void CSPhotoList::DrawBusyMark(const CPhotoItem& item) {
    OwnedBitmap32 mask;
    const int32_t left = item.m_nX - m_nScrollX, top = item.m_nY - m_nScrollY;
    if (!RenderText(UIResources().skinImages, LookupText(u"putbackbusy"), &mask, nullptr, kDefaultTextHeight,
                    std::max(1, item.m_nWidth - 12), nullptr))
        return;
    const int32_t w = int32_t(mask.width), h = int32_t(mask.height);
    // Across the middle of the picture; in the text view at the row's end,
    // in the detail view on the caption's line after it: clear of the
    // caption and the date.
    plat::Rect band{left + 4, top + (item.m_nHeight - 20 - h) / 2 - 3, left + item.m_nWidth - 4, 0};
    if (m_nViewMode == 1 || m_nViewMode == 2) {
        const int32_t after = left + 58 + int32_t(item.m_captionImage.width) + 8;
        band.left = std::min(m_nViewMode == 2 ? after : INT32_MAX, left + item.m_nWidth - 4 - w - 8);
        band.right = band.left + w + 8;
        band.top = m_nViewMode == 2 ? top + 2 : top + (item.m_nHeight - h) / 2 - 1;
        band.bottom = band.top + h + 2;
    } else {
        band.bottom = band.top + h + 6;
    }
    FillRectAlpha(&m_backBuffer, band, SkinColour(kSkinAccent), 190);
    DrawTextMask(&m_backBuffer, &mask, (band.left + band.right - w) / 2, (band.top + band.bottom - h) / 2, 0xFFE6E6E6,
                 nullptr);
}

bool CSPhotoList::DrawItem(int32_t index) {
    if (!CListSprite::DrawItem(index))
        return false;
    CPhotoItem* item = PhotoItem(index);
    if (item->m_bBusy) {
        DrawBusyMark(*item);
        return true;
    }
    // Drawn from its placeholder: it had no picture when it was drawn. A
    // request for a picture that came meanwhile is skipped by the loader; a
    // loader busy with its queue is asked again at the next frame.
    const bool need = item->m_bScaledFromPlaceholder && item->m_szCaption[0] != u'.' && item->m_scaled.HasPixels();
    if (need && !FirstLoader().QueueIfFree(ItemRequest(item, ThumbnailRequest::kFirstPass), item->IsFolder()))
        item->m_bRetry = 1;
    return true;
}

int32_t CSPhotoList::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_THUMBNAIL_READY) {
        const int32_t id = int32_t(uint32_t(message->wparam));
        if (IsSpriteIdAlive(id)) {
            CDrawLock g(this);
            for (CListItem* entry : m_items) {
                auto* item = static_cast<CPhotoItem*>(entry);
                if (item->m_nRegistryId != id)
                    continue;
                item->m_bDirty = 1;
                ReleasePixels(&item->m_scaled);
                break;
            }
        }
        // Dates may have come with it, or before it for items whose replies follow.
        KeepSorted();
    }
    return CListSprite::OnSpriteMessage(message);
}

bool CSPhotoList::OnSetCursor(plat::Point point) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local))
        return child->OnSetCursor(local);
    const CPhotoItem* item = PhotoItem(ItemFromPoint(point));
    SetSpriteCursor(this, item && RectContains(item->m_badgeRect, point) ? plat::IDC_HAND : 0);
    return true;
}

void CSPhotoList::DrawCaption(int32_t index, const plat::Rect& cell, const plat::Rect& picture) {
    CPhotoItem* item = PhotoItem(index);
    if (!item)
        return;
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    // A frame only tries the locks of the metadata: without them the caption
    // shows what was read last, and the item is drawn again. Only the date
    // line and the badge show metadata.
    const bool showsMetadata = (m_nViewMode == 2 && !item->IsFolder()) || m_nViewMode == 3 || m_nViewMode == 4;
    if (showsMetadata) {
        const CLoaderLocksIfFree locks;
        if (const CExifData* m = item->Metadata(locks)) {
            const SYSTEMTIME* shot = ShotDate(*m);
            item->m_drawnDate = shot ? *shot : m->fileTime;
            item->m_bDrawnCameraData = HasCameraData(*m);
        } else {
            item->m_bRetry = 1;
        }
    }
    if (item->m_captionImage.HasPixels()) {
        const Bitmap32& mask = item->m_captionImage;
        const int32_t cw = int32_t(mask.width), ch = int32_t(mask.height);
        const int32_t u = item->m_bSelected ? 255 : 200;
        const int32_t m = cell.right - 8;
        const Bitmap32* icon = item->m_nType > 0 ? m_typeIcons.At(size_t(item->m_nType - 1)) : nullptr;
        int32_t x, y;
        if (m_nViewMode == 2) {
            x = cell.left + 58;
            y = cell.top + 2;
            if (icon)
                AlphaBlendOnto(&m_backBuffer, icon, x, y + ch, false, nullptr, u);
        } else {
            x = cell.left + 8;
            y = cell.bottom - ch - 4;
            const int32_t iconWidth = item->m_nType > 0 ? 22 : 0;
            if (iconWidth + cw <= m - x)
                x += (m - x - iconWidth - cw) / 2;
            if (icon)
                AlphaBlendOnto(&m_backBuffer, icon, x, y, false, nullptr, u);
            x += iconWidth;
        }
        const plat::Point sample = CaptionSamplePoint(cell);
        const uint32_t background = m_backBuffer.Row32(uint32_t(sample.y))[sample.x];
        const int32_t k = item->m_bSelected ? 1 : 56;
        const uint32_t level =
            std::min<uint32_t>(255, (uint32_t(k) * GreyOf(background) + uint32_t(u) * GreyOf(SkinColour(kSkinGrey235))) >> 8);
        if (x + cw <= m) {
            DrawTextMask(&m_backBuffer, &mask, x, y, SkinGrey(level), nullptr);
        } else {
            BlendMaskToward(mask, x, y, m - 8 - x, level);
            const int32_t row = y + ch - 1;
            if (row >= 0 && row < bh)
                for (int32_t dot : {m - 6, m - 2})
                    if (dot >= 0 && dot < bw)
                        m_backBuffer.Row32(uint32_t(row))[dot] = SkinGrey(level);
        }
        if (m_nViewMode == 2 && !item->IsFolder()) {
            const SYSTEMTIME& when = item->m_drawnDate;
            // Before the metadata arrives there is no date to show ("0/0/0"),
            // and a line drawn then would stay half visible under the real one.
            char16_t text[32];
            plat::FormatTo(text, 32, u"%d/%d/%d %02d:%02d", int32_t(when.wYear), int32_t(when.wMonth),
                           int32_t(when.wDay), int32_t(when.wHour), int32_t(when.wMinute));
            const bool dated = when.wYear != 0;
            if (dated && (!item->m_dateImage.HasPixels() || plat::StrCompare(text, item->m_szDateText) != 0)) {
                item->m_szDateText[0] = 0;
                ReleasePixels(&item->m_dateImage);
                if (RenderText(UIResources().skinImages, text, &item->m_dateImage, nullptr, 0, 0, nullptr))
                    plat::StrCopy(item->m_szDateText, 32, text);
                else
                    ReleasePixels(&item->m_dateImage);
            }
            if (dated && item->m_dateImage.HasPixels())
                DrawTextMask(&m_backBuffer, &item->m_dateImage, x, y + ch + 16, SkinGrey(level), nullptr);
        }
    }
    if (m_nViewMode == 3 || m_nViewMode == 4) {
        item->m_badgeRect = {picture.left, picture.top, picture.left + int32_t(m_badge.width),
                             picture.top + int32_t(m_badge.height)};
        if (m_bBadgeEnabled && (item->m_bDrawnCameraData || item->m_bExtraMetadata))
            AlphaBlendOnto(&m_backBuffer, &m_badge, picture.left, picture.top, false, nullptr, kBadgeAlpha);
    } else {
        item->m_badgeRect = {};
    }
}
