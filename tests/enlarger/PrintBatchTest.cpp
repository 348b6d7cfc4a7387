// Batch printing: the packing of copies on pages, the page strip while
// printing, the quarter turn, the named sizes file, and the dialog (its size
// and copy lists, custom and full-page copies, presets kept in the file, and
// a whole run that prints two pages read back by poppler's tools).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "PrintFixture.h"
#include "engine/AlgorithmThread.h"
#include "enlarger/PrintBatchDlg.h"
#include "enlarger/PrintLayout.h"
#include "enlarger/PrintPaperSizes.h"
#include "platform/ByteOrder.h"
#include "tests/support/RefusedPictures.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"

namespace printtest {
namespace {

// ------------------------------------------------------------------ layout

struct Cell {
    // Distances are in tenths of a millimetre from the paper's top-left corner, so 254 make an
    // inch. Pages count from 0, and -1 means the copy has not been placed.
    int32_t page, left, top, right, bottom;
    bool operator==(const Cell&) const = default;
};

Cell CellOf(const PrintCopy& c) { return Cell{c.page, c.cellLeft, c.cellTop, c.cellRight, c.cellBottom}; }

// Feeds CPrintLayout directly, without a dialog or picture files. A test collects copies with Add,
// calls Arrange once, then reads the result through Cells or layout.m_layout.
class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        // The paper is 8 x 10.5 inches: 2032 / 254 = 8 and 2667 / 254 = 10.5. The expected cells
        // in these tests all follow from these two numbers.
        layout.SetPaper(2032, 2667, CPrintManage::TenthMmToInches(2032), CPrintManage::TenthMmToInches(2667));
        photo.path = u"/p/a.jpg";
    }
    // Sizes are in inches. The returned reference points into the vector, so it holds only until
    // the next Add, whose push_back may move the copies.
    PrintCopy& Add(double w, double h) {
        PrintCopy c;
        c.width = w;
        c.height = h;
        c.photo = &photo;
        photo.copies.push_back(c);
        return photo.copies.back();
    }
    // Works on a duplicate of the collected copies, so photo.copies keeps its unplaced state. The
    // layout lists copies by pointer, which is why the duplicates live in the photos member and
    // not in a local: Cells reads them after this returns.
    void Arrange() {
        photos.clear();
        auto p = std::make_unique<BatchPrintPhoto>();
        p->copies = photo.copies;
        // The duplicated copies still point to the fixture's photo, so each is pointed to the
        // photo that now owns it.
        for (PrintCopy& c : p->copies)
            c.photo = p.get();
        photos.push_back(std::move(p));
        layout.Arrange(photos);
    }
    // Cells come in the layout's order, which is not the order of the Add calls: larger copies
    // come first.
    std::vector<Cell> Cells() const {
        std::vector<Cell> out;
        for (const PrintCopy* c : layout.m_layout)
            out.push_back(CellOf(*c));
        return out;
    }

    CPrintLayout layout;
    BatchPrintPhoto photo;
    std::vector<std::unique_ptr<BatchPrintPhoto>> photos;
};

TEST_F(Layout, FourBySixCopiesTakeHalvesAndTheThirdOpensAPage) {
    for (int i = 0; i < 3; ++i)
        Add(4, 6);
    Arrange();
    EXPECT_EQ(layout.m_nPages, 2);
    // A 4 x 6 copy is 1016 x 1524 tenths. Upright it is too tall for a half page of 1333, but
    // turned to 1524 x 1016 it fits. Halving 2667 gives 1333 and leaves the odd tenth to the lower
    // half, which therefore runs from 1333 to 2667.
    EXPECT_EQ(Cells(), (std::vector<Cell>{{0, 0, 0, 2032, 1333}, {0, 0, 1333, 2032, 2667}, {1, 0, 0, 2032, 1333}}));
}

TEST_F(Layout, AFullPageCopyTakesThePageAndTheNextStartsAnother) {
    // 8 x 10.5 inches is exactly the paper, so a copy that equals the page must still count as
    // fitting.
    Add(8, 10.5);
    Add(4, 6);
    Arrange();
    EXPECT_EQ(layout.m_nPages, 2);
    EXPECT_EQ(Cells(), (std::vector<Cell>{{0, 0, 0, 2032, 2667}, {1, 0, 0, 2032, 1333}}));
}

