// The search page over a photo index the test seeds: the trees it builds
// (dates, places, tags, types), searches from a selection and as a refresh
// into a photo list, the 512 cap, the catalog commands and place renaming.
// One test drives the page from an index file at a given path to results in
// the album's own photo grid.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "album/AlbumPhotoList.h"
#include "album/CatalogDlg.h"
#include "album/ExifDlg.h"
#include "album/PhotoTags.h"
#include "album/RenameDlg.h"
#include "album/SearchPage.h"
#include "album/support/FolderFixture.h"
#include "album/support/SearchFiles.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "shell/MessageDlg.h"
#include "ui/Clipboard.h"
#include "support/FileBytes.h"
#include "ui/SpriteMessage.h"

namespace search_page_test {

namespace {

using testexif::TiffBlock;

uint32_t DateWord(uint32_t year, uint32_t month, uint32_t day, bool camera) {
    return (camera ? 1u : 0u) | (month << 1) | (day << 5) | (year << 10);
}

struct Photo {
    std::u16string path;
    uint32_t dateWord = 0;
    double latitude = 0, longitude = 0;  // west positive
    std::u16string tags{};
    uint8_t type = 1;
};

// A record as the index holds it, laid out from the header struct.
std::vector<uint8_t> RecordOf(const Photo& p) {
    PhotoRecord h{};
    const uint32_t size = uint32_t(sizeof h + 2 * (p.path.size() + p.tags.size()));
    h.marker = kPhotoRecordMarker;
    h.sizeBits = uint16_t(size | kPhotoRecordValid);
    h.pathHash = PathHash(p.path);
    h.imageType = p.type;
    h.width = 120;
    h.height = 80;
    h.dateWord = p.dateWord;
    h.latitude = p.latitude;
    h.longitude = p.longitude;
    h.pathBytes = uint16_t(2 * p.path.size());
    h.tagBytes = uint16_t(2 * p.tags.size());
    std::vector<uint8_t> out(size);
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + sizeof h, p.path.data(), 2 * p.path.size());
    std::memcpy(out.data() + sizeof h + 2 * p.path.size(), p.tags.data(), 2 * p.tags.size());
    return out;
}

std::u16string Text(const CTreeNode* node) { return node && node->text ? node->text : u""; }

std::vector<std::u16string> Names(const CTreeNode* node) {
    std::vector<std::u16string> out;
    for (const CTreeNode* c : node->children)
        out.push_back(Text(c));
    return out;
}

CSearchNode* Child(CSearchNode* node, std::u16string_view name) {
    for (CTreeNode* c : node->children)
        if (Text(c) == name)
            return static_cast<CSearchNode*>(c);
    return nullptr;
}

std::u16string Place(const char* format, double a, char ns, double b, char ew) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, ns, b, ew);
    return plat::FromUtf8(text);
}

