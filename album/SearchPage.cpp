/*
 * Shows the photo index as a tree of searches and fills a photo list with the records matching the
 * selected node. Walks over the index generate the time, position, tag and type branches, while
 * the catalog branch is loaded from and saved to its own file. Tree and panel messages arrive in
 * OnSpriteMessage, which moves m_pSelected and starts RunSearch; that merges the criteria of the
 * node and its ancestors and tests the records against them. The nodes hang below m_root and the
 * tree control merely points at them, so its rows and the selection must let go before a branch is
 * freed.
 */
#include "album/SearchPage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "album/AlbumPhotoList.h"
#include "album/CatalogDlg.h"
#include "album/PhotoTags.h"
#include "imagecore/ImageFile.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/MessageDlg.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// Longest path and tag text, in UTF-16 units, that RunSearch hands to the tests; anything beyond
// is cut off.
constexpr size_t kPathLimit = 1024;
constexpr size_t kNameLimit = 256;

// String table keys, indexed by month minus one.
const char16_t* const kMonthKeys[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// Leaves the slot's text alone: the nodes filled here are fresh from MakeNode, whose criteria
// start zeroed.
void SetSlot(SearchCriteria& c, int slot, int32_t kind, int32_t value1, int32_t value2) {
    c.slots[slot].kind = kind;
    c.slots[slot].value1 = value1;
    c.slots[slot].value2 = value2;
}

// Degrees x 10000, truncated toward zero as the criteria test them.
int32_t DegreesTenThousandths(double degrees) {
    const double v = degrees * 10000.0;
    // The negated test also catches NaN, which fails both comparisons and ends up as INT32_MIN.
    // Converting such a value, or one beyond the 32-bit range, to int32_t would be undefined. In
    // the normal case 48.85837 gives 488583.7 and so 488583.
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return v > 0 ? INT32_MAX : INT32_MIN;
    return int32_t(v);
}

struct Position {
    double latitude, longitude;
};

// Adds the position unless a listed one lies closer than `distance` degrees in both axes.
void AddDistinctPosition(std::vector<Position>& list, const Position& p, double distance) {
    // Only kept positions are compared, so the first one in index order stands for its neighbours.
    // With a distance of 0.1 and equal longitudes, 48.80 is kept, 48.85 is dropped, and 48.92 is
    // kept because it is 0.12 from 48.80, although the dropped one was nearer.
    for (const Position& q : list)
        if (std::fabs(q.latitude - p.latitude) < distance && std::fabs(q.longitude - p.longitude) < distance)
            return;
    list.push_back(p);
}

// "%.1f%c,%.1f%c" or with two decimals; the index keeps west longitudes positive.
std::u16string PlaceText(const Position& p, int decimals) {
    // Latitude 48.858 with longitude -2.294 reads "48.9N,2.3E" with one decimal and "48.86N,2.29E"
    // with two. An exact zero counts as S or E.
    const char16_t north = p.latitude > 0 ? u'N' : u'S';
    const char16_t west = p.longitude > 0 ? u'W' : u'E';
    return plat::Format(decimals == 1 ? u"%.1f%c,%.1f%c" : u"%.2f%c,%.2f%c", std::fabs(p.latitude), north,
                        std::fabs(p.longitude), west);
}

// The file name without folder and extension.
std::u16string_view BareName(std::u16string_view path) {
    // The folder goes first, so that a dot in a folder name is not taken for the extension:
    // "trips.2020/IMG_1" keeps "IMG_1". Only the last dot cuts, so "a.b.jpg" gives "a.b".
    const size_t slash = path.find_last_of(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string_view::npos)
        name = name.substr(0, dot);
    return name.substr(0, std::min(name.size(), kNameLimit));
}

// Depth-first search by address. The wanted pointer is compared but never dereferenced, so it may
// name a node that has already been deleted. The cast relies on every node below being a
// CSearchNode.
CSearchNode* FindIn(CSearchNode* node, const void* wanted) {
    if (node == wanted)
        return node;
    for (CTreeNode* child : node->children)
        if (CSearchNode* found = FindIn(static_cast<CSearchNode*>(child), wanted))
            return found;
    return nullptr;
}

// A node counts as being under itself; callers that want only true descendants exclude that case
// first. A null node gives false.
bool IsUnder(const CTreeNode* node, const CTreeNode* ancestor) {
    for (; node; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

}  // namespace

// ------------------------------------------------------------ the tree

bool CSSearchTree::OnCreate() {
    if (!CSTree::OnCreate())
        return false;
    return m_menu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, 201);
}

void CSSearchTree::Release(int32_t flag) {
    m_menu.Release(0);
    CSTree::Release(flag);
}

// Moves the hover mark to the tag node under the point. The result is 1 only when the mark arrives
// on a new tag row; resting on the same row returns 0, just as leaving it does.
int32_t CSSearchTree::OnDragOver(plat::Point point) {
    if (OverScrollBar(point))
        return 0;
    CDrawLock g(this);
    int32_t row = RowFromPoint(point);
    // Rows that take no drop are treated like empty space, which also clears an earlier hover
    // mark.
    if (row >= 0 && !static_cast<CSearchNode*>(m_rows[size_t(row)].node)->IsTagDrop())
        row = -1;
    if (row == m_nHovered)
        return 0;
    m_nHovered = row;
    m_bDirty = 1;
    return row >= 0 ? 1 : 0;
}

int32_t CSSearchTree::OnDropFiles(plat::Point point, const plat::DropFiles* drop) {
    if (!drop || OverScrollBar(point))
        return 1;
    // The row is read and the hover mark cleared under the draw lock, which is released again
    // before the drop itself is carried out.
    int32_t row;
    {
        CDrawLock g(this);
        row = RowFromPoint(point);
        m_nHovered = -1;
        m_bDirty = 1;
    }
    const auto* page = dynamic_cast<const CSSearchPage*>(m_pParent);
    return DropTagOnNode(this, row, drop->files, page ? page->m_pIndex : nullptr) ? 1 : 0;
}

// ------------------------------------------------------------ the page

CSSearchPage::CSSearchPage() : CSTabPage(u"") {}

CSSearchPage::~CSSearchPage() {
    // Takes this page's tree and index out of the photo list, which would otherwise keep a pointer
    // to a destroyed tree.
    SetPhotoList(nullptr);
    // The tree points at the nodes: it lets go of them first.
    m_tree.SetRoot(nullptr);
    m_root.ClearRecursive();
}

// Returns null when memory runs out. The caller owns the node until it is appended. A cell past
// the loaded images, such as SIZE_MAX, means a node without an icon.
CSearchNode* CSSearchPage::MakeNode(const char16_t* text, size_t cell, uint32_t flags) {
    auto* node = new (std::nothrow) CSearchNode;
    if (!node)
        return nullptr;
    node->SetText(text);
    node->icon = cell < m_nodeImages.Count() ? m_nodeImages.At(cell) : nullptr;
    node->flags = flags;
    return node;
}

// Takes over the child: if the parent cannot hold it, it is deleted here, so callers must not
// touch it afterwards. A null child is ignored, which lets a failed MakeNode result be passed
// straight in.
void CSSearchPage::AppendNode(CSearchNode* parent, CSearchNode* child) {
    if (child && !parent->AppendChild(child)) {
        child->Clear();
        delete child;
    }
}

bool CSSearchPage::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect,
                          int32_t layer) {
    return CSprite::Create(parent, window, id, rect, layer);
}