TEST_F(Layout, SmallCopiesFillTheFreeHalvesFirst) {
    Add(2, 3);
    Add(4, 6);
    for (int i = 0; i < 3; ++i)
        Add(3, 2);
    Arrange();
    // The 4 x 6 copy takes one half. The other four are 508 x 762 or 762 x 508 tenths, and a
    // quarter page of 1016 x 666 holds one of them lying down, so the second half has room for all
    // four and no new page may open.
    EXPECT_EQ(layout.m_nPages, 1);
    const std::vector<Cell> cells = Cells();
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0], (Cell{0, 0, 0, 2032, 1333}));  // the largest first
    for (size_t i = 0; i < cells.size(); ++i) {
        int32_t cw = 0, ch = 0;
        // Only the answer matters here: each copy must fit the cell it was given. The drawn size
        // in cw and ch is not looked at.
        EXPECT_TRUE(CopyInCell(*layout.m_layout[i], cw, ch)) << i;
        for (size_t k = 0; k < i; ++k) {
            const Cell& a = cells[i];
            const Cell& b = cells[k];
            // Two cells are apart when one ends at or before the start of the other on either
            // axis, so a shared edge is allowed. Pages need no comparison because everything lies
            // on one page.
            const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
            EXPECT_TRUE(apart) << i << " overlaps " << k;
        }
    }
}

TEST_F(Layout, ACopyLargerThanThePaperEndsThePlacing) {
    Add(4, 6);
    // 10 x 12 inches is 2540 x 3048 tenths, more than the paper in both directions. As the largest
    // copy it comes first, so the 4 x 6 copy stays unplaced too, although it would fit by itself.
    Add(10, 12);
    Arrange();
    EXPECT_EQ(layout.m_nPages, 0);
    for (const PrintCopy* c : layout.m_layout)
        EXPECT_EQ(c->page, -1);
}

TEST_F(Layout, ACopyAHairLargerThanItsCellIsSqueezedIn) {
    PrintCopy& c = Add(4.01, 6);  // 1018 tenths: takes a half of 1016
    // The cell is set by hand instead of by Arrange, so that the limit of CopyInCell can be tried
    // on its own.
    c.cellRight = 1016;
    c.cellBottom = 1524;
    int32_t cw = 0, ch = 0;
    ASSERT_TRUE(CopyInCell(c, cw, ch));
    EXPECT_EQ(cw, 1016);
    EXPECT_EQ(ch, 1524);
    // Now the copy is 18 tenths too wide instead of 2, and that is no longer squeezed. Turning
    // does not help, since the other side is 1524.
    c.cellRight = 1000;
    EXPECT_FALSE(CopyInCell(c, cw, ch));
}