class SearchPageTest : public albumtest::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        std::filesystem::create_directories(root / "data");
    }
    void TearDown() override {
        if (search) {
            search->Detach();
            search->Release(0);
            search.reset();
        }
        FolderFixture::TearDown();
    }
    // The photos' files exist: a search lists only photos still on disk.
    // A path "/p/name" stands for the file "p/name" in the test's folder.
    Photo OnDisk(Photo p) {
        if (p.path.starts_with(u"/p/")) {
            p.path = Path(plat::ToUtf8(p.path.substr(1)));
            std::filesystem::create_directories(std::filesystem::path(plat::ToUtf8(p.path)).parent_path());
            EXPECT_TRUE(WriteBytes(plat::ToUtf8(p.path), {}));
        }
        return p;
    }
    void Seed(const std::vector<Photo>& photos, PhotoIndex* into = nullptr) {
        for (const Photo& p : photos) {
            const std::vector<uint8_t> r = RecordOf(OnDisk(p));
            ASSERT_TRUE((into ? into : &index)->AppendPhotoRecord(r.data(), r.size()));
        }
    }
    // The page on the test window, its files in the test's folder.
    // shore.jpg tagged "sea" and plain.jpg without a tag, both of "Maker".
    bool WriteShoreAndPlain() {
        TiffBlock tagged(false);
        tagged.Ascii(tagged.kMain, 271, "Maker");
        tagged.Ascii(tagged.kMain, 53089, "sea");
        TiffBlock untagged(false);
        untagged.Ascii(untagged.kMain, 271, "Maker");
        return WriteBytes(root / "shore.jpg", testexif::JpegWithBlock(tagged.Build())) &&
               WriteBytes(root / "plain.jpg", testexif::JpegWithBlock(untagged.Build()));
    }
    void MakePage(CSAlbumPhotoList* list = nullptr, PhotoIndex* photos = nullptr) {
        search = std::make_unique<CSSearchPage>();
        search->m_pIndex = photos ? photos : &index;
        search->SetPhotoList(list);
        search->m_catalogs = CCatalogFile(Path("data/UserSearchTree.db"));
        search->m_gpsNames.folderPath = Path("data/");
        search->m_gpsNames.filePath = Path("data/gpsname.set");
        ASSERT_TRUE(search->Create(page.get(), nullptr, 9, plat::Rect{0, 0, 300, 600}, 1));
        page->AddChild(search.get());
        search->SetRect(0, 0, 300, 600);
        driver->Frame();
    }
    // Selects through the tree and lets the message arrive.
    void Select(CSearchNode* node) {
        for (CTreeNode* a = node->parent; a; a = a->parent)
            a->expanded = 1;
        search->m_tree.RebuildRows();
        search->m_tree.SelectNode(node, false);
        driver->Frame();
    }
    void Click(int32_t item) {
        search->PostSpriteMessage(SM_PANEL_ITEM_CLICK, uint64_t(item), 0);
        driver->Frame();
    }
    std::vector<std::u16string> Listed(const CSPhotoList& list) const {
        std::vector<std::u16string> out;
        const std::u16string seeded = Path("p/");
        for (int32_t i = 0; i < list.ItemCount(); ++i) {
            const std::u16string path = list.PhotoItem(i)->m_szPath;
            out.push_back(path.starts_with(seeded) ? u"/p/" + path.substr(seeded.size()) : path);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    PhotoIndex index;
    std::unique_ptr<CSSearchPage> search;
};

TEST_F(SearchPageTest, TreesFromTheIndex) {
    Seed({
        {u"/p/apr.jpg", DateWord(2015, 4, 1, true)},
        {u"/p/mar1.jpg", DateWord(2015, 3, 1, true), 48.85, -2.35, u"Beach sea"},
        {u"/p/dec.jpg", DateWord(2014, 12, 24, true), 48.88, -2.35, u"beach Sunset"},
        {u"/p/south.jpg", DateWord(2013, 7, 2, true), -33.86, -151.21},
        {u"/p/plain.png", 0, 0, 0, u"", 4},
        {u"/p/anim.gif", 0, 0, 0, u"SEA", 3},
        {u"/p/scan.jpg", 0},
    });
    MakePage();
    CSSearchPage& s = *search;
    EXPECT_EQ(Names(&s.m_root), (std::vector<std::u16string>{u"Dates", u"Places", u"Tags", u"Catalogues", u"Without camera data"}));

    // Years sorted by name; months by number, a December-only year has one.
    EXPECT_EQ(Names(s.m_pTimeRoot), (std::vector<std::u16string>{u"2013", u"2014", u"2015"}));
    EXPECT_EQ(Names(Child(s.m_pTimeRoot, u"2014")), std::vector<std::u16string>{u"Dec"});
    CSearchNode* y2015 = Child(s.m_pTimeRoot, u"2015");
    EXPECT_EQ(Names(y2015), (std::vector<std::u16string>{u"Mar", u"Apr"}));
    const CriteriaSlot& year = y2015->criteria.slots[8];
    EXPECT_EQ(year.kind, kCriteriaDateRange);
    EXPECT_EQ(year.value1, 20150000);
    EXPECT_EQ(year.value2, 20159999);
    const CriteriaSlot& march = Child(y2015, u"Mar")->criteria.slots[8];
    EXPECT_EQ(march.value1, 20150300);
    EXPECT_EQ(march.value2, 20150332);

    // 48.85 and 48.88 share one area and get two spots; the south is 'S', the east 'E'.
    ASSERT_EQ(s.m_pGpsRoot->children.size(), 2u);
    CSearchNode* area = static_cast<CSearchNode*>(s.m_pGpsRoot->children[0]);
    EXPECT_EQ(Text(area), Place("%.1f%c,%.1f%c", 48.85, 'N', 2.35, 'E'));
    EXPECT_EQ(Names(area), (std::vector<std::u16string>{Place("%.2f%c,%.2f%c", 48.85, 'N', 2.35, 'E'),
                                                         Place("%.2f%c,%.2f%c", 48.88, 'N', 2.35, 'E')}));
    EXPECT_EQ(area->criteria.slots[23].value1, 488500);
    EXPECT_EQ(area->criteria.slots[23].value2, 1000);
    EXPECT_EQ(area->criteria.slots[24].value1, -23500);
    EXPECT_EQ(static_cast<CSearchNode*>(area->children[1])->criteria.slots[23].value2, 200);
    EXPECT_EQ(Text(s.m_pGpsRoot->children[1]), Place("%.1f%c,%.1f%c", 33.86, 'S', 151.21, 'E'));

    // Tag words differing only in case are one node, named as first met.
    EXPECT_EQ(Names(s.m_pTagRoot), (std::vector<std::u16string>{u"Beach", u"sea", u"Sunset"}));
    // Every word of a photo gets its node, the seventeenth too.
    std::u16string many;
    for (int i = 1; i <= 17; ++i)
        many += u"t" + plat::FromUtf8(std::to_string(i)) + u" ";
    Seed({{u"/p/many.jpg", 0, 0, 0, many}});
    s.RebuildSearchTrees();
    ASSERT_EQ(s.m_pTagRoot->children.size(), 3u + 17u);
    EXPECT_EQ(Text(s.m_pTagRoot->children.back()), u"t17");
    CSearchNode* beach = Child(s.m_pTagRoot, u"Beach");
    EXPECT_TRUE(beach->IsTagDrop() && beach->IsSearch());
    EXPECT_EQ(std::u16string(beach->criteria.tagWords), u"Beach");
    EXPECT_EQ(beach->criteria.tagMode, 1);

    // JPEG, PNG and GIF photos: a JPEG node and one node for the others.
    EXPECT_EQ(Names(s.m_pTypeRoot), (std::vector<std::u16string>{u"JPEG files", u"Other types"}));
    EXPECT_TRUE(s.m_pCatalogRoot->children.empty());
}

TEST_F(SearchPageTest, SearchesListTheMatchesAndOnlyRefreshRunsAgain) {
    Seed({
        {u"/p/mar1.jpg", DateWord(2015, 3, 1, true), 0, 0, u"Beach"},
        {u"/p/mar31.jpg", DateWord(2015, 3, 31, true)},
        {u"/p/apr.jpg", DateWord(2015, 4, 1, true), 0, 0, u"beach sea"},
        {u"/p/feb.jpg", DateWord(2015, 2, 28, true)},
        // A date without camera data is still found under its date.
        {u"/p/nocamera.jpg", DateWord(2015, 3, 14, false)},
        {u"/p/plain.png", 0, 0, 0, u"", 4},
    });
    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    CSSearchPage& s = *search;
    CSearchNode* march = Child(Child(s.m_pTimeRoot, u"2015"), u"Mar");
    Select(march);
    EXPECT_EQ(s.m_pSelected, march);
    const std::vector<std::u16string> inMarch{u"/p/mar1.jpg", u"/p/mar31.jpg", u"/p/nocamera.jpg"};
    EXPECT_EQ(Listed(grid), inMarch);
    EXPECT_EQ(march->resultCount, 3u);
    // The items take their summary from the page's index.
    EXPECT_EQ(grid.PhotoItem(0)->m_metadata.width, 120);
    EXPECT_EQ(grid.PhotoItem(0)->m_metadata.height, 80);

    // Tags ignore letter case; the year node finds the undated-camera photo too.
    Select(Child(s.m_pTagRoot, u"Beach"));
    EXPECT_EQ(Listed(grid), (std::vector<std::u16string>{u"/p/apr.jpg", u"/p/mar1.jpg"}));
    Select(Child(s.m_pTimeRoot, u"2015"));
    EXPECT_EQ(Listed(grid).size(), 5u);
    Select(Child(s.m_pTypeRoot, u"Other types"));
    EXPECT_EQ(Listed(grid), std::vector<std::u16string>{u"/p/plain.png"});

    // The selected node selected again does not search; Refresh does.
    Select(march);
    grid.RemoveAllItems();
    s.PostSpriteMessage(SM_SELECTION_CHANGED, 0, uint64_t(reinterpret_cast<uintptr_t>(march)), &s.m_tree);
    driver->Frame();
    EXPECT_EQ(grid.ItemCount(), 0);
    Click(CSSearchPage::kRefreshItem);
    EXPECT_EQ(Listed(grid), inMarch);
    Click(CSSearchPage::kRefreshItem);
    EXPECT_EQ(Listed(grid), inMarch);

    // A branch root is no search: the list stays as it was.
    Select(s.m_pTimeRoot);
    EXPECT_EQ(Listed(grid), inMarch);

    // A selection posted before a rebuild names a node that is gone: it is not followed.
    const void* gone = march;
    s.RebuildSearchTrees();
    s.PostSpriteMessage(SM_SELECTION_CHANGED, 3, uint64_t(reinterpret_cast<uintptr_t>(gone)), &s.m_tree);
    driver->Frame();
    EXPECT_TRUE(s.m_pSelected == nullptr || s.LiveNode(s.m_pSelected) == s.m_pSelected);
}

// The program's own index: the grid looks each result up in it while it lists
// them, so the search must not hold the index's lock then.
TEST_F(SearchPageTest, SearchesOverTheProgramIndexTakeTheSummaryFromIt) {
    Seed({{u"/p/summary-page.jpg", DateWord(2011, 5, 5, true)}}, &ThePhotoIndex());
    MakeAlbum();
    MakePage(&album->m_list, &ThePhotoIndex());
    EXPECT_EQ(search->m_pIndex, &ThePhotoIndex());
    Select(Child(search->m_pTimeRoot, u"2011"));
    ASSERT_EQ(Listed(album->m_list), std::vector<std::u16string>{u"/p/summary-page.jpg"});
    EXPECT_EQ(album->m_list.PhotoItem(0)->m_metadata.width, 120);
    EXPECT_EQ(album->m_list.PhotoItem(0)->m_metadata.height, 80);
}

// Photos deleted or moved away while their results are shown: a refresh and
// a new search list only the files still there, and count only those.
TEST_F(SearchPageTest, ResultsFollowPhotosGoneFromDisk) {
    Seed({{u"/p/a.jpg", DateWord(2015, 3, 1, true), 0, 0, u"sea"},
          {u"/p/b.jpg", DateWord(2015, 3, 2, true), 0, 0, u"sea"},
          {u"/p/sub/c.jpg", DateWord(2015, 3, 3, true), 0, 0, u"sea"}});
    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    CSearchNode* sea = Child(search->m_pTagRoot, u"sea");
    Select(sea);
    ASSERT_EQ(Listed(grid), (std::vector<std::u16string>{u"/p/a.jpg", u"/p/b.jpg", u"/p/sub/c.jpg"}));
    std::filesystem::remove(root / "p/a.jpg");
    std::filesystem::rename(root / "p/sub", root / "p/moved");
    const std::vector<std::u16string> left{u"/p/b.jpg"};
    Click(CSSearchPage::kRefreshItem);
    EXPECT_EQ(Listed(grid), left);
    EXPECT_EQ(sea->resultCount, 1u);
    Select(Child(search->m_pTimeRoot, u"2015"));
    EXPECT_EQ(Listed(grid), left);
}

TEST_F(SearchPageTest, ASearchStopsAt512Results) {
    std::vector<Photo> photos;
    for (int i = 0; i < 600; ++i)
        photos.push_back({u"/p/" + plat::FromUtf8(std::to_string(i)) + u".jpg", DateWord(2016, 5, 1, true)});
    Seed(photos);
    MakeAlbum();
    MakePage(&album->m_list);
    CSearchNode* year = Child(search->m_pTimeRoot, u"2016");
    Select(year);
    EXPECT_EQ(year->resultCount, 512u);
    EXPECT_EQ(album->m_list.ItemCount(), 512);
}

TEST_F(SearchPageTest, ButtonsFollowTheSelection) {
    Seed({{u"/p/a.jpg", DateWord(2015, 3, 1, true), 48.85, -2.35}});
    MakePage();
    CSSearchPage& s = *search;
    auto enabled = [&](int32_t id) { return s.m_panel.FindItem(id)->enabled != 0; };
    const struct {
        CSearchNode* node;
        bool create, edit, remove, rename, refresh;
    } cases[] = {
        {s.m_pTimeRoot, false, false, false, false, false},
        {Child(s.m_pTimeRoot, u"2015"), false, false, false, false, true},
        {static_cast<CSearchNode*>(s.m_pGpsRoot->children[0]), false, false, false, true, true},
        {s.m_pCatalogRoot, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(Text(c.node)));
        Select(c.node);
        EXPECT_EQ(enabled(CSSearchPage::kCreateItem), c.create);
        EXPECT_EQ(enabled(CSSearchPage::kEditItem), c.edit);
        EXPECT_EQ(enabled(CSSearchPage::kRemoveItem), c.remove);
        EXPECT_EQ(enabled(CSSearchPage::kRenameGpsItem), c.rename);
        EXPECT_EQ(enabled(CSSearchPage::kRefreshItem), c.refresh);
    }
}

TEST_F(SearchPageTest, CollapsingOverTheSelectionSelectsTheToggledNode) {
    Seed({{u"/p/a.jpg", DateWord(2015, 3, 1, true)}});
    MakePage();
    CSSearchPage& s = *search;
    CSearchNode* year = Child(s.m_pTimeRoot, u"2015");
    Select(Child(year, u"Mar"));
    year->expanded = 0;
    s.OnSearchNodeToggled(year);
    driver->Frame();
    EXPECT_EQ(s.m_tree.GetSelectedNode(), year);
    EXPECT_EQ(s.m_pSelected, year);
}

TEST_F(SearchPageTest, CatalogsAreCreatedAndEditedThroughTheirDialog) {
    Seed({{u"/p/canon.jpg", DateWord(2015, 3, 1, true)}, {u"/p/other.jpg", DateWord(2015, 3, 2, true)}});
    MakeAlbum();
    MakePage(&album->m_list);
    CSSearchPage& s = *search;
    // The dialog's answer: a name and a file-name word, or Cancel.
    int32_t answer = 1;
    std::u16string seenName;
    int32_t seenKind = -1;
    const ShellDialogRunner previous = SetShellDialogRunner([&](CDialogSprite& d) {
        auto& dialog = dynamic_cast<CAddCatalogDlg&>(d);
        seenName = dialog.m_name;
        seenKind = dialog.m_criteria.slots[0].kind;
        dialog.m_name = u"Canon shots";
        dialog.m_criteria = SearchCriteria{};
        dialog.m_criteria.slots[0].kind = kCriteriaWords;
        plat::StrCopy(dialog.m_criteria.slots[0].text, 64, u"canon");
        return answer;
    });
    // Nothing without a catalog node selected.
    Select(Child(s.m_pTimeRoot, u"2015"));
    Click(CSSearchPage::kCreateItem);
    EXPECT_TRUE(s.m_pCatalogRoot->children.empty());

    Select(s.m_pCatalogRoot);
    answer = 2;
    Click(CSSearchPage::kCreateItem);
    EXPECT_TRUE(s.m_pCatalogRoot->children.empty());
    answer = 1;
    Click(CSSearchPage::kCreateItem);
    EXPECT_EQ(seenKind, 0);  // a new catalog starts empty
    ASSERT_EQ(Names(s.m_pCatalogRoot), std::vector<std::u16string>{u"Canon shots"});
    EXPECT_TRUE(s.m_pCatalogRoot->expanded);
    CSearchNode* made = static_cast<CSearchNode*>(s.m_pCatalogRoot->children[0]);
    EXPECT_TRUE(made->IsCatalog() && made->IsSearch());
    EXPECT_EQ(std::filesystem::file_size(root / "data/UserSearchTree.db"), 4084u);
    Select(made);
    EXPECT_EQ(Listed(album->m_list), std::vector<std::u16string>{u"/p/canon.jpg"});

    // Editing hands the catalog to the dialog and searches again on OK; the
    // dialog's caption does not call it a new one.
    std::u16string caption;
    SetShellDialogRunner([&](CDialogSprite& d) {
        auto& dialog = dynamic_cast<CAddCatalogDlg&>(d);
        caption = dialog.m_szCaption;
        seenName = dialog.m_name;
        seenKind = dialog.m_criteria.slots[0].kind;
        dialog.m_name = u"March";
        dialog.m_criteria = SearchCriteria{};
        dialog.m_criteria.slots[8] = CriteriaSlot{kCriteriaDateRange, 20150300, 20150332, {}};
        return 1;
    });
    Click(CSSearchPage::kEditItem);
    SetShellDialogRunner(previous);
    EXPECT_EQ(seenName, u"Canon shots");
    EXPECT_EQ(seenKind, kCriteriaWords);
    EXPECT_FALSE(caption.empty());
    EXPECT_EQ(caption.find(u"Create"), std::u16string::npos) << plat::ToUtf8(caption);
    EXPECT_EQ(Text(made), u"March");
    EXPECT_EQ(Listed(album->m_list), (std::vector<std::u16string>{u"/p/canon.jpg", u"/p/other.jpg"}));
    // The file holds the edit: a new page reads it back.
    search->Detach();
    search->Release(0);
    MakePage();
    ASSERT_EQ(Names(search->m_pCatalogRoot), std::vector<std::u16string>{u"March"});
    EXPECT_EQ(static_cast<CSearchNode*>(search->m_pCatalogRoot->children[0])->criteria.slots[8].value1, 20150300);
}

TEST_F(SearchPageTest, PhotosDroppedOnATagRowTakeItsWord) {
    TiffBlock block(false);
    block.Ascii(block.kMain, 53089, "sea");
    ASSERT_TRUE(WriteBytes(root / "tagged.jpg", testexif::JpegWithBlock(block.Build())));
    TiffBlock untagged(false);
    untagged.Ascii(untagged.kMain, 271, "Maker");
    ASSERT_TRUE(WriteBytes(root / "plain.jpg", testexif::JpegWithBlock(untagged.Build())));
    std::vector<uint8_t> record;
    ASSERT_TRUE(BuildPhotoRecord(Path("tagged.jpg"), record));
    ASSERT_TRUE(index.AppendPhotoRecord(record.data(), record.size()));
    MakePage();
    CSSearchPage& s = *search;
    s.m_pTagRoot->expanded = 1;
    s.m_tree.RebuildRows();
    int32_t row = -1;
    for (int32_t i = 0; i < s.m_tree.RowCount(); ++i)
        if (Text(s.m_tree.m_rows[size_t(i)].node) == u"sea")
            row = i;
    ASSERT_GE(row, 0);
    plat::DropFiles drop;
    drop.files = {Path("plain.jpg")};
    EXPECT_EQ(s.m_tree.OnDropFiles(plat::Point{50, row * s.m_tree.m_nRowHeight + 10}, &drop), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    CExifData exif{};
    ASSERT_TRUE(ReadExif(&exif, Path("plain.jpg").c_str()));
    EXPECT_EQ(std::u16string(exif.photoTags ? exif.photoTags : u""), u"sea");
    ReleaseExifData(&exif);
    // The record is renewed in the page's index, not in the program's.
    EXPECT_NE(index.FindPhotoRecord(Path("plain.jpg")), nullptr);
    EXPECT_EQ(ThePhotoIndex().FindPhotoRecord(Path("plain.jpg")), nullptr);
}

// The grid showing a search's results acts on the page's selected tag node:
// photos pasted as tags take its word, their records land in the page's
// index, and a refresh finds them. Unlinked, the grid forgets the tree.
TEST_F(SearchPageTest, TheLinkedGridPastesTagsOnTheSelectedTagNode) {
    ASSERT_TRUE(WriteShoreAndPlain());
    std::vector<uint8_t> record;
    ASSERT_TRUE(BuildPhotoRecord(Path("shore.jpg"), record));
    ASSERT_TRUE(index.AppendPhotoRecord(record.data(), record.size()));
    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    CSSearchPage& s = *search;
    EXPECT_EQ(grid.m_pSearchTree, &s.m_tree);
    EXPECT_EQ(grid.m_pSearchIndex, &index);
    CSearchNode* sea = Child(s.m_pTagRoot, u"sea");
    ASSERT_NE(sea, nullptr);
    Select(sea);
    EXPECT_EQ(Listed(grid), std::vector<std::u16string>{Path("shore.jpg")});

    const std::u16string files = Path("plain.jpg") + u'\0' + u'\0';
    ASSERT_TRUE(CopyFilesToClipboard(files.data(), files.size(), true));
    grid.RunCommand(CSAlbumPhotoList::kPasteTags);
    EXPECT_TRUE(boxes.boxes.empty());
    CExifData exif{};
    ASSERT_TRUE(ReadExif(&exif, Path("plain.jpg").c_str()));
    EXPECT_EQ(std::u16string(exif.photoTags ? exif.photoTags : u""), u"sea");
    ReleaseExifData(&exif);
    EXPECT_EQ(ThePhotoIndex().FindPhotoRecord(Path("plain.jpg")), nullptr);
    Select(sea);
    Click(CSSearchPage::kRefreshItem);
    EXPECT_EQ(Listed(grid), (std::vector<std::u16string>{Path("plain.jpg"), Path("shore.jpg")}));

    s.SetPhotoList(nullptr);
    EXPECT_EQ(grid.m_pSearchTree, nullptr);
    EXPECT_EQ(grid.m_pSearchIndex, nullptr);
    // A page released while linked leaves no tree behind in the grid.
    s.SetPhotoList(&grid);
    s.Detach();
    s.Release(0);
    EXPECT_EQ(grid.m_pSearchTree, nullptr);
    search.reset();
}

// Tags changed while a tag node's results are shown show at once: a paste
// on the selected node lists the pasted photo, the tag dialog's new word gets
// its node, and a photo whose word was taken away leaves the results.
TEST_F(SearchPageTest, TagEditsShowAtOnceInTheTreeAndTheResults) {
    ASSERT_TRUE(WriteShoreAndPlain());
    std::vector<uint8_t> record;
    for (const char* name : {"shore.jpg", "plain.jpg"}) {
        ASSERT_TRUE(BuildPhotoRecord(Path(name), record));
        ASSERT_TRUE(index.AppendPhotoRecord(record.data(), record.size()));
    }
    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    CSSearchPage& s = *search;
    s.m_pTagRoot->expanded = 1;
    Select(Child(s.m_pTagRoot, u"sea"));
    ASSERT_EQ(Listed(grid), std::vector<std::u16string>{Path("shore.jpg")});

    const std::u16string files = Path("plain.jpg") + u'\0' + u'\0';
    ASSERT_TRUE(CopyFilesToClipboard(files.data(), files.size(), true));
    grid.RunCommand(CSAlbumPhotoList::kPasteTags);
    driver->Frames(2);
    EXPECT_EQ(Listed(grid), (std::vector<std::u16string>{Path("plain.jpg"), Path("shore.jpg")}));

    // The tag dialog on the shore photo: "sea" out, "sunset" in.
    int32_t shore = -1;
    for (int32_t i = 0; i < grid.ItemCount(); ++i)
        if (grid.PhotoItem(i)->m_szPath == Path("shore.jpg"))
            shore = i;
    ASSERT_GE(shore, 0);
    driver->RunLoop(
        [&] {
            grid.ShowTagDialog(shore);
            return 0;
        },
        {uitest::CUiDriver::WaitFor([&] { return driver->TopModal<CAddTagDlg>() != nullptr; }),
         uitest::CUiDriver::Act([&] {
             CAddTagDlg* dialog = driver->TopModal<CAddTagDlg>();
             dialog->m_pPhotoList->SelectRow(0, false, false);
             dialog->RemoveSelectedTag();
             EXPECT_TRUE(dialog->AddTagWord(u"sunset"));
             dialog->OnOK();
         })},
        [&] {
            if (CAddTagDlg* dialog = driver->TopModal<CAddTagDlg>())
                dialog->EndDialog(2);
        });
    driver->Frames(2);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Names(s.m_pTagRoot), (std::vector<std::u16string>{u"sea", u"sunset"}));
    ASSERT_NE(s.m_pSelected, nullptr);
    EXPECT_EQ(Text(s.m_pSelected), u"sea");
    EXPECT_EQ(s.m_tree.GetSelectedNode(), s.m_pSelected);
    EXPECT_EQ(Listed(grid), std::vector<std::u16string>{Path("plain.jpg")});
}

// A camera make changed in the EXIF dialog of a photo in the results: the
// photo's record follows, and the results of a make catalog with it.
TEST_F(SearchPageTest, AnExifEditOfAPhotoInTheResultsShowsAtOnce) {
    for (const char* name : {"a.jpg", "b.jpg"}) {
        TiffBlock block(false);
        block.Ascii(block.kMain, 271, "Kestrel");
        ASSERT_TRUE(WriteBytes(root / name, testexif::JpegWithBlock(block.Build())));
        std::vector<uint8_t> record;
        ASSERT_TRUE(BuildPhotoRecord(Path(name), record));
        ASSERT_TRUE(index.AppendPhotoRecord(record.data(), record.size()));
    }
    std::vector<uint8_t> file = albumtest::CatalogRecord(4082, u"Kestrels", 0, 0);
    // Slot 9 (the make): words "Kestrel".
    const size_t slot = 66 + 9 * 140;
    file[slot] = kCriteriaWords;
    const std::u16string word = u"Kestrel";
    for (size_t i = 0; i < word.size(); ++i)
        file[slot + 12 + 2 * i] = uint8_t(word[i]);
    ASSERT_TRUE(WriteBytes(root / "data/UserSearchTree.db", file));
    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    CSSearchPage& s = *search;
    Select(Child(s.m_pCatalogRoot, u"Kestrels"));
    ASSERT_EQ(Listed(grid), (std::vector<std::u16string>{Path("a.jpg"), Path("b.jpg")}));
    int32_t a = -1;
    for (int32_t i = 0; i < grid.ItemCount(); ++i)
        if (grid.PhotoItem(i)->m_szPath == Path("a.jpg"))
            a = i;
    driver->RunLoop(
        [&] {
            grid.ShowExifDialog(a);
            return 0;
        },
        {uitest::CUiDriver::WaitFor([&] { return driver->TopModal<CExifDlg>() != nullptr; }),
         uitest::CUiDriver::Act([&] {
             CExifDlg* dialog = driver->TopModal<CExifDlg>();
             dialog->OnOK();  // Edit
             CPropItem* make = dialog->FindItem(dialog->m_pGeneral, 6);
             plat::StrCopy(make->value, CPropItem::kValueUnits, u"Heron");
             make->hasValue = 1;
             dialog->OnOK();
         })},
        [&] {
            if (CExifDlg* dialog = driver->TopModal<CExifDlg>())
                dialog->EndDialog(2);
        });
    driver->Frames(2);
    EXPECT_EQ(Listed(grid), std::vector<std::u16string>{Path("b.jpg")});
}

// A landscape photo turned a quarter in the results of a landscape catalog
// is a portrait now: it leaves the results.
TEST_F(SearchPageTest, APhotoTurnedInTheResultsShowsAtOnce) {
    for (const char* name : {"a.jpg", "b.jpg"}) {
        ASSERT_TRUE(WriteBytes(root / name, testexif::PlainJpeg(48, 32)));
        std::vector<uint8_t> record;
        ASSERT_TRUE(BuildPhotoRecord(Path(name), record));
        ASSERT_TRUE(index.AppendPhotoRecord(record.data(), record.size()));
    }
    std::vector<uint8_t> file = albumtest::CatalogRecord(4082, u"Wide", 0, 0);
    file[66 + 5 * 140] = kCriteriaEqual;  // slot 5: wider than high
    file[66 + 5 * 140 + 4] = 1;
    ASSERT_TRUE(WriteBytes(root / "data/UserSearchTree.db", file));
    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    Select(Child(search->m_pCatalogRoot, u"Wide"));
    ASSERT_EQ(Listed(grid), (std::vector<std::u16string>{Path("a.jpg"), Path("b.jpg")}));
    for (int32_t i = 0; i < grid.ItemCount(); ++i)
        grid.PhotoItem(i)->m_bSelected = grid.PhotoItem(i)->m_szPath == Path("a.jpg") ? 1 : 0;
    grid.RotateSelectionLossless(1);
    driver->Frames(2);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Listed(grid), std::vector<std::u16string>{Path("b.jpg")});
}