bool CSSearchPage::OnCreate() {
    if (!CSTabPage::OnCreate())
        return false;
    if (!m_busy.Create(this, nullptr, kBusyId, plat::Rect{0, 0, 100, 100}, 2))
        return false;
    AddChild(&m_busy);
    m_busy.Show(1);
    if (!m_tree.Create(this, nullptr, kTreeId, plat::Rect{0, 32, 100, 100}, 2))
        return false;
    AddChild(&m_tree);

    const std::u16string basic = UIResources().skinPaths.basicFolder;
    m_nodeImages.Free();
    // The strip has to be loaded before the first MakeNode, which takes its icons from it.
    if (!m_nodeImages.LoadStrip(plat::JoinPath(basic, u"searchnode.png").c_str(), 16))
        return false;
    {
        CDrawLock g(&m_tree);
        m_root.ClearRecursive();
        // The type branch is left for BuildTypeTree to make on its first run, so it is appended
        // after the four branches below.
        m_pTypeRoot = nullptr;
        m_pTimeRoot = MakeNode(LookupText(u"timenode"), kTimeCell, 0);
        m_pGpsRoot = MakeNode(LookupText(u"gpsnode"), kGpsCell, 0);
        m_pTagRoot = MakeNode(LookupText(u"tagnode"), kTagCell, 0);
        m_pCatalogRoot = MakeNode(LookupText(u"searchnode"), kCatalogCell, CSearchNode::kCatalogFlag);
        for (CSearchNode* branch : {m_pTimeRoot, m_pGpsRoot, m_pTagRoot, m_pCatalogRoot})
            if (!branch || !m_root.AppendChild(branch))
                return false;
    }

    m_toolImages.Free();
    if (!m_toolImages.LoadStrip(plat::JoinPath(basic, u"searchpagetool.png").c_str(), 24))
        return false;
    const int32_t w = Width();
    if (!m_panel.Create(this, nullptr, kPanelId, plat::Rect{10, 1, std::max(w - 10, 11), 28}, 2))
        return false;
    // The first four buttons are placed from the left edge; Refresh is placed from the right, so
    // SetRect has to move it whenever the width changes.
    const struct {
        int32_t id;
        const char16_t* key;
        size_t cell;
        plat::Rect rect;
    } items[] = {{kCreateItem, u"Createnewcatalog", 0, {0, 0, 28, 28}},
                 {kEditItem, u"Setupcatalog", 1, {28, 0, 56, 28}},
                 {kRemoveItem, u"Removecatalog", 2, {56, 0, 84, 28}},
                 {kRenameGpsItem, u"RenameGPS", 3, {90, 0, 118, 28}},
                 {kRefreshItem, u"Refresh", 4, {w - 38, 0, w - 10, 28}}};
    for (const auto& item : items)
        if (!m_panel.AddItem(item.id, item.rect, PanelItem::kButton, u"", LookupText(item.key),
                             m_toolImages.At(item.cell)))
            return false;
    AddChild(&m_panel);

    // The names must be in place before the trees are built, because BuildGpsTree looks each
    // position up in them. A failure without an error text passes silently.
    if (!LoadGpsNames(m_gpsNames) && !m_gpsNames.error.empty())
        ReportDamage(m_gpsNames.error);
    // A catalog file that already has a path is kept; the default applies only when none was set.
    if (m_catalogs.Path().empty())
        m_catalogs = CCatalogFile(CCatalogFile::DefaultPath());

    // The builders walk m_pIndex without a null test, so it must be set before the page is
    // created.
    RebuildSearchTrees();
    UpdateSearchButtons();
    // The trees are whole: the busy rings return only while a photo scan runs.
    m_busy.Show(0);
    return true;
}