TEST(PrintPages, TheStripFollowsThePageBeingPrinted) {
    // The printed page is kept in the middle of the strip where possible: first is page - 1, held
    // between 0 and count - perView. Page 3 of 5 gives 2, page 4 would give 3 but stops at 5 - 3 =
    // 2, and with fewer pages than places the strip starts at 0.
    const struct {
        int32_t page, count, perView, first;
    } cases[] = {{3, 5, 3, 2}, {0, 5, 3, 0}, {1, 5, 3, 0}, {2, 5, 3, 1}, {4, 5, 3, 2}, {1, 2, 3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FirstPageWhilePrinting(c.page, c.count, c.perView), c.first) << c.page << " of " << c.count;
}

TEST(PrintPages, AQuarterTurnCounterClockwise) {
    OwnedBitmap32 p, t;
    ASSERT_TRUE(p.Create(3, 2));
    // Indexing runs on from row 0 into row 1, which relies on the rows lying next to each other in
    // memory. The result is read the same way below.
    for (uint32_t i = 0; i < 6; ++i)
        p.Row32(0)[i] = i;  // rows 0 1 2 / 3 4 5
    ASSERT_TRUE(TurnCounterClockwise(p, &t));
    ASSERT_EQ(t.width, 2u);
    ASSERT_EQ(t.height, 3u);
    // The right column becomes the top row.
    const uint32_t expected[6] = {2, 5, 1, 4, 0, 3};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(t.Row32(0)[i], expected[i]) << i;
}

// ------------------------------------------------------------ sizes file

using Bytes = std::vector<uint8_t>;

// Builds a file with any record size: two bytes of little-endian record size, then the first
// recordSize bytes of every full 80-byte record. With presets given, recordSize must not exceed
// 80, or the copy would run past its record. With 0 only the two size bytes remain.
Bytes SizesFile(uint16_t recordSize, const std::vector<PaperSizePreset>& presets) {
    const Bytes full = PaperSizeFileBytes(presets);
    Bytes out(2, 0);
    plat::PutLE16(out.data(), recordSize);
    // For the second preset and a record size of 20, this takes bytes 82 to 101 of the full file:
    // 2 for the head, 80 for the first record, then 20.
    for (size_t i = 0; i < presets.size(); ++i)
        out.insert(out.end(), full.begin() + 2 + std::ptrdiff_t(i * 80),
                   full.begin() + 2 + std::ptrdiff_t(i * 80 + recordSize));
    return out;
}

PaperSizePreset Preset(const char16_t* name, double w, double h) {
    PaperSizePreset p;
    p.width = w;
    p.height = h;
    // The name field has 32 units, the last of them needed for the end, so 31 can be used.
    plat::StrCopy(p.name, 32, name);
    return p;
}

TEST(PaperSizes, RecordSizesOfTheFile) {
    const std::vector<PaperSizePreset> two{Preset(u"4x6", 4, 6), Preset(u"A5", 5.83, 8.27)};
    std::vector<PaperSizePreset> out{Preset(u"old", 1, 1)};

    // A record size of 0 is a valid file without sizes. The list starts with an old entry to show
    // that parsing replaces the contents and does not append.
    ASSERT_TRUE(ParsePaperSizeFile(SizesFile(0, two).data(), SizesFile(0, two).size(), out));
    EXPECT_TRUE(out.empty());

    const Bytes whole = PaperSizeFileBytes(two);
    // 2 bytes of head and two records of 80.
    ASSERT_EQ(whole.size(), 162u);
    ASSERT_TRUE(ParsePaperSizeFile(whole.data(), whole.size(), out));
    ASSERT_EQ(out.size(), 2u);
    // Compares whole records, so the units after the end of each name have to survive the round
    // trip as well.
    EXPECT_EQ(std::memcmp(out.data(), two.data(), 160), 0);

    // Too large a record refuses the file and keeps the list.
    const Bytes large = SizesFile(81, {});
    EXPECT_FALSE(ParsePaperSizeFile(large.data(), large.size(), out));
    // The two entries are those of the parse before.
    EXPECT_EQ(out.size(), 2u);

    // Short records fill the start of a zeroed one; a partial end is dropped.
    Bytes shortRecords = SizesFile(20, two);
    shortRecords.push_back(7);
    // After the head there are 2 x 20 + 1 bytes: two records and one byte over, which must not
    // become a third.
    ASSERT_TRUE(ParsePaperSizeFile(shortRecords.data(), shortRecords.size(), out));
    ASSERT_EQ(out.size(), 2u);
    // Width and height take 16 of the 20 bytes, so both come through whole and 4 bytes are left
    // for the name. "A5" fills those exactly and gets its end from the zeroed rest of the record.
    EXPECT_EQ(out[1].width, 5.83);
    EXPECT_EQ(std::u16string(out[1].name), u"A5");
    EXPECT_EQ(std::u16string(out[0].name), u"4x");  // 20 bytes hold two units of the name

    // A name without an end is ended in its last unit; a size that is no size is dropped.
    PaperSizePreset longName = Preset(u"", 2, 3);
    for (char16_t& c : longName.name)
        c = u'x';
    const Bytes odd = PaperSizeFileBytes({longName, Preset(u"neg", -4, 6), Preset(u"zero", 4, 0)});
    ASSERT_TRUE(ParsePaperSizeFile(odd.data(), odd.size(), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::u16string(out[0].name).size(), 31u);
}

// Writes the seed corpus of the sizes harness when ORBISCA_WRITE_FUZZ_SEEDS
// names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_enlarger --gtest_filter='FuzzSeeds.PaperSize'
TEST(FuzzSeeds, PaperSize) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string folder = std::string(root) + "/PaperSize";
    std::filesystem::create_directories(folder);
    const std::vector<PaperSizePreset> two{Preset(u"4x6", 4, 6), Preset(u"A5 \u00e4", 5.83, 8.27)};
    Bytes partial = PaperSizeFileBytes(two);
    // Cutting 9 of the 162 bytes leaves one whole record and 71 bytes of the second.
    partial.resize(partial.size() - 9);
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"two.set", PaperSizeFileBytes(two)},
        {"empty.set", PaperSizeFileBytes({})},
        {"short-records.set", SizesFile(20, two)},
        {"size-zero.set", SizesFile(0, two)},
        {"partial-end.set", partial},
        {"no-size.set", PaperSizeFileBytes({Preset(u"neg", -4, 6), Preset(u"zero", 4, 0)})},
    };
    for (const auto& seed : seeds)
        ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(folder + "/" + seed.name), seed.bytes.data(), seed.bytes.size()));
}