// A photo renamed in the results stays in them under its new name, also
// when the search runs again.
TEST_F(SearchPageTest, APhotoRenamedInTheResultsStaysUnderItsNewName) {
    for (const char* name : {"a.jpg", "b.jpg"}) {
        TiffBlock block(false);
        block.Ascii(block.kMain, 53089, "sea");
        ASSERT_TRUE(WriteBytes(root / name, testexif::JpegWithBlock(block.Build())));
        std::vector<uint8_t> record;
        ASSERT_TRUE(BuildPhotoRecord(Path(name), record));
        ASSERT_TRUE(index.AppendPhotoRecord(record.data(), record.size()));
    }
    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    Select(Child(search->m_pTagRoot, u"sea"));
    ASSERT_EQ(Listed(grid), (std::vector<std::u16string>{Path("a.jpg"), Path("b.jpg")}));
    for (int32_t i = 0; i < grid.ItemCount(); ++i)
        grid.PhotoItem(i)->m_bSelected = grid.PhotoItem(i)->m_szPath == Path("a.jpg") ? 1 : 0;
    driver->RunLoop(
        [&] {
            grid.RenameSelection();
            return 0;
        },
        {uitest::CUiDriver::WaitFor([&] { return driver->TopModal<CRenameDlg>() != nullptr; }),
         uitest::CUiDriver::Act([&] {
             CRenameDlg* dialog = driver->TopModal<CRenameDlg>();
             dialog->GetControl(CRenameDlg::kNameEdit)->SetValue(u"harbour");
             dialog->OnOK();
         })},
        [&] {
            if (CRenameDlg* dialog = driver->TopModal<CRenameDlg>())
                dialog->EndDialog(2);
        });
    driver->Frames(2);
    ASSERT_TRUE(std::filesystem::exists(root / "harbour.jpg"));
    const std::vector<std::u16string> renamed{Path("b.jpg"), Path("harbour.jpg")};
    EXPECT_EQ(Listed(grid), renamed);
    Click(CSSearchPage::kRefreshItem);
    EXPECT_EQ(Listed(grid), renamed);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SearchPageTest, DeletingACatalogTakesItsSubCatalogsAndRewritesTheFile) {
    using albumtest::CatalogRecord;
    using albumtest::operator+;
    // Trips > Summer > Beach, and Family beside them.
    const std::vector<uint8_t> file = CatalogRecord(4082, u"Trips", 0, 1) + CatalogRecord(4082, u"Summer", 0, 1) +
                                      CatalogRecord(4082, u"Beach", 0, 0) + CatalogRecord(4082, u"Family", 0, 0);
    ASSERT_TRUE(WriteBytes(root / "data/UserSearchTree.db", file));
    Seed({{u"/p/a.jpg", DateWord(2015, 3, 1, true)}});
    MakeAlbum();
    MakePage(&album->m_list);
    CSSearchPage& s = *search;
    EXPECT_EQ(Names(s.m_pCatalogRoot), (std::vector<std::u16string>{u"Trips", u"Family"}));
    // A second build keeps what was read first.
    std::filesystem::remove(root / "data/UserSearchTree.db");
    s.RebuildSearchTrees();
    ASSERT_EQ(Names(s.m_pCatalogRoot), (std::vector<std::u16string>{u"Trips", u"Family"}));

    CSearchNode* trips = Child(s.m_pCatalogRoot, u"Trips");
    Select(trips);
    EXPECT_EQ(Listed(album->m_list), std::vector<std::u16string>{u"/p/a.jpg"});
    boxes.answers.push_back(MB_RESULT_NO);
    Click(CSSearchPage::kRemoveItem);
    EXPECT_EQ(s.m_pCatalogRoot->children.size(), 2u);
    EXPECT_EQ(album->m_list.ItemCount(), 1);
    EXPECT_EQ(boxes.boxes.back().text, u"Delete this catalogue?");

    boxes.answers.push_back(MB_RESULT_YES);
    Click(CSSearchPage::kRemoveItem);
    EXPECT_EQ(Names(s.m_pCatalogRoot), std::vector<std::u16string>{u"Family"});
    EXPECT_EQ(s.m_pSelected, nullptr);
    EXPECT_EQ(s.m_tree.GetSelectedNode(), nullptr);
    EXPECT_EQ(album->m_list.ItemCount(), 0);  // the removed search's results go with it
    EXPECT_EQ(ReadBytes(root / "data/UserSearchTree.db"), CatalogRecord(4082, u"Family", 0, 0));

    // The catalog root is neither edited nor removed.
    Select(s.m_pCatalogRoot);
    const size_t asked = boxes.boxes.size();
    Click(CSSearchPage::kRemoveItem);
    Click(CSSearchPage::kEditItem);
    EXPECT_EQ(boxes.boxes.size(), asked);
    EXPECT_EQ(s.m_pCatalogRoot->children.size(), 1u);
}

