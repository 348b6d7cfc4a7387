// The thumbnail grid of one folder: a list sprite whose items stand for image
// files and sub-folders. It sorts them (folders first), draws their captions
// with a type icon, a date line and a metadata badge, and asks the thumbnail
// loaders (ThumbnailLoader.h) for the pictures of the items it has drawn; the
// loaders answer with SM_THUMBNAIL_READY. A folder refresh is DetachAllItems,
// ReuseOrAddItem per entry, FreeDetachedItems, then Sort, which keeps the
// pictures already loaded.
//
// Threads: the items and the detached list belong to the user-interface
// thread and change under the list's draw lock. An item's picture and
// metadata are written under both loader locks, and items are freed under
// them, after the list's own lock. The metadata is read and written outside
// the loaders only through CPhotoItem::Metadata, which asks for those locks.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecore/metadata/ExifData.h"
#include "imagecore/PixelRecords.h"
#include "ui/photos/ListSprite.h"
#include "ui/photos/ThumbnailLoader.h"

class CPhotoItem : public CListItem {
public:
    static constexpr size_t kPathUnits = 1024;
    static constexpr int32_t kFolderType = -2;

    CPhotoItem();
    ~CPhotoItem() override;

    bool IsFolder() const { return m_nType == kFolderType; }

    // The metadata record, for a caller that holds both loader locks: a loader
    // stores a record by moving the strings of the one it read into it, so a
    // reader without them may see half a record or a freed string. A frame
    // only tries the locks: null when it did not get them.
    CExifData& Metadata(const CBothLoaderLocks&) { return m_metadata; }
    const CExifData& Metadata(const CBothLoaderLocks&) const { return m_metadata; }
    const CExifData* Metadata(const CLoaderLocksIfFree& locks) const { return locks ? &m_metadata : nullptr; }

    int32_t m_nRegistryId = 0;
    char16_t m_szPath[kPathUnits] = {};
    int32_t m_nType = 0;    // ImageFileType, or kFolderType
    CExifData m_metadata;   // filled by the first loader once; see Metadata
    int32_t m_bExtraMetadata = 0;
    plat::Rect m_badgeRect;  // list coordinates; empty outside view modes 3 and 4
    int32_t m_bDatesAsked = 0;  // its metadata was asked for a sort by shooting date
    // The loaders' count of metadata writes when they last wrote this item's
    // (MetadataWriteCount); under the loader locks.
    uint64_t m_nMetadataStamp = 0;
    // What the caption showed of the metadata when it was last drawn.
    SYSTEMTIME m_drawnDate = {};
    int32_t m_bDrawnCameraData = 0;
    // A save cut short is being put back: its bytes are no photo's yet, so
    // it shows its placeholder and nothing is read of it.
    int32_t m_bBusy = 0;
    // The date line of view mode 2 as drawn, and its text: made again only
    // when the date changes.
    Bitmap32 m_dateImage;
    char16_t m_szDateText[32] = {};

    void ReleaseImages() override;
};

class CSPhotoList : public CListSprite {
public:
    enum SortMode { kSortName = 0, kSortShotDate = 1, kSortModified = 2 };
    static constexpr int32_t kTypeIconWidth = 20;
    static constexpr int32_t kBadgeAlpha = 100;

    CSPhotoList();
    ~CSPhotoList() override;

    bool OnCreate() override;
    void Release(int32_t flag) override;
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    // Sorts by the sort mode; by shooting date it then asks the first loader
    // for the metadata of every file not yet read, drawn or not.
    void Sort() override;
    // A loader replied: in a sort by date every item whose metadata came
    // since the last order takes its place, whichever reply brought it, while
    // the selection on screen, or the top of a scrolled view, stays put.
    void KeepSorted();
    bool DrawItem(int32_t index) override;
    CListItem* CreateItem() override;
    void DrawCaption(int32_t index, const plat::Rect& cell, const plat::Rect& picture) override;

    // Captioned with the name without folder and (for files) extension; null
    // when the list cannot add it.
    CPhotoItem* AddPhotoItem(int32_t type, const char16_t* path);
    void DetachAllItems();
    // The detached item of the same type and path comes back with the file
    // time (true); otherwise a new item is added (whether it was). A file whose
    // time or size (0: not known) differs from what its item knows was written
    // over: its picture and metadata are dropped and loaded again; so are
    // those of a file that is, or was, being put back (`busy`).
    bool ReuseOrAddItem(int32_t type, const char16_t* path, const SYSTEMTIME& fileTime, uint64_t fileSize = 0,
                        bool busy = false);
    void FreeDetachedItems();
    // The first selected item after `item`; from the start when it is null or not listed.
    CPhotoItem* NextSelectedItem(const CPhotoItem* item) const;
    CPhotoItem* PhotoItem(int32_t index) const { return static_cast<CPhotoItem*>(Item(index)); }

    // The sort key of a time: 0 for year 0, else one that grows with the time (to the second).
    static uint64_t TimeKey(const SYSTEMTIME& t);
    // The order of a sort mode.
    static bool SortsBefore(int32_t mode, const CPhotoItem* a, const CPhotoItem* b, const CBothLoaderLocks& locks);

    Bitmap32 m_folderPlaceholder;  // folderthumb.png
    Bitmap32 m_filePlaceholder;    // unknownthumb.png, shown until the thumbnail comes
    CScaledStandIn m_folderScales;  // of the two placeholders, for their items
    CScaledStandIn m_fileScales;
    Bitmap32 m_brokenPicture;      // brokenthumb.png; the first loader's failure picture
    Bitmap32List m_typeIcons;      // imgtype.png in 20-pixel cells; cell n - 1 for type n
    Bitmap32 m_badge;              // exif.png
    int32_t m_nSortMode = kSortName;
    int32_t m_bBadgeEnabled = 1;
    std::vector<CPhotoItem*> m_detached;

    // A loader request for the item's picture or metadata, answered to this list.
    ThumbnailRequest ItemRequest(CPhotoItem* item, uint8_t kind);

private:
    void AskShotDates();
    // The mark of an item whose save cut short is being put back.
    void DrawBusyMark(const CPhotoItem& item);

    // The loaders' count of metadata writes when the items were last put in
    // order: items stamped later may be out of place.
    uint64_t m_nOrderedWrites = 0;
    // The item KeepSorted held in place, where it was shown and the scroll position it left.
    const CListItem* m_pSortAnchor = nullptr;
    int32_t m_nSortAnchorOffset = 0;
    int32_t m_nSortAnchorScroll = 0;
};