// -------------------------------------------------------------- the dialog

class BatchPrint : public PrintFixture {
protected:
    void SetUp() override {
        PrintFixture::SetUp();
        PaperSizePresets sizes;
        // Stored from large to small, so a list that shows them from small to large must have
        // sorted them. The poster is larger than the 8 x 10.5 inch paper.
        sizes.m_presets = {Preset(u"Poster", 11, 17), Preset(u"5x7", 5, 7), Preset(u"4x6", 4, 6),
                           Preset(u"2x3", 2, 3)};
        ASSERT_TRUE(sizes.Save());
        for (int i = 0; i < 2; ++i) {
            // A landscape and a portrait photo, red on the left and blue on the
            // right, large enough for 4 x 6 inches at 300 ppi.
            const uint32_t w = i == 0 ? 1800 : 1200, h = i == 0 ? 1200 : 1800;
            OwnedBitmap32 p;
            ASSERT_TRUE(p.Create(w, h));
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    p.Row32(y)[x] = x < w / 2 ? 0xFFE02020u : 0xFF2020E0u;
            photos.push_back(folder.Path() + (i == 0 ? "/harbour.png" : "/tower.png"));
            ASSERT_TRUE(p.SaveFile(plat::FromUtf8(photos.back()).c_str(), false));
        }
    }
    // Adds both photos, creates the dialog and calls OnInitDialog directly, without a modal run.
    // The size list built here already leaves out what does not fit the paper, so a test sets up
    // the chooser before calling this. The result goes to opened because ASSERT macros cannot be
    // used in a function that returns a value; the test asserts it.
    std::unique_ptr<CBatchPrintDlg> Open() {
        auto d = std::make_unique<CBatchPrintDlg>();
        for (const std::string& p : photos)
            EXPECT_TRUE(d->AddPhoto(plat::FromUtf8(p).c_str()));
        plat::Rect rect{};
        EXPECT_EQ(d->CreateFromTemplate(CBatchPrintDlg::kTemplateId, rect), 1) << plat::ToUtf8(d->LastError());
        opened = d->OnInitDialog();
        return d;
    }
    // Reads only the top level of the tree, which is enough because photos and their copies are
    // rows of the same level. A row without text gives an empty string.
    static std::vector<std::u16string> Rows(const CFlatSimpleList* list) {
        std::vector<std::u16string> out;
        for (const CTreeNode* n : list->m_root.children)
            out.push_back(n->text ? n->text : u"");
        return out;
    }
    // Hands the click message straight to the dialog, so its effect is complete when this returns.
    static void Panel(CBatchPrintDlg& d, int32_t id) {
        SpriteMessage m;
        m.code = SM_PANEL_ITEM_CLICK;
        m.wparam = uint64_t(id);
        d.OnSpriteMessage(&m);
    }
    // The size row and the copy row, then the panel item.
    static void Add(CBatchPrintDlg& d, int32_t sizeRow, int32_t copyRow, int32_t item) {
        d.m_pSizeList->SelectRow(sizeRow, false, false);
        d.m_pCopyList->SelectRow(copyRow, false, false);
        Panel(d, item);
    }
    // Fills in the size that row 0 of the size list, the custom one, stands for. Call it before an
    // Add with size row 0.
    static void Custom(CBatchPrintDlg& d, const char16_t* w, const char16_t* h) {
        d.m_pWidthEdit->SetText(w);
        d.m_pHeightEdit->SetText(h);
    }

    // Paths of the written files: the landscape photo first, then the portrait one. The copy list
    // shows their names without folder and extension.
    std::vector<std::string> photos;
    bool opened = false;
};