TEST_F(SearchPageTest, ADamagedCatalogFileIsReportedAndKeptBeforeTheFirstSave) {
    using albumtest::CatalogRecord;
    using albumtest::operator+;
    const std::vector<uint8_t> file = CatalogRecord(4082, u"Kept", 0, 0) + CatalogRecord(4082, u"Gone", 0, 1);
    ASSERT_TRUE(WriteBytes(root / "data/UserSearchTree.db", file));
    MakePage();
    CSSearchPage& s = *search;
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_NE(boxes.boxes.back().text.find(Path("data/UserSearchTree.db")), std::u16string::npos);
    EXPECT_EQ(Names(s.m_pCatalogRoot), (std::vector<std::u16string>{u"Kept", u"Gone"}));
    Select(Child(s.m_pCatalogRoot, u"Gone"));
    boxes.answers.push_back(MB_RESULT_YES);
    Click(CSSearchPage::kRemoveItem);
    EXPECT_EQ(ReadBytes(root / "data/UserSearchTree.db.bad"), file);
    EXPECT_EQ(ReadBytes(root / "data/UserSearchTree.db"), CatalogRecord(4082, u"Kept", 0, 0));
}

TEST_F(SearchPageTest, RenamingAPlaceNamesEveryNodeOfItsLevel) {
    Seed({{u"/p/a.jpg", 0, 48.85, -2.35}, {u"/p/b.jpg", 0, 48.88, -2.35}});
    MakePage();
    CSSearchPage& s = *search;
    CSearchNode* area = static_cast<CSearchNode*>(s.m_pGpsRoot->children[0]);
    Select(area);
    const std::u16string coordinates = Text(area);
    boxes.typed.push_back(u"Paris");
    Click(CSSearchPage::kRenameGpsItem);
    EXPECT_EQ(boxes.questions.back().initial, coordinates);
    EXPECT_EQ(boxes.questions.back().caption, u"Rename GPS");
    EXPECT_EQ(boxes.questions.back().maxLength, 31u);
    EXPECT_EQ(Text(area), u"Paris");
    // A second rename replaces the name; the spots keep their coordinates.
    boxes.typed.push_back(u"Paris centre");
    Click(CSSearchPage::kRenameGpsItem);
    EXPECT_EQ(s.m_gpsNames.records.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(root / "data/gpsname.set"), 2u + 344u);
    s.RebuildSearchTrees();
    area = static_cast<CSearchNode*>(s.m_pGpsRoot->children[0]);
    EXPECT_EQ(Text(area), u"Paris centre");
    EXPECT_EQ(Names(area), (std::vector<std::u16string>{Place("%.2f%c,%.2f%c", 48.85, 'N', 2.35, 'E'),
                                                         Place("%.2f%c,%.2f%c", 48.88, 'N', 2.35, 'E')}));
    // Cancelled: nothing changes.
    Select(area);
    Click(CSSearchPage::kRenameGpsItem);
    EXPECT_EQ(Text(area), u"Paris centre");
    // A node without a position is never named, even when asked directly.
    const size_t asked = boxes.questions.size();
    s.RenameGpsPlace(s.m_pGpsRoot);
    EXPECT_EQ(boxes.questions.size(), asked);
    EXPECT_EQ(s.m_gpsNames.records.size(), 1u);
}