void CSSearchPage::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSTabPage::SetRect(x, y, width, height);
    m_panel.SetRect(0, 0, std::max(width - 10, 0), 28);
    {
        CDrawLock g(&m_panel);
        // Keeps the button 28 wide and 10 short of the page's right edge: a width of 300 puts it
        // at 262 to 290.
        if (PanelItem* refresh = m_panel.FindItem(kRefreshItem))
            refresh->rect = plat::Rect{width - 38, 0, width - 10, 28};
        m_panel.m_bDirty = 1;
    }
    m_busy.SetRect(5, height - 45, 40, 40);
    // Leaves room for the panel above and the busy rings below. At a height of 600 the tree covers
    // 32 to 552 and the rings 555 to 595; on a very low page its height stops at 0.
    m_tree.SetRect(0, 32, width, std::max(height - 80, 0));
}

void CSSearchPage::Release(int32_t flag) {
    SetPhotoList(nullptr);
    // The control lets go of the nodes before ClearRecursive frees them.
    m_tree.SetRoot(nullptr);
    m_pSelected = nullptr;
    m_root.ClearRecursive();
    // The branches went with the root. A null m_pTagRoot also makes OnPhotoRecordsChanged return
    // at once if a message still arrives.
    m_pTimeRoot = m_pTagRoot = m_pTypeRoot = m_pGpsRoot = m_pCatalogRoot = nullptr;
    m_nodeImages.Free();
    CSTabPage::Release(flag);
}

void CSSearchPage::SetPhotoList(CSAlbumPhotoList* list) {
    // The old list is unhooked only while it still refers to this tree; if it has since been given
    // another one, that link is left alone.
    if (m_pList && m_pList->m_pSearchTree == &m_tree) {
        m_pList->m_pSearchTree = nullptr;
        m_pList->m_pSearchIndex = nullptr;
    }
    m_pList = list;
    if (list) {
        list->m_pSearchTree = &m_tree;
        // The index pointer is copied here, so m_pIndex must be set before the list is attached.
        list->m_pSearchIndex = m_pIndex;
    }
}

// Turns a pointer carried by a message into a usable node, or null when it is no longer in the
// tree. The root itself also gives null, as it stands for no search.
CSearchNode* CSSearchPage::LiveNode(const void* node) {
    if (!node || node == &m_root)
        return nullptr;
    return FindIn(&m_root, node);
}

