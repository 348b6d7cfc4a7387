// The search page of the album: a tool panel over a tree of searchable nodes
// built from the photo index (photos by year and month, by GPS place, by tag
// word, photos without camera data by image type) and from the user's saved
// catalogs. Selecting a node collects its criteria with its ancestors', tests
// every record of the index and lists the matches (at most 512) in the photo
// list linked to the page. The panel creates, edits and removes catalogs,
// renames GPS places and runs the search again; photos dropped on a tag node
// take its word.
//
// User-interface thread. The render thread draws the tree's rows, which point
// at the nodes: every change to the nodes is made under the tree's draw lock.
// The photo index's own lock is held through each walk; the page never holds
// it while it calls the photo list, which may look records up itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "album/CatalogFile.h"
#include "album/GpsNames.h"
#include "album/PhotoIndex.h"
#include "album/SearchCriteria.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"
#include "ui/controls/Progress.h"
#include "ui/controls/TabPage.h"
#include "ui/controls/Tree.h"

class CSAlbumPhotoList;

// The tree of the search page: a menu of its own (made, never filled), and
// files dragged over it highlight the tag rows they can be dropped on.
class CSSearchTree : public CSTree {
public:
    static constexpr int32_t kMenuId = 100;

    bool OnCreate() override;
    void Release(int32_t flag) override;
    // The row under the point becomes the drop row when its node takes tags,
    // else none; 1 when that changed to a row, 0 otherwise.
    int32_t OnDragOver(plat::Point point) override;
    int32_t OnDropFiles(plat::Point point, const plat::DropFiles* drop) override;
    int32_t DropRow() const { return m_nHovered; }

    CSMenu m_menu;
};

class CSSearchPage : public CSTabPage {
public:
    enum SpriteId { kPanelId = 100, kBusyId = 101, kTreeId = 102 };
    enum PanelItemId : int32_t { kCreateItem = 11, kEditItem = 12, kRemoveItem = 13, kRefreshItem = 14,
                                 kRenameGpsItem = 15 };
    // Cells of "searchnode.png" (16 pixels).
    enum NodeCell : size_t { kTimeCell = 0, kCatalogCell = 1, kTagCell = 2, kTagWordCell = 3, kTypeCell = 7,
                             kGpsCell = 8 };
    // From the photo scanner: 1 shows the busy sprite, 2 rebuilds the trees and hides it.
    static constexpr uint32_t SM_PHOTO_SCAN = 10011;
    static constexpr uint32_t kMaxResults = 512;
    static constexpr int32_t kAreaTolerance = 1000;  // degrees x 10000
    static constexpr int32_t kSpotTolerance = 200;

    CSSearchPage();
    ~CSSearchPage() override;

    // The page has no title to render: no frame shows it.
    bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer) override;
    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    // Every branch from the index, the catalogs once, then the rows anew with
    // no selection. A builder alone leaves the rows empty until then.
    void RebuildSearchTrees();
    void BuildTimeTree();
    void BuildGpsTree();
    void BuildTagTree();
    void BuildTypeTree();
    // Lists the selected node's matches whose files are still on disk in the
    // linked photo list; a refresh keeps the items (and their pictures) of
    // photos still found.
    void RunSearch(bool refresh);
    void UpdateSearchButtons();
    void OnSearchNodeToggled(CSearchNode* node);
    // Photos' records were renewed (SM_PHOTO_RECORDS_CHANGED): the tag nodes are built
    // anew, a selected tag node is selected again by its word (the list is
    // emptied when no photo has the word any more) and the results refreshed.
    void OnPhotoRecordsChanged();

    // Panel items 11 to 13: catalogs under the selected catalog node.
    void CreateCatalog();
    void EditCatalog();
    void DeleteCatalog();
    // Panel item 15: asks for the selected GPS node's place name.
    void RenameGpsPlace(CSearchNode* node);

    // Links the photo list that shows results (null: none). The list learns
    // the tree and the index (set m_pIndex first) so that its tag commands act
    // on the selected tag node; a list linked before forgets them.
    void SetPhotoList(CSAlbumPhotoList* list);

    // The node when it is still in the tree, else null.
    CSearchNode* LiveNode(const void* node);

    GpsNameList m_gpsNames;
    CSProgress m_busy;
    CSearchNode m_root;
    CSearchNode* m_pTimeRoot = nullptr;
    CSearchNode* m_pTagRoot = nullptr;
    CSearchNode* m_pTypeRoot = nullptr;
    CSearchNode* m_pGpsRoot = nullptr;
    CSearchNode* m_pCatalogRoot = nullptr;
    CSearchNode* m_pSelected = nullptr;
    Bitmap32List m_nodeImages;
    Bitmap32List m_toolImages;
    CCatalogFile m_catalogs{u""};  // its path is formed on creation unless given
    CPanelSprite m_panel;
    CSAlbumPhotoList* m_pList = nullptr;  // the photo list that shows results: SetPhotoList
    PhotoIndex* m_pIndex = &ThePhotoIndex();
    CSSearchTree m_tree;

private:
    CSearchNode* MakeNode(const char16_t* text, size_t cell, uint32_t flags);
    // Deletes a branch's children; a selection among them is dropped first.
    void ClearBranch(CSearchNode* branch);
    void AppendNode(CSearchNode* parent, CSearchNode* child);
    void ShowBusy();
    void HideBusy();
    void SetBusyPercent(uint32_t percent);
    // The message of a data file that failed to load whole.
    void ReportDamage(const std::u16string& message);
};