TEST_F(SearchPageTest, FilesDraggedOverHighlightOnlyTagRows) {
    Seed({{u"/p/a.jpg", DateWord(2015, 3, 1, true), 0, 0, u"sea"}});
    MakePage();
    CSSearchPage& s = *search;
    s.m_pTagRoot->expanded = 1;
    s.m_tree.RebuildRows();
    int32_t tagRow = -1, dateRow = -1;
    for (int32_t i = 0; i < s.m_tree.RowCount(); ++i) {
        if (s.m_tree.m_rows[size_t(i)].node == s.m_pTagRoot->children[0])
            tagRow = i;
        if (s.m_tree.m_rows[size_t(i)].node == s.m_pTimeRoot)
            dateRow = i;
    }
    ASSERT_GE(tagRow, 0);
    const plat::Point onTag{40, tagRow * s.m_tree.m_nRowHeight + 5};
    const plat::Point onDate{40, dateRow * s.m_tree.m_nRowHeight + 5};
    EXPECT_EQ(s.m_tree.OnDragOver(onTag), 1);
    EXPECT_EQ(s.m_tree.DropRow(), tagRow);
    EXPECT_EQ(s.m_tree.OnDragOver(onTag), 0);  // unchanged
    EXPECT_EQ(s.m_tree.OnDragOver(onDate), 0);
    EXPECT_EQ(s.m_tree.DropRow(), -1);
}

