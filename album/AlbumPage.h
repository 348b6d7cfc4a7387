// The album tab: the folder column, the photo grid, the tile panel above it,
// and the folder watcher; the receiver of every album command. The folder
// page keeps the current folder as a chain of nodes; ListFolder brings the
// grid up to date with it, reusing the items whose files are still there.
//
// User-interface thread, except the watcher's and the recovery's notices
// (posted messages).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "album/AlbumPhotoList.h"
#include "album/AlbumPreview.h"
#include "album/FolderPage.h"
#include "album/FolderWatchThread.h"
#include "filters/ExposureAlign.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"
#include "ui/controls/TabPage.h"
#include "ui/photos/PhotoList.h"

class CSAlbumPage;
class CSAlbumPhotoList;

class CSAlbumPage : public CSTabPage {
public:
    static constexpr int32_t kLeftColumn = 300;
    static constexpr int32_t kPanelHeight = 36;
    static constexpr int32_t kViewerListLeft = 110;
    // SM_FOLDER_CHANGED's word parameter when a save cut short was recovered
    // (the folder is listed again and the user told what is to be told), and
    // when only what is to be told is asked for.
    static constexpr uint64_t kPutBackDone = 1;
    static constexpr uint64_t kPutBackTold = 2;
    enum SpriteId { kFolderFrameId = 100, kListId = 102, kPanelId = 103, kReturnId = 104, kMainMenuId = 105,
                    kPhotoMenuId = 106, kSystemMenuId = 107, kMultiMenuId = 108, kPreviewId = 109 };
    enum Tile { kTileMenu = 0, kTileView = 1, kTileOpen = 2, kTileBatch = 3, kTilePrint = 4, kTileMulti = 5,
                kTileViewMode = 25, kTileSort = 26, kTileNews = 27 };

    explicit CSAlbumPage(const char16_t* title = nullptr);
    ~CSAlbumPage() override;

    bool OnCreate() override;
    // Coming back to the album gives the grid the keys.
    bool OnActivate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    // Paints the flat background under the children.
    bool Draw(uint32_t now) override;
    bool HasContentIn(const plat::Rect&) override { return true; }
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    void ListFolder();
    // The grid takes the keys unless a sprite of this page has them: the
    // arrows work from the start and after a picture's tab was closed.
    void GiveGridTheKeys();
    void OpenItem(int32_t index, CPhotoItem* item);
    // Where the item's thumbnail stands on the page.
    plat::Rect ThumbnailRect(const CPhotoItem& item) const;
    // Called by the grid when it leaves its viewer mode.
    void RestoreListLayout();
    // The folder column always shows the folder page here.
    bool IsFolderPageHidden() const { return false; }
    bool FillPanel();
    void LayoutPanelItems();
    void UpdatePanelIcons();
    void UpdatePanelStates();
    void SaveViewSettings();
    // Tells the user what the recovery of saves cut short did that they must
    // know (platform/InPlaceJournal.h): copies kept beside a photo.
    void ShowPutBackNotices();
    // Shows the news tile with the title as its tooltip; a click shows the text.
    void ShowServerNews(const std::u16string& title, const std::u16string& text, const std::u16string& link);
    void OpenServerNews();
    // Only web addresses are opened, never through a shell.
    static bool IsWebLink(const std::u16string& link);
    // Builds the main menu with its two sub-menus; pops it up when the page has a window.
    void BuildMainMenu();
    void ShowMainMenu();
    void BuildMultiPhotoMenu();
    void ShowMultiPhotoMenu();
    // A program command of the menus (21002 to 21599); false when the id is none.
    bool RunProgramCommand(uint32_t id);
    // The album's own menu commands (1001 to 2003); false when the id is none.
    bool RunAlbumCommand(uint32_t id);
    void SetSort(int32_t sort);
    void SetViewMode(int32_t mode);
    // The clipboard's picture as a one-layer document in a new picture tab
    // (album/AlbumPaste.cpp); nothing when the clipboard holds none.
    void PasteAsNewImage();
    // A project file chosen in the open dialog, in a new picture tab; a file
    // that cannot be read opens nothing and shows nothing.
    void OpenProject();

    // --- the multi-photo merges (album/PhotoMerge.cpp) ---
    enum MergeKind : int32_t { kMergeStack = 0, kMergeHdr = 1, kMergeStereo = 2 };
    // Commands 2001 to 2003: the stack average, the HDR dialog, the stereo dialog.
    void MergeNoise();
    void MergeHDR();
    void Merge3D();
    // The selected photos in list order, folders skipped, each similar to the
    // first (or accepted by the user); the HDR merge also gets each one's
    // brightness. False (after its message) when the command ends here.
    bool ChooseMergePhotos(MergeKind kind, std::vector<CPhotoItem*>& photos, std::vector<uint8_t>* brightness);
    // Aligns every photo but the reference onto it under the progress
    // dialog; false after "ErrOpeninbat" or the failure text.
    bool AlignMergePhotos(const std::vector<CPhotoItem*>& photos, size_t reference, Bitmap32& referencePicture,
                          ShakeMapParams block, const char16_t* failureKey, std::vector<MergeSourceRecord>& records);
    // Averages the aligned photos into a new document and opens it in a tab.
    void BuildMergedDocument(const std::vector<CPhotoItem*>& photos, const std::vector<MergeSourceRecord>& records);

    // The folder a ".." item leads to: the parent of the folder it stands in.
    static std::u16string ParentFolder(const std::u16string& dotDotPath);
    // Lists `folder` (ending with "/") into the grid, reusing items; ".." only
    // with `showParent`. False when the folder cannot be read: the items stay
    // detached and the grid empty.
    static bool ListFolderInto(CSPhotoList& list, const std::u16string& folder, bool showParent);

    CTabFolderFrame m_folderFrame;
    CSFolderPage m_folderPage;
    CSAlbumPhotoList m_list;
    CMetroPanel m_panel;
    Bitmap32List m_images;  // albumtools.png cells, then message.png
    CSButton m_returnButton;
    CSAlbumPreview m_preview;
    CSMenu m_mainMenu, m_photoMenu, m_systemMenu, m_multiMenu;
    CFolderWatchThread m_watcher;
    std::u16string m_newsText, m_newsLink;
    int32_t m_nLeftWidth = kLeftColumn;
    int32_t m_bRelistPending = 0;
};

// Registers the album page and the main tab strip with the main window.
void RegisterAlbum();