TEST_F(BatchPrint, SizesThatFitAreListedByAreaAndCopiesCountPerSize) {
    chooser.destination = 1;
    chooser.media = 1;
    auto d = Open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(Rows(d->m_pSizeList), (std::vector<std::u16string>{u"Custom print size", u"2x3", u"4x6", u"5x7"}));
    EXPECT_EQ(Rows(d->m_pCopyList), (std::vector<std::u16string>{u"harbour", u"tower"}));
    // The poster does not fit and is not listed; the rows stand for the sizes they show.
    EXPECT_EQ(std::u16string(d->m_sizes.m_presets[size_t(d->SizeOfRow(3))].name), u"5x7");

    // Size row 3 is 5x7 and row 2 is 4x6. The larger size is added first, yet the copy rows follow
    // the order of the sizes, and equal copies share one row with a count.
    Add(*d, 3, 0, CBatchPrintDlg::kAddCopy);
    Add(*d, 2, 0, CBatchPrintDlg::kAddCopy);
    Add(*d, 2, 0, CBatchPrintDlg::kAddCopy);
    EXPECT_EQ(Rows(d->m_pCopyList), (std::vector<std::u16string>{u"harbour", u"4x6(2)", u"5x7(1)", u"tower"}));
    EXPECT_EQ(d->m_pCopyList->m_nSelected, 0);  // the photo's row again
    // Counts copies and not rows: two of 4x6 and one of 5x7.
    EXPECT_EQ(d->m_nCopyCount, 3);
    d->m_pCopyList->SelectRow(1, false, false);
    // Removing on a row with a count takes one copy away; the row goes only with its last copy.
    Panel(*d, CBatchPrintDlg::kRemoveCopy);
    EXPECT_EQ(Rows(d->m_pCopyList), (std::vector<std::u16string>{u"harbour", u"4x6(1)", u"5x7(1)", u"tower"}));

    // Custom 5 x 7 and 7 x 5 are two rows; removing the first leaves the second.
    Custom(*d, u"5", u"7");
    Add(*d, 0, 3, CBatchPrintDlg::kAddCopy);
    Custom(*d, u"7", u"5");
    // Row 4 is the custom copy just added under tower. A selected copy row stands for its photo,
    // so this copy goes to tower as well.
    Add(*d, 0, 4, CBatchPrintDlg::kAddCopy);
    // Custom copies have a row each and no count. The custom 5 x 7 is not merged with the named
    // 5x7 size either.
    EXPECT_EQ(Rows(d->m_pCopyList),
              (std::vector<std::u16string>{u"harbour", u"4x6(1)", u"5x7(1)", u"tower", u"Custom copy (5.00 x 7.00)",
                                           u"Custom copy (7.00 x 5.00)"}));
    d->m_pCopyList->SelectRow(4, false, false);
    Panel(*d, CBatchPrintDlg::kRemoveCopy);
    ASSERT_EQ(d->m_photos[1]->copies.size(), 1u);
    EXPECT_EQ(d->m_photos[1]->copies[0].width, 7);

    // A custom size larger than the paper is refused; a photo row removes the photo.
    Custom(*d, u"9", u"12");
    Add(*d, 0, 3, CBatchPrintDlg::kAddCopy);
    // The refusal shows one message and adds no copy, as tower's rows at the end of this test
    // confirm.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"This size does not fit on the paper.");
    d->m_pCopyList->SelectRow(0, false, false);
    Panel(*d, CBatchPrintDlg::kRemoveCopy);
    // Harbour's 4x6 and 5x7 rows went with the photo.
    EXPECT_EQ(Rows(d->m_pCopyList), (std::vector<std::u16string>{u"tower", u"Custom copy (7.00 x 5.00)"}));
    d->Detach();
}