// The road through the page: JPEGs with EXIF on disk, their records built and
// saved to an index file at the test's path, the index read back from there,
// a month chosen in the tree, and the grid of the album showing the photos
// with their thumbnails.
TEST_F(SearchPageTest, FromAnIndexFileToPhotosInTheAlbumGrid) {
    struct Shot {
        const char* name;
        const char* date;
        const char* tags;
    } shots[] = {{"harbour.jpg", "2015:03:02 10:00:00", "sea"},
                 {"market.jpg", "2015:03:20 09:30:00", ""},
                 {"snow.jpg", "2015:12:24 16:00:00", "sea winter"}};
    PhotoIndex built;
    for (const Shot& shot : shots) {
        TiffBlock block(false);
        block.Ascii(block.kMain, 271, "Maker");
        block.Ascii(block.kExif, 36867, shot.date);
        if (*shot.tags)
            block.Ascii(block.kMain, 53089, shot.tags);
        const std::string path = root / (std::string("photos/") + shot.name);
        std::filesystem::create_directories(root / "photos");
        ASSERT_TRUE(WriteBytes(path, testexif::JpegWithBlock(block.Build())));
        std::vector<uint8_t> record;
        ASSERT_TRUE(BuildPhotoRecord(plat::FromUtf8(path), record));
        ASSERT_TRUE(built.AppendPhotoRecord(record.data(), record.size()));
    }
    built.SetFilePath(Path("data/photos.idx"));
    ASSERT_TRUE(built.SavePhotoIndex());
    index.SetFilePath(Path("data/photos.idx"));
    ASSERT_TRUE(index.LoadPhotoIndex());

    MakeAlbum();
    CSAlbumPhotoList& grid = album->m_list;
    MakePage(&grid);
    CSSearchPage& s = *search;
    // Drive it as a user would: open the dates, then click the month's row.
    CSearchNode* year = Child(s.m_pTimeRoot, u"2015");
    ASSERT_NE(year, nullptr);
    s.m_pTimeRoot->expanded = year->expanded = 1;
    s.m_tree.RebuildRows();
    int32_t row = -1;
    for (int32_t i = 0; i < s.m_tree.RowCount(); ++i)
        if (Text(s.m_tree.m_rows[size_t(i)].node) == u"Mar")
            row = i;
    ASSERT_GE(row, 0);
    const plat::Point at = driver->ClientPoint(&s.m_tree, {60, row * s.m_tree.m_nRowHeight + 10});
    driver->MoveTo(at);
    driver->Press(at);
    driver->Release(at);
    driver->Frames(3);
    EXPECT_EQ(Listed(grid), (std::vector<std::u16string>{Path("photos/harbour.jpg"), Path("photos/market.jpg")}));
    EXPECT_EQ(std::u16string(grid.PhotoItem(0)->m_szCaption), u"harbour");

    // The tag "sea" across the year boundary.
    Select(Child(s.m_pTagRoot, u"sea"));
    EXPECT_EQ(Listed(grid), (std::vector<std::u16string>{Path("photos/harbour.jpg"), Path("photos/snow.jpg")}));
}

