// The folder page: the first page of the album's folder column. A tree of
// the special folders, the favourites and the mounted file systems, five tool
// buttons above it (back, forward, up, new folder, favourites) and a path bar
// below. Selecting a folder makes it the album's current folder: the grid
// lists it, the watcher follows it, the history records it and the
// application data keep it for the next start.
//
// User-interface thread. The render thread only draws the tree's rows; every
// change to the nodes is made under the tree's draw lock. The mount check is
// timed by Draw but runs here, on a message Draw posts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "album/FolderTree.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/TabPage.h"

class CSAlbumPage;
class CSAlbumPhotoList;

class CSFolderPage : public CSTabPage {
public:
    enum SpriteId { kTreeId = 2, kBackId = 13, kForwardId = 14, kUpId = 15, kFavouritesId = 16, kPathBarId = 17,
                    kNewFolderId = 18, kFavMenuId = 100 };
    enum FavouriteItem : uint32_t { kAddFavourite = 101, kManageFavourites = 102, kFirstFavourite = 103 };
    static constexpr uint32_t kMountCheckMs = 5000;
    // Posted by Draw to run the mount check on this thread.
    static constexpr uint32_t kMountCheckMessage = 11027;
    static constexpr size_t kNameUnits = 31;

    explicit CSFolderPage(const char16_t* title = nullptr);
    ~CSFolderPage() override;

    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    // The start-up step: the folder images, the top level, then the current
    // folder of the application data. False when the images cannot be loaded.
    bool InitFolderTree();
    // Selects the folder (with or without a trailing '/'), listing and
    // expanding the tree on the way; false, changing nothing, when the folder
    // does not exist or no top-level node holds it. The selection reaches
    // SelectFolder through the tree's message.
    bool GoToPath(const std::u16string& target);
    // Makes the node the current folder; null only hides the path bar.
    void SelectFolder(CFolderNode* node);
    void RefreshCurrentNode();
    void RelistCurrentFolder();
    // Adds top-level nodes for mounts that appeared, removes those of mounts
    // that went away. After a change the history starts again from the
    // current folder, which stays selected with its row; when its mount went
    // away it is looked for again by its path.
    void RefreshDrives();
    void OnCommand(int32_t id);
    void UpdateButtons();
    void OnExpandToggled(CFolderNode* node);
    void NewFolder();
    // Creates the folder `name` in the current folder; false (with the reason
    // shown) for a name that is not one folder name or a failed create.
    bool CreateSubFolder(const std::u16string& name);

    // The favourites button: the menu, or adding when there is none.
    void OnFavouritesButton();
    void BuildFavouritesMenu();
    void OnFavouriteMenu(uint32_t id);
    void AddFavourite();

    CFolderNode* CurrentNode() const { return m_pCurrent; }
    const std::vector<std::u16string>& History() const { return m_history; }
    int32_t HistoryIndex() const { return m_nHistoryIndex; }

    CFolderNode* m_pCurrent = nullptr;
    CFolderNode m_root;
    CSFolderTree m_tree;
    CSButton m_back, m_forward, m_up, m_newFolder, m_favourites;
    CSFolderTag m_pathBar;
    CSMenu m_favMenu;
    std::vector<std::u16string> m_history;
    int32_t m_nHistoryIndex = -1;
    Bitmap32List m_images;
    CSAlbumPhotoList* m_pList = nullptr;
    CSAlbumPage* m_pAlbum = nullptr;
    uint32_t m_nLastCheck = 0;
    int32_t m_bChecked = 0;

private:
    CFolderNode* FindNodeForPath(CFolderNode* node, const std::u16string& target);
    CFolderNode* TopLevelFor(const std::u16string& target);
    void ShowBusy();
    void HideBusy();
    // Where the text input dialogs open: the page's right edge, 20 pixels down.
    int64_t InputPosition() const;
};

// The album's folder column: a tab frame with its title band at the bottom.
class CTabFolderFrame : public CSTabFrame {
public:
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    // The skin of the frame that holds the album, so the column and the page are one surface.
    const Bitmap32* GetBackground() override;
};