// A file that cannot be read, or is too large to be, has no picture to print:
// neither the opener's adding nor browsing lists it.
TEST_F(BatchPrint, FilesThatCannotBeReadStayOutOfTheList) {
    const std::string bad = folder.Path() + "/bad.tga", damaged = folder.Path() + "/damaged.jpg",
                      huge = folder.Path() + "/huge.bmp";
    ASSERT_TRUE(refusedpictures::WriteUnreadable(bad));
    ASSERT_TRUE(refusedpictures::WriteUnreadable(damaged));
    ASSERT_TRUE(refusedpictures::WriteTooLarge(huge));
    const std::vector<std::string> refused = {bad, damaged, huge};
    chooser.destination = 1;
    chooser.media = 1;
    // Not made with Open, because the refused files have to be offered before the dialog is
    // created, as an opener would do.
    auto d = std::make_unique<CBatchPrintDlg>();
    for (const std::string& p : refused)
        EXPECT_FALSE(d->AddPhoto(plat::FromUtf8(p).c_str())) << p;
    EXPECT_TRUE(d->AddPhoto(plat::FromUtf8(photos[0]).c_str()));
    plat::Rect rect{};
    ASSERT_EQ(d->CreateFromTemplate(CBatchPrintDlg::kTemplateId, rect), 1);
    ASSERT_TRUE(d->OnInitDialog());
    // One browse answers with four files and the readable one is second, so a refused file must
    // not stop those after it from being tried.
    files.openAnswers.push_back({plat::FromUtf8(bad), plat::FromUtf8(photos[1]), plat::FromUtf8(huge),
                                 plat::FromUtf8(damaged)});
    Panel(*d, CBatchPrintDlg::kAddPhoto);
    EXPECT_EQ(Rows(d->m_pCopyList), (std::vector<std::u16string>{u"harbour", u"tower"}));
    d->Detach();
}

TEST_F(BatchPrint, AFullPageCopyIsThePaperLessAHundredth) {
    chooser.destination = 1;
    chooser.media = 1;
    auto d = Open();
    ASSERT_TRUE(opened);
    // Row -1 clears the selection.
    d->m_pCopyList->SelectRow(-1, false, false);
    Panel(*d, CBatchPrintDlg::kFullPageCopy);
    // 8 - 0.01 and 10.5 - 0.01 inches. The edits show the size that the copies get.
    EXPECT_EQ(d->m_pWidthEdit->GetText(), u"7.99");
    EXPECT_EQ(d->m_pHeightEdit->GetText(), u"10.49");
    for (const auto& photo : d->m_photos) {  // no photo selected: every photo
        ASSERT_EQ(photo->copies.size(), 1u);
        EXPECT_EQ(photo->copies[0].width, 7.99);
        EXPECT_EQ(photo->copies[0].height, 10.49);
    }
    d->Detach();
}

TEST_F(BatchPrint, NamedSizesAreSavedAndDeletedInTheFile) {
    chooser.destination = 1;
    chooser.media = 1;
    auto d = Open();
    ASSERT_TRUE(opened);
    Add(*d, 1, 0, CBatchPrintDlg::kAddCopy);  // 2x3
    Add(*d, 3, 0, CBatchPrintDlg::kAddCopy);  // 5x7
    Custom(*d, u"3.5", u"5");
    // The answer to the question for a name has to be waiting before the save is clicked.
    boxes.typed = {u"Wallet"};
    Add(*d, 0, 0, CBatchPrintDlg::kSaveSize);
    // The new size goes to the end and the list is not sorted again: by area, 3.5 x 5 = 17.5 would
    // stand between 2x3 and 4x6.
    EXPECT_EQ(Rows(d->m_pSizeList),
              (std::vector<std::u16string>{u"Custom print size", u"2x3", u"4x6", u"5x7", u"Wallet"}));
    PaperSizePresets stored;
    // Read back through a second object, so this checks the file and not the dialog's memory. The
    // five are the four from SetUp, with the poster that is not listed, and the new one.
    ASSERT_TRUE(stored.Load());
    ASSERT_EQ(stored.m_presets.size(), 5u);
    EXPECT_EQ(std::u16string(stored.m_presets[4].name), u"Wallet");
    EXPECT_EQ(stored.m_presets[4].width, 3.5);

    // Deleting 4x6 keeps every copy at its own size.
    d->m_pSizeList->SelectRow(2, false, false);
    Panel(*d, CBatchPrintDlg::kDeleteSize);
    EXPECT_EQ(Rows(d->m_pSizeList), (std::vector<std::u16string>{u"Custom print size", u"2x3", u"5x7", u"Wallet"}));
    // The 5x7 size moved up a place when 4x6 went. Its copy must follow it and not end up with the
    // size that now stands in the old place.
    EXPECT_EQ(Rows(d->m_pCopyList), (std::vector<std::u16string>{u"harbour", u"2x3(1)", u"5x7(1)", u"tower"}));
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.m_presets.size(), 4u);
    // The last one can go too.
    for (int i = 0; i < 3; ++i) {
        // The same row each time, because the next size moves up into it: 2x3, then 5x7, then
        // Wallet.
        d->m_pSizeList->SelectRow(1, false, false);
        Panel(*d, CBatchPrintDlg::kDeleteSize);
    }
    EXPECT_EQ(Rows(d->m_pSizeList), (std::vector<std::u16string>{u"Custom print size"}));
    // Copies whose named size is gone keep their measurements and are listed as custom ones.
    EXPECT_EQ(Rows(d->m_pCopyList),
              (std::vector<std::u16string>{u"harbour", u"Custom copy (2.00 x 3.00)", u"Custom copy (5.00 x 7.00)",
                                           u"tower"}));
    d->Detach();
}