// Whatever is handled here is still passed on to the base class at the end.
int32_t CSSearchPage::OnSpriteMessage(SpriteMessage* message) {
    switch (message->code) {
    case SM_TREE_TOGGLE:
        if (message->data == &m_tree) {
            OnSearchNodeToggled(LiveNode(reinterpret_cast<void*>(uintptr_t(message->lparam))));
            UpdateSearchButtons();
        }
        break;
    case SM_SELECTION_CHANGED:
        if (message->data == &m_tree) {
            // A row posted before a rebuild may name a node that is gone.
            CSearchNode* node = LiveNode(reinterpret_cast<void*>(uintptr_t(message->lparam)));
            // A row of -1 means that nothing is selected, and m_pSelected becomes null. A dead
            // node with any other row is a stale message and leaves the selection as it was.
            if (node || int64_t(message->wparam) == -1) {
                // Selecting the same node again does not repeat the search; the Refresh button
                // does that. A node without the search flag, such as a branch root, leaves the
                // list unchanged.
                if (node != m_pSelected) {
                    m_pSelected = node;
                    if (node && node->IsSearch())
                        RunSearch(false);
                }
                UpdateSearchButtons();
            }
        }
        break;
    case SM_PANEL_ITEM_CLICK:
        switch (int32_t(message->wparam)) {
        case kCreateItem:
            CreateCatalog();
            break;
        case kEditItem:
            EditCatalog();
            break;
        case kRemoveItem:
            DeleteCatalog();
            UpdateSearchButtons();
            break;
        case kRefreshItem:
            RunSearch(true);
            break;
        case kRenameGpsItem:
            RenameGpsPlace(m_pSelected);
            break;
        default:
            break;
        }
        break;
    case SM_PHOTO_RECORDS_CHANGED:
        OnPhotoRecordsChanged();
        break;
    case SM_PHOTO_SCAN:
        if (message->wparam == 1) {
            m_busy.Show(1);
        } else if (message->wparam == 2) {
            // A finished scan may have added dates, places, tags or types, so the generated
            // branches are built anew before the rings disappear.
            RebuildSearchTrees();
            m_busy.Show(0);
        }
        break;
    default:
        break;
    }
    return CSTabPage::OnSpriteMessage(message);
}

// ------------------------------------------------------------ the trees

void CSSearchPage::RebuildSearchTrees() {
    BuildTimeTree();
    BuildGpsTree();
    BuildTagTree();
    BuildTypeTree();
    // Catalogs are read only into an empty branch. Later rebuilds thus keep the nodes the user has
    // created or edited instead of loading them a second time.
    if (m_pCatalogRoot && m_pCatalogRoot->children.empty()) {
        // The flag carries the outcome out of the locked block, so the message box opens with the
        // tree unlocked.
        bool loaded;
        {
            CDrawLock g(&m_tree);
            loaded = m_catalogs.LoadCatalogs(*m_pCatalogRoot);
        }
        if (!loaded)
            ReportDamage(m_catalogs.Error());
    }
    // A rebuild leaves no node selected: the generated nodes are new.
    m_pSelected = nullptr;
    // ClearBranch emptied the control's rows, so the root is set again to fill them.
    m_tree.SetRoot(&m_root);
}

// Empties a branch but keeps its top node, so a selection on that node survives while one below it
// is dropped. The control's selection and m_pSelected are tested separately, since either may
// point below the branch. Afterwards the caller must refill the rows with RebuildRows or SetRoot.
void CSSearchPage::ClearBranch(CSearchNode* branch) {
    CTreeNode* selected = m_tree.GetSelectedNode();
    if ((selected && selected != branch && IsUnder(selected, branch)) ||
        (m_pSelected && m_pSelected != branch && IsUnder(m_pSelected, branch))) {
        m_tree.SelectRow(-1, false, false);
        m_pSelected = nullptr;
    }
    CDrawLock g(&m_tree);
    // The rows may point below the branch: none stay until the tree is rebuilt.
    m_tree.m_rows.clear();
    m_tree.m_nHovered = -1;
    branch->RemoveChildren();
}

void CSSearchPage::BuildTimeTree() {
    if (!m_pTimeRoot)
        return;
    ClearBranch(m_pTimeRoot);
    std::vector<uint32_t> years;
    std::vector<std::pair<uint32_t, uint32_t>> months;
    // The walk only collects distinct years and months; nodes are made after it, so the tree is
    // not locked while the index is walked.
    m_pIndex->Walk([&](const PhotoRecordView& r) {
        const uint32_t year = RecordYear(r.header), month = RecordMonth(r.header);
        // Records without a year get no time node. Returning true continues the walk.
        if (year == 0)
            return true;
        if (std::find(months.begin(), months.end(), std::make_pair(year, month)) == months.end())
            months.emplace_back(year, month);
        if (std::find(years.begin(), years.end(), year) == years.end())
            years.push_back(year);
        return true;
    });
    CDrawLock g(&m_tree);
    for (uint32_t year : years) {
        CSearchNode* node = MakeNode(plat::Format(u"%d", year).c_str(), kTimeCell, CSearchNode::kSearchFlag);
        if (!node)
            break;
        // Dates are compared as year, month and day digits: 2021 becomes 20210000 to 20219999.
        SetSlot(node->criteria, 8, kCriteriaDateRange, int32_t(year * 10000), int32_t(year * 10000 + 9999));
        for (const auto& [y, month] : months) {
            if (y != year)
                continue;
            // A month outside 1 to 12 still gets a node, with an empty name, so its photos remain
            // reachable below the year.
            const bool named = month >= 1 && month <= 12;
            CSearchNode* m = MakeNode(named ? LookupText(kMonthKeys[month - 1]) : u"", SIZE_MAX,
                                      CSearchNode::kSearchFlag);
            if (!m)
                break;
            // Months are ordered by number, since their names would sort alphabetically, with
            // April ahead of January.
            m->sortKey = month;
            const int32_t from = int32_t((year * 100 + month) * 100);
            // March 2021 becomes 20210300 to 20210332, with days 1 to 31 strictly inside. The year
            // node sets the same slot, but criteria are collected nearest first and a range
            // already set stays, so the month's range wins over the year's.
            SetSlot(m->criteria, 8, kCriteriaDateRange, from, from + 32);
            AppendNode(node, m);
        }
        std::stable_sort(node->children.begin(), node->children.end(), CompareTreeNodesByKey);
        AppendNode(m_pTimeRoot, node);
    }
    // Four-digit years have the same order as text and as numbers.
    std::stable_sort(m_pTimeRoot->children.begin(), m_pTimeRoot->children.end(), CompareTreeNodesByText);
}