// For a person to look at, written only when ORBISCA_WRITE_SHOTS names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_album --gtest_filter='SearchPageTest.Shot'
TEST_F(SearchPageTest, Shot) {
    if (ShotsFolder().empty())
        GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
    Seed({{u"/p/a.jpg", DateWord(2015, 3, 1, true), 48.85, -2.35, u"Beach sea"},
          {u"/p/b.jpg", DateWord(2015, 4, 2, true), 48.88, -2.35, u"Sunset"},
          {u"/p/c.jpg", DateWord(2014, 12, 24, true), -33.86, -151.21},
          {u"/p/d.png", 0, 0, 0, u"", 4},
          {u"/p/e.jpg", 0}});
    MakePage();
    CSSearchPage& s = *search;
    for (CSearchNode* branch : {s.m_pTimeRoot, s.m_pGpsRoot, s.m_pTagRoot, s.m_pTypeRoot})
        branch->expanded = 1;
    Child(s.m_pTimeRoot, u"2015")->expanded = 1;
    static_cast<CSearchNode*>(s.m_pGpsRoot->children[0])->expanded = 1;
    Select(Child(Child(s.m_pTimeRoot, u"2015"), u"Mar"));
    s.m_tree.OnDragOver(plat::Point{40, 5 + s.m_tree.m_nRowHeight * (s.m_tree.RowCount() - 6)});
    SaveShot(plat::Rect{0, 40, 300, 640}, "search-page.png");
}

}  // namespace

}  // namespace search_page_test