TEST_F(BatchPrint, ArrangedCopiesPrintOnTwoPages) {
    // Comes before Open, since the chosen destination also decides the paper.
    const std::string pdf = ChoosePdfFile("batch.pdf");
    auto d = Open();
    ASSERT_TRUE(opened);
    Add(*d, 2, 0, CBatchPrintDlg::kAddCopy);  // 4x6 of the landscape photo
    Add(*d, 2, 0, CBatchPrintDlg::kAddCopy);
    // Copy row 2 is tower now: harbour's two copies share row 1.
    Add(*d, 2, 2, CBatchPrintDlg::kAddCopy);  // and of the portrait one
    // Adding copies does not place them; only AutoArrange does.
    EXPECT_EQ(d->m_layout.m_nPages, 0);
    d->AutoArrange();
    ASSERT_EQ(d->m_layout.m_nPages, 2);
    // Any change of copies drops the arrangement: nothing reaches a removed copy.
    d->m_pCopyList->SelectRow(1, false, false);
    Panel(*d, CBatchPrintDlg::kRemoveCopy);
    EXPECT_EQ(d->m_layout.m_nPages, 0);
    EXPECT_TRUE(d->m_layout.m_layout.empty());
    Add(*d, 2, 0, CBatchPrintDlg::kAddCopy);
    d->AutoArrange();
    ASSERT_EQ(d->m_layout.m_nPages, 2);

    d->OnOK();  // prepares on the algorithm thread, then prints
    EXPECT_EQ(d->m_nState.load(), int32_t(CBatchPrintDlg::kPreparing));
    // Each turn waits for the worker and then runs a frame, so that the dialog can handle what the
    // worker sent and go on. The limit of 200 turns makes a run that hangs fail at the end code
    // below instead of looping for ever.
    for (int i = 0; i < 200 && d->m_nEndCode.load() == 0; ++i) {
        theAlgorithmThread.WaitWhileBusy();
        driver->Frames(1);
    }
    // Reported before the end code is asserted, so that a failed run also shows the messages it
    // gave.
    for (const auto& b : boxes.boxes)
        ADD_FAILURE() << plat::ToUtf8(b.text);
    ASSERT_EQ(d->m_nEndCode.load(), 1);
    // Harbour's two 4x6 copies share one rendering and tower has its own. The PDF still holds
    // three images, one for each placed copy.
    EXPECT_EQ(d->m_prepare.m_copies.size(), 2u);  // one rendering per photo and size

    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 2);
    // 8.5 inches at 72 points.
    EXPECT_NEAR(info.widthPt, 612, 0.5);  // the Letter sheet
    const std::vector<PdfImage> images = ReadPdfImages(pdf);
    ASSERT_EQ(images.size(), 3u);
    for (const PdfImage& image : images) {
        EXPECT_EQ(image.width, 1800);  // rendered upright at 1200 x 1800, turned for the wide cells
        EXPECT_EQ(image.height, 1200);
    }
    // Pages count from 1 here, but from 0 in the layout.
    EXPECT_EQ(images[0].page, 1);
    EXPECT_EQ(images[1].page, 1);
    EXPECT_EQ(images[2].page, 2);
    // Page 2 holds one copy in its top half (the printable area starts 5 in).
    const plat::Rect box = InkBox(RasterisePage(pdf, 2, 20, folder.Path() + "/batch"));
    // At 20 pixels per inch the upper cell of 1333 tenths is about 105 pixels high and starts at
    // 5, so it ends near 110. Ink below that would lie in the other half.
    EXPECT_LT(box.top, 25);
    EXPECT_LT(box.bottom, 111);
    d->Detach();
}

}  // namespace
}  // namespace printtest