void CSSearchPage::BuildGpsTree() {
    if (!m_pGpsRoot)
        return;
    ClearBranch(m_pGpsRoot);
    std::vector<Position> areas, spots;
    m_pIndex->Walk([&](const PhotoRecordView& r) {
        // A latitude of exactly 0 stands for a record without a position.
        if (r.header.latitude == 0)
            return true;
        const Position p{r.header.latitude, r.header.longitude};
        // The same photos feed two levels: coarse areas 0.1 degrees apart, and below them spots
        // 0.02 degrees apart.
        AddDistinctPosition(areas, p, 0.1);
        AddDistinctPosition(spots, p, 0.02);
        return true;
    });
    auto place = [&](const Position& p, int32_t tolerance, int decimals) -> CSearchNode* {
        CSearchNode* node = MakeNode(nullptr, kGpsCell, CSearchNode::kSearchFlag);
        if (!node)
            return nullptr;
        SetSlot(node->criteria, SearchCriteria::kLatitudeSlot, kCriteriaNear, DegreesTenThousandths(p.latitude), tolerance);
        SetSlot(node->criteria, SearchCriteria::kLongitudeSlot, kCriteriaNear, DegreesTenThousandths(p.longitude),
                tolerance);
        // The lookup goes by the node's position, so both slots must be filled first. A negative
        // result means the place has no name, and its coordinates are shown instead.
        const int32_t name = FindGpsName(m_gpsNames, node);
        node->SetText(name >= 0 ? m_gpsNames.records[size_t(name)].name : PlaceText(p, decimals).c_str());
        return node;
    };
    CDrawLock g(&m_tree);
    for (const Position& area : areas) {
        CSearchNode* node = place(area, kAreaTolerance, 1);
        if (!node)
            break;
        const CriteriaSlot& lat = node->criteria.slots[SearchCriteria::kLatitudeSlot];
        const CriteriaSlot& lon = node->criteria.slots[SearchCriteria::kLongitudeSlot];
        for (const Position& spot : spots) {
            // The area's own slots decide which spots belong to it, with the same test that a
            // search applies. Where areas overlap, a spot is listed under each one that matches.
            if (!MatchCriteriaSlot(lat, DegreesTenThousandths(spot.latitude), nullptr) ||
                !MatchCriteriaSlot(lon, DegreesTenThousandths(spot.longitude), nullptr))
                continue;
            AppendNode(node, place(spot, kSpotTolerance, 2));
        }
        AppendNode(m_pGpsRoot, node);
    }
}

void CSSearchPage::BuildTagTree() {
    if (!m_pTagRoot)
        return;
    ClearBranch(m_pTagRoot);
    std::vector<std::u16string> words;
    m_pIndex->Walk([&](const PhotoRecordView& r) {
        if (r.tags.empty())
            return true;
        // Every word of the photo, as the search counts them: a tag past the
        // sixteenth still gets its node.
        for (const std::u16string_view word : SplitAllSearchWords(r.tags)) {
            // Words differing only in ASCII case share one node, spelled as the first photo in
            // index order has it.
            if (std::none_of(words.begin(), words.end(),
                             [&](const std::u16string& w) { return EqualNoAsciiCase(w, word); }))
                words.emplace_back(word);
        }
        return true;
    });
    CDrawLock g(&m_tree);
    for (const std::u16string& word : words) {
        CSearchNode* node =
            MakeNode(word.c_str(), kTagWordCell, CSearchNode::kSearchFlag | CSearchNode::kTagDropFlag);
        if (!node)
            break;
        // Words are at most 33 units: they fit the 256-unit field whole.
        std::copy(word.begin(), word.end(), node->criteria.tagWords);
        node->criteria.tagMode = 1;
        AppendNode(m_pTagRoot, node);
    }
}

