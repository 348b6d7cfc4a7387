// The photo grid of the album page: a photo list that adds the album's
// keys, the Ctrl+wheel view step, the EXIF badge click, the context menu and
// its commands, the information tip over a hovered photo, the camera picture
// behind the items, the file operations on the selection (copy, cut, paste,
// delete, drops, rotation, renames) with the launchers of the album dialogs,
// and the viewer mode (5): a strip of thumbnails beside one large picture
// that cross-fades from photo to photo.
//
// User-interface thread; the thumbnail loaders reach it only through
// SM_THUMBNAIL_READY (the photo list's own handling).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/controls/Menu.h"
#include "ui/photos/PhotoList.h"
#include "ui/photos/PicView.h"

class CSAlbumPage;
class CSAlbumPreview;
class CSTree;
class CTreeNode;
struct PhotoRecord;
class PhotoIndex;

// One thumbnail of the viewer's strip.
struct StripEntry {
    CPhotoItem* item = nullptr;
    int32_t targetSize = 0;
    int32_t currentSize = 0;
    int32_t itemIndex = 0;
};

class CSAlbumPhotoList : public CSPhotoList {
public:
    static constexpr int32_t kViewerMode = 5;
    static constexpr int32_t kMenuId = 100;
    static constexpr int32_t kPicViewId = 33;
    static constexpr int32_t kStripCellW = 110, kStripCellH = 130;
    enum ViewerState { kIdle = 0, kEntering = 1, kCrossFading = 2, kLeaving = 3 };
    // Commands of the context menu and the album page's photo menu.
    enum Command : uint32_t {
        kView = 101, kEdit = 102, kBatch = 103, kRotateLeft = 104, kRotateRight = 105, kRotateExif = 106,
        kRename = 107, kDelete = 108, kCopy = 109, kCut = 110, kPaste = 111, kProperty = 112, kTags = 113,
        kPasteTags = 121, kNewFolder = 122, kBatchPrint = 131, kRefresh = 1011
    };

    CSAlbumPhotoList();
    ~CSAlbumPhotoList() override;

    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    plat::Rect GetFocusRect() override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnRButtonDown(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    int32_t OnDropFiles(plat::Point point, const plat::DropFiles* drop) override;
    void ClearBackground(const plat::Rect& area) override;
    plat::Rect FixedBackground() const override;

    void SelectAll();
    // Gives the preview the paths of every photo item in list order and makes
    // the one at `index` current.
    void FillPreviewList(int32_t index, CSAlbumPreview& preview);
    // Adds a file with the EXIF summary of its record in the index (null: the
    // program's), when it has one. The index's lock must not be held.
    CPhotoItem* AddPhotoItemFromIndex(int32_t type, const char16_t* path, const PhotoIndex* index = nullptr);
    // The same with the record already at hand (null: none), for callers
    // that walk the index themselves.
    CPhotoItem* AddPhotoItemWithRecord(int32_t type, const char16_t* path, const PhotoRecord* record);
    // Runs one command of the menus (101 to 198, 1011, 2001 to 2003).
    void RunCommand(uint32_t id);

    // --- file operations on the selection ---
    void BuildContextMenu(CSMenu* menu);
    // The selected items' paths in list order (never ".."); photos only
    // unless `withFolders`.
    std::vector<std::u16string> CollectSelectedPaths(bool withFolders) const;
    void CopySelection();
    void CutSelection();
    void PasteIntoFolder();
    void PasteAsTags();
    // SDL starts no drag to other programs: a drag released in the window
    // is a drop on the sprite under the pointer.
    bool DragOutSelection(plat::Point point);
    void DeleteSelection(bool useTrash);
    void RotateSelectionLossless(int32_t direction);
    void RotateByExifOrientation();
    // Both turns: the selection by a quarter (direction 0 left, else right),
    // or every sideways photo (selectedOnly false) to stand as shown.
    void TurnLosslessAndReport(bool selectedOnly, int32_t direction);
    void RenameSelection();
    void OpenSelectedPhoto();
    void ShowExifDialog(int32_t index);
    void ShowTagDialog(int32_t index);
    // The search tree's selected row when its node is a tag node, else -1.
    int32_t SelectedTagRow() const;
    // The branch of the search tree that holds the tag nodes; null without one.
    CTreeNode* TagBranchRoot() const;
    void BatchConvertSelection();
    void BatchPrintSelection();

    // --- the viewer (mode 5) ---
    // Fills the strip with the photos, keeps the view mode to return to and
    // starts the entering animation on the photo at the list index.
    bool EnterViewer(int32_t index);
    void CloseViewer();
    void LayoutStrip();
    // One animation step; true when it finished.
    bool AnimateViewer();
    bool DrawStripItem(int32_t stripIndex);
    void DrawCrossFade();
    void SelectStripIndex(int32_t stripIndex);
    void LoadViewerImage();

    // --- fields ---
    OwnedBitmap32 m_viewerImage;
    OwnedBitmap32 m_previousViewerImage;
    plat::Rect m_pictureTarget;
    plat::Rect m_pictureFrame;
    OwnedBitmap32 m_fadeNew, m_fadeOld;
    OwnedBitmap32 m_camera;
    CSMenu m_menu;
    int32_t m_nRegistryId = 0;
    int32_t m_nCurrentStrip = -1;
    std::vector<StripEntry> m_strip;
    CSPicView m_picView;
    int32_t m_nFadeStep = 0;
    int32_t m_nSavedViewMode = 3;
    int32_t m_nViewerState = kIdle;
    CSAlbumPage* m_pAlbum = nullptr;
    // The search page's tree while the list shows its results (its tag nodes
    // then take pasted and dropped photos); null while a folder is shown.
    CSTree* m_pSearchTree = nullptr;
    // The search page's photo index (null: the program's): tag writes renew
    // their records there.
    PhotoIndex* m_pSearchIndex = nullptr;
    // While the pointer drags the selection out: where it started.
    bool m_bDragging = false;

private:
    bool CtrlHeld() const;
    bool ShiftHeld() const;
    void ViewerKey(int32_t key);
    void FitRect(const Bitmap32& image, const plat::Rect& frame, plat::Rect& out) const;
};

// A time in seconds since 1970 as a calendar record, in UTC or local time.
SYSTEMTIME SystemTimeFromSeconds(int64_t seconds, int32_t ms, bool local);
SYSTEMTIME UtcToLocalTime(const SYSTEMTIME& utc);

// Shows (or with flag 0 hides) the information tip of a photo of the list.
void ShowPhotoInfoTip(CSAlbumPhotoList* list, int32_t show, CPhotoItem* item);
// The tip's text for an item and the number of counted lines.
std::u16string PhotoInfoTipText(CPhotoItem* item, int32_t& lines);