void CSSearchPage::BuildTypeTree() {
    // The branch is made on the first run and reused afterwards, with only its children replaced.
    if (!m_pTypeRoot) {
        CDrawLock g(&m_tree);
        m_pTypeRoot = MakeNode(LookupText(u"noexif"), kTypeCell, 0);
        if (!m_pTypeRoot || !m_root.AppendChild(m_pTypeRoot)) {
            delete m_pTypeRoot;
            m_pTypeRoot = nullptr;
            return;
        }
    }
    ClearBranch(m_pTypeRoot);
    std::vector<uint8_t> types;
    m_pIndex->Walk([&](const PhotoRecordView& r) {
        if (std::find(types.begin(), types.end(), r.header.imageType) == types.end())
            types.push_back(r.header.imageType);
        return true;
    });
    CDrawLock g(&m_tree);
    bool other = false;
    for (uint8_t type : types) {
        CSearchNode* node = nullptr;
        if (type == IMAGE_FILE_JPEG || type == IMAGE_FILE_RAW) {
            // Only photos without camera data: the others are under their dates.
            node = MakeNode(LookupText(type == IMAGE_FILE_JPEG ? u"JPGFile" : u"RAWFile"), SIZE_MAX,
                            CSearchNode::kSearchFlag);
            if (node) {
                // Both conditions have to hold: slot 1 picks the file type, and slot 7 equal to 0
                // limits it to the photos without camera data.
                SetSlot(node->criteria, 1, kCriteriaEqual, type, 0);
                SetSlot(node->criteria, 7, kCriteriaEqual, 0, 0);
            }
        } else if (!other) {
            other = true;
            node = MakeNode(LookupText(u"OtherType"), SIZE_MAX, CSearchNode::kSearchFlag);
            if (node)
                SetSlot(node->criteria, 1, kCriteriaRange, IMAGE_FILE_BMP, IMAGE_FILE_RAW);
        }
        AppendNode(m_pTypeRoot, node);
    }
}

void CSSearchPage::OnSearchNodeToggled(CSearchNode* node) {
    if (!node)
        return;
    CDrawLock g(&m_tree);
    CTreeNode* select = m_tree.GetSelectedNode();
    // The node's expanded state has already changed at this point. If it was closed over the
    // selected row, the selection moves up to the closed node, because the old row is about to
    // vanish.
    if (!node->expanded && select && select != node && IsUnder(select, node))
        select = node;
    m_tree.RebuildRows();
    if (select)
        m_tree.SelectNode(select, false);
}

void CSSearchPage::OnPhotoRecordsChanged() {
    if (!m_pTagRoot)
        return;
    CTreeNode* selectedRow = m_tree.GetSelectedNode();
    const bool tagSelected = m_pSelected && m_pSelected->parent == m_pTagRoot;
    // The word is copied because the node holding it is deleted by BuildTagTree; its replacement
    // is found by this text.
    const std::u16string word = tagSelected && m_pSelected->text ? m_pSelected->text : u"";
    BuildTagTree();  // drops a selection among the old tag nodes
    CSearchNode* again = nullptr;
    if (tagSelected)
        for (CTreeNode* child : m_pTagRoot->children)
            if (child->text && EqualNoAsciiCase(child->text, word))
                again = static_cast<CSearchNode*>(child);
    {
        CDrawLock g(&m_tree);
        m_tree.RebuildRows();
        // A selected tag is followed to its new node. Any other selected row is restored only if
        // LiveNode still finds it, as the pointer was taken before the rebuild.
        if (again)
            m_tree.SelectNode(again, false);
        else if (selectedRow && LiveNode(selectedRow) == selectedRow)
            m_tree.SelectNode(selectedRow, false);
    }
    // ClearBranch reset m_pSelected, so it is restored here. If the word is gone it stays null,
    // and RunSearch below returns at once; that is why the list must be emptied here.
    if (tagSelected) {
        m_pSelected = again;
        if (!again && m_pList)
            m_pList->RemoveAllItems();  // no photo has the word any more
    }
    // Catalogs may ask for tags too: whatever is shown is searched again.
    RunSearch(true);
    UpdateSearchButtons();
}

// ------------------------------------------------------------ the search

void CSSearchPage::RunSearch(bool refresh) {
    if (!m_pList || !m_pSelected || !m_pSelected->IsSearch())
        return;
    // On a refresh the old items are only detached, and are freed after the new matches have been
    // added; otherwise the list is emptied at once.
    if (refresh)
        m_pList->DetachAllItems();
    else
        m_pList->RemoveAllItems();
    SearchCriteria criteria;
    // The merge leaves the tag words out, which is why MatchTags is given the node itself and
    // checks its ancestors on its own.
    CollectCriteria(m_pSelected, criteria);
    ShowBusy();
    m_pSelected->resultCount = 0;
    // The matches are listed after the walk: the list looks records up in
    // the index itself, which must not be locked then.
    std::vector<std::pair<int32_t, std::u16string>> found;
    // At least 1, because the progress below divides by it.
    const uint32_t used = std::max<uint32_t>(m_pIndex->Used(), 1);
    // Address of the first record walked, the base from which progress is measured.
    const uint8_t* first = nullptr;
    m_pIndex->Walk([&](const PhotoRecordView& r) {
        if (!first)
            first = r.bytes;
        const std::u16string_view path = r.path.substr(0, std::min(r.path.size(), kPathLimit));
        const std::u16string_view tags = r.tags.substr(0, std::min(r.tags.size(), kPathLimit));
        // The view into the index need not end in a terminator, so the extension test gets a copy
        // that does.
        std::u16string owned(path);
        const int32_t type = ImageTypeFromExtension(owned.c_str());
        // A photo deleted or moved away since it was indexed is no result:
        // its record stays, for a folder that comes back (a card put in again).
        if (MatchPhotoRecord(r.header, BareName(path), type, criteria) && MatchTags(tags, m_pSelected) &&
            plat::FileExists(owned)) {
            ++m_pSelected->resultCount;
            found.emplace_back(type, std::move(owned));
        }
        // A record 3,000 bytes in, with 12,000 used, gives 25. The 64-bit product matters from
        // about 43 million bytes on, where the offset times 100 no longer fits 32 bits.
        SetBusyPercent(uint32_t(uint64_t(r.bytes - first) * 100 / used));
        // Returning false ends the walk, so the result stops at kMaxResults matches.
        return m_pSelected->resultCount < kMaxResults;
    });
    for (const auto& [type, path] : found)
        m_pList->AddPhotoItemFromIndex(type, path.c_str(), m_pIndex);
    HideBusy();
    if (refresh)
        m_pList->FreeDetachedItems();
    m_pList->Sort();
}

void CSSearchPage::UpdateSearchButtons() {
    const CSearchNode* n = m_pSelected;
    // The catalog root has the catalog flag but not the search flag: new catalogs can be made
    // below it, but it cannot be edited or removed itself.
    const bool catalog = n && n->IsCatalog();
    const bool search = n && n->IsSearch();
    m_panel.SetItemEnabled(kCreateItem, catalog);
    m_panel.SetItemEnabled(kEditItem, catalog && search);
    m_panel.SetItemEnabled(kRemoveItem, catalog && search && n->parent);
    // The same slot that RenameGpsPlace tests, so the button is enabled exactly for the nodes it
    // accepts.
    m_panel.SetItemEnabled(kRenameGpsItem, n && n->criteria.slots[SearchCriteria::kLatitudeSlot].kind != 0);
    m_panel.SetItemEnabled(kRefreshItem, search);
}

// ------------------------------------------------------------ catalogs

void CSSearchPage::CreateCatalog() {
    CSearchNode* parent = m_pSelected;
    if (!parent || !parent->IsCatalog())
        return;
    CAddCatalogDlg dialog;
    plat::Rect rect{};
    // The dialog runs only if its template could be created, and only a result of 1 goes on.
    // Detach follows in either case.
    const bool ok = dialog.CreateFromTemplate(CAddCatalogDlg::kTemplate, rect) && RunShellDialog(dialog) == 1;
    dialog.Detach();
    if (!ok)
        return;
    {
        CDrawLock g(&m_tree);
        CSearchNode* node = MakeNode(nullptr, SIZE_MAX, CSearchNode::kSearchFlag | CSearchNode::kCatalogFlag);
        if (!node)
            return;
        node->criteria = dialog.m_criteria;
        TerminateCriteriaTexts(node->criteria);
        // At most 31 units, which leaves room for the terminator in a 32-unit name field.
        node->SetText(dialog.m_name.substr(0, 31).c_str());
        AppendNode(parent, node);
        // Opened so that the new catalog gets a row in the rebuild that follows.
        parent->expanded = 1;
        m_tree.RebuildRows();
    }
    // The whole branch is written again, after the tree's lock has been released.
    if (!m_catalogs.SaveCatalogs(*m_pCatalogRoot))
        ReportDamage(m_catalogs.Error());
}

void CSSearchPage::EditCatalog() {
    CSearchNode* node = m_pSelected;
    if (!node || !node->IsCatalog() || !node->IsSearch())
        return;
    CAddCatalogDlg dialog;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CAddCatalogDlg::kTemplate, rect)) {
        dialog.Detach();
        return;
    }
    // The current values go in after the dialog is created and before it runs, so that it starts
    // from the catalog as it stands.
    dialog.m_criteria = node->criteria;
    dialog.m_name = node->text ? node->text : u"";
    const bool ok = RunShellDialog(dialog) == 1;
    dialog.Detach();
    if (!ok)
        return;
    {
        CDrawLock g(&m_tree);
        node->criteria = dialog.m_criteria;
        TerminateCriteriaTexts(node->criteria);
        node->SetText(dialog.m_name.substr(0, 31).c_str());  // drops the old text image
        m_tree.RebuildRows();
    }
    // The node is still selected but its conditions may have changed, so the listed photos are
    // searched again.
    RunSearch(true);
    if (!m_catalogs.SaveCatalogs(*m_pCatalogRoot))
        ReportDamage(m_catalogs.Error());
}

void CSSearchPage::DeleteCatalog() {
    CSearchNode* node = m_pSelected;
    if (!node || !node->IsCatalog() || !node->IsSearch() || !node->parent)
        return;
    if (ShowMessageBox(LookupText(u"DeletecatalogWarning"), MB_ICON_WARNING, MB_BUTTONS_YESNO) != MB_RESULT_YES)
        return;
    // The question ran a message loop: the node may have gone meanwhile.
    if (LiveNode(node) != node)
        return;
    {
        CDrawLock g(&m_tree);
        std::vector<CTreeNode*>& siblings = node->parent->children;
        auto at = std::find(siblings.begin(), siblings.end(), node);
        if (at == siblings.end())
            return;
        // The parent's link and the control's rows are dropped before the node is deleted, so
        // neither points at freed memory when the rows are rebuilt.
        siblings.erase(at);
        m_tree.m_rows.clear();
        node->Clear();
        delete node;
        m_pSelected = nullptr;
        m_tree.RebuildRows();
    }
    m_tree.SelectRow(-1, false, false);
    // The list showed the removed search's results.
    if (m_pList)
        m_pList->RemoveAllItems();
    if (!m_catalogs.SaveCatalogs(*m_pCatalogRoot))
        ReportDamage(m_catalogs.Error());
}

// ------------------------------------------------------------ GPS names

void CSSearchPage::RenameGpsPlace(CSearchNode* node) {
    // Only a place node has the position a name belongs to.
    if (!node || node->criteria.slots[SearchCriteria::kLatitudeSlot].kind == kCriteriaAny)
        return;
    char16_t name[32];
    FitNameField(node->text ? node->text : u"", name);
    // The input is limited to 31 units, one less than the buffer, for the terminator.
    if (!InputString(name, 31, LookupText(u"RenameGPS"), LookupText(u"RenameGPSTip"), PackPosition(-1, 0)))
        return;
    // The node may have been replaced while the input box was open, for example by a finished
    // scan.
    if (LiveNode(node) != node)
        return;
    bool saved;
    {
        CDrawLock g(&m_tree);
        // The leading :: selects the free function that updates the name records; without it the
        // call would find this member function.
        saved = ::RenameGpsPlace(m_gpsNames, *node, name);
        // The selected node's text image still shows the old name and is released, so that it is
        // not drawn again.
        if (CTreeNode* selected = m_tree.GetSelectedNode())
            ReleasePixels(&selected->textImage);
        m_tree.m_bDirty = 1;
        m_tree.MarkAllDirty();
    }
    if (!saved && !m_gpsNames.error.empty())
        ReportDamage(m_gpsNames.error);
}

// ------------------------------------------------------------ helpers

void CSSearchPage::ShowBusy() {
    if (!m_pWindow)
        return;
    // A square of 90 around the page's centre: a page of 400 by 600 gives 155, 255 to 245, 345,
    // then converted to window coordinates.
    plat::Rect r{Width() / 2 - 45, Height() / 2 - 45, Width() / 2 + 45, Height() / 2 + 45};
    RectToWindow(r);
    m_pWindow->ShowBusyIndicator(r);
}

void CSSearchPage::HideBusy() {
    if (m_pWindow)
        m_pWindow->HideBusyIndicator();
}

void CSSearchPage::SetBusyPercent(uint32_t percent) {
    if (!m_pWindow)
        return;
    // The busy sprite may be absent or of another kind; the cast then gives null and the
    // percentage is dropped. It is capped at 99, so the display never reads 100 while the walk is
    // still running.
    if (auto* progress = dynamic_cast<CSProgress*>(m_pWindow->m_pBusy.get()))
        progress->SetPercent(std::min<uint32_t>(percent, 99));
}

// An empty message shows nothing, so callers can pass an error text on without testing it.
void CSSearchPage::ReportDamage(const std::u16string& message) {
    if (!message.empty())
        ShowMessageBox(message.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
}
