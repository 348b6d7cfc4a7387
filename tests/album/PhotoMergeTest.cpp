// The album's multi-photo merges: which photos are taken (folders skipped,
// RAW refused after the first, a file that cannot be read named, the
// similarity question), the HDR reference,
// the stack average through the alignment records (edges, uncovered pixels,
// hundreds of photos, the name of the result), the alignment runs with the
// tripod block, and the hand-over to the HDR and stereo dialogs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "album/AlbumPage.h"
#include "album/PhotoMerge.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "enlarger/HDRDialog.h"
#include "enlarger/Merge3DDlg.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/Layer.h"
#include "imagecore/support/MergePhotos.h"
#include "platform/Text.h"
#include "shell/MessageDlg.h"
#include "shell/support/TabsFixture.h"
#include "tests/support/RefusedPictures.h"
#include "ui/resources/StringTable.h"

namespace {

// Adds an album page, one algorithm thread and a scripted dialog runner to the tabs fixture. Tests
// fill the album's list and then either run a menu command, which goes through choice and
// alignment, or call BuildMergedDocument with records of their own. Results are read from the
// message boxes, the opened tab or the recorded dialog fields.
class PhotoMerge : public shelltest::TabsFixture {
protected:
    void SetUp() override {
        TabsFixture::SetUp();
        // The thread object is global, so whatever an earlier test left running is stopped before
        // this test starts its own.
        theAlgorithmThread.Shutdown();
        SetRenderWindowAlive(true);
        ASSERT_EQ(theAlgorithmThread.CreateThread(1), 1);
        album = std::make_unique<CSAlbumPage>(u"Album");
        ASSERT_TRUE(album->Create(page.get(), nullptr, 7, plat::Rect{0, 0, 1000, 600}, 1));
        page->AddChild(album.get());
        album->SetRect(0, 0, 1000, 600);
        // The runner captures this fixture, so the previous one is kept and put back in TearDown
        // before the fixture is destroyed.
        previousRunner = SetShellDialogRunner([this](CDialogSprite& d) { return RunDialog(d); });
    }
    void TearDown() override {
        SetShellDialogRunner(previousRunner);
        // The page was given a plain pointer to the album, which this fixture owns, so the album
        // is detached before it is destroyed.
        album->Detach();
        album->Release(0);
        album.reset();
        // Merged pictures open as tabs. Closing the first one until none is left works because
        // each close moves the others down.
        while (tabs->PageCount() > 0)
            ClosePage(tabs->Page(0));
        theAlgorithmThread.Shutdown();
        // This global outlives the fixture; clearing it keeps a later test from reaching a sprite
        // that is gone.
        AlgorithmNotifySprite = nullptr;
        TabsFixture::TearDown();
    }
    // The dialogs the merges open: recorded, then ended by the test's script.
    int32_t RunDialog(CDialogSprite& d) {
        ++dialogs;
        // The dialog is only sure to exist during this call, so the fields the tests look at are
        // copied out here.
        if (auto* stereo = dynamic_cast<C3DMergeDlg*>(&d))
            stereoOutput = stereo->m_szOutput;
        if (auto* hdr = dynamic_cast<CHDRDialog*>(&d)) {
            // Cleared first, so the list describes the latest HDR dialog and not several in a row.
            hdrAlignments.clear();
            for (const HdrSource& s : hdr->m_sources)
                hdrAlignments.push_back(s.alignment);
        }
        return 2;
    }
    std::string Photo(const std::string& name, const Bitmap32& picture) {
        const std::string path = folder.File(name);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(testmerge::WritePhoto(path, picture));
        return path;
    }
    // A grid item for the file, selected or not, at the end of the list.
    CPhotoItem* Item(const std::string& path, int32_t type = IMAGE_FILE_PNG, bool selected = true) {
        // The type is taken from the caller and not from the file, which lets a test list a PNG
        // file as RAW or a path as a folder. The list holds the item, so RemoveAllItems ends the
        // use of the pointer.
        CPhotoItem* item = album->m_list.AddPhotoItem(type, plat::FromUtf8(path).c_str());
        EXPECT_NE(item, nullptr);
        item->m_bSelected = selected ? 1 : 0;
        return item;
    }
    // The texts of all boxes in the order shown. Comparing the whole list also catches a box that
    // should not have appeared.
    std::vector<std::u16string> Texts() const {
        std::vector<std::u16string> out;
        for (const auto& b : boxes.boxes)
            out.push_back(b.text);
        return out;
    }
    // Expected texts are looked up by key, so the tests hold whatever the wording in the string
    // table.
    static std::u16string Text(const char16_t* key) { return LookupText(key); }
    // Crops of one scene: 1280 x 1024 photos moved by a few pixels.
    void WriteAlignedSet(const std::vector<std::string>& names, uint32_t height = 1024) {
        OwnedBitmap32 scene;
        ASSERT_TRUE(testmerge::PaintScene(scene, 1400, 1200));
        // Top left corners of the crops. The second photo starts 4 pixels right of and 3 above the
        // first, and the crops fit the 1400 x 1200 scene: 64 + 1280 = 1344 and 57 + 1100 = 1157 at
        // the tallest used here.
        const uint32_t at[][2] = {{60, 60}, {64, 57}, {55, 63}};
        for (size_t i = 0; i < names.size(); ++i) {
            OwnedBitmap32 crop;
            // Only the second photo takes the height argument, so a caller can make one photo
            // differ from the rest.
            ASSERT_TRUE(testmerge::CropScene(scene, crop, at[i % 3][0], at[i % 3][1], 1280, i == 1 ? height : 1024));
            Photo(names[i], crop);
        }
    }
    const Bitmap64* MergedPixels() {
        // Null unless exactly one tab with one layer is open, so callers assert on the result. The
        // pixels belong to that tab's document and must not be used after the tab is closed.
        if (tabs->PageCount() != 1)
            return nullptr;
        shelltest::CFakeImagePage* opened = PageAt(0);
        return opened && opened->doc.layers.size() == 1 ? &opened->doc.layers[0]->pixels : nullptr;
    }

    std::unique_ptr<CSAlbumPage> album;
    ShellDialogRunner previousRunner;
    int dialogs = 0;
    std::u16string stereoOutput;
    std::vector<MergeSourceRecord> hdrAlignments;
};

// --- choosing the photos ---

TEST_F(PhotoMerge, ChoiceSkipsFoldersRefusesLaterRawAndAsksAboutOtherScenes) {
    OwnedBitmap32 scene, a, b, other;
    ASSERT_TRUE(testmerge::PaintScene(scene, 80, 60));
    ASSERT_TRUE(testmerge::CropScene(scene, a, 0, 0, 40, 30));
    ASSERT_TRUE(testmerge::CropScene(scene, b, 2, 1, 40, 30));
    // Upright where the others are wide, 30 x 40 against 40 x 30, which is enough to bring up the
    // similarity question.
    ASSERT_TRUE(testmerge::CropScene(scene, other, 0, 0, 30, 40));
    const std::string pa = Photo("a.png", a), pb = Photo("b.png", b), po = Photo("c.png", other);
    std::filesystem::create_directory(folder.File("sub"));
    // The stereo result is proposed under the first photo's name, in its folder, with the
    // extension mpo.
    const std::u16string proposed = plat::FromUtf8(folder.File("a.mpo"));
    const std::u16string notSame = FormatText(u"photonotsame", u"%s", u"c.png");
    const std::string bad = folder.File("bad.tga"), huge = folder.File("huge.bmp");
    ASSERT_TRUE(refusedpictures::WriteUnreadable(bad));
    ASSERT_TRUE(refusedpictures::WriteTooLarge(huge));
    const auto cannotOpen = [](const char16_t* name) { return FormatText(u"ErrOpeninbat", u"%s", name); };
    struct Case {
        const char* name;
        std::function<void()> fill;
        std::vector<int32_t> answers;
        std::vector<std::u16string> texts;
        int dialogs;
    };
    // The RAW cases list ordinary PNG files under the RAW type, so the refusal rests on the item's
    // type and its place in the list. Answering Yes to the similarity question only lets the merge
    // go on: photos of unequal size still end in an error and no dialog opens.
    const Case cases[] = {
        {"nothing selected", [&] { Item(pa, IMAGE_FILE_PNG, false), Item(pb, IMAGE_FILE_PNG, false); }, {}, {}, 0},
        {"a folder is skipped", [&] { Item(pa), Item(folder.File("sub"), CPhotoItem::kFolderType), Item(pb); }, {}, {}, 1},
        {"a RAW photo first is taken", [&] { Item(pa, IMAGE_FILE_RAW), Item(pb); }, {}, {}, 1},
        {"a RAW photo later is refused", [&] { Item(pa), Item(pb, IMAGE_FILE_RAW); }, {}, {Text(u"cannotmergeraw")}, 0},
        {"another scene, No", [&] { Item(pa), Item(po); }, {MB_RESULT_NO}, {notSame}, 0},
        {"another scene, Yes", [&] { Item(pa), Item(po); }, {MB_RESULT_YES}, {notSame, Text(u"unexpect")}, 0},
        {"a later photo that cannot be read is named", [&] { Item(pa), Item(bad, IMAGE_FILE_TGA); }, {},
         {cannotOpen(u"bad.tga")}, 0},
        {"a first photo that cannot be read is named", [&] { Item(bad, IMAGE_FILE_TGA), Item(pa); }, {},
         {cannotOpen(u"bad.tga")}, 0},
        {"a photo too large is named", [&] { Item(pa), Item(huge, IMAGE_FILE_BMP); }, {}, {cannotOpen(u"huge.bmp")}, 0},
    };
    for (const Case& c : cases) {
        // The fixture lives through the whole table, so the list, boxes, answers and recordings
        // are reset for each case.
        album->m_list.RemoveAllItems();
        boxes.boxes.clear();
        boxes.answers.assign(c.answers.begin(), c.answers.end());
        dialogs = 0;
        stereoOutput.clear();
        c.fill();
        album->RunAlbumCommand(2003);
        EXPECT_EQ(Texts(), c.texts) << c.name;
        EXPECT_EQ(dialogs, c.dialogs) << c.name;
        // Without a dialog there is no proposed name to compare.
        if (c.dialogs) {
            EXPECT_EQ(stereoOutput, proposed) << c.name;
        }
    }
    // Two photos are what the stereo merge takes.
    album->m_list.RemoveAllItems();
    boxes.boxes.clear();
    Item(pa), Item(pb), Item(pa);
    album->RunAlbumCommand(2003);
    EXPECT_EQ(Texts(), std::vector<std::u16string>{Text(u"leftright")});
}

TEST_F(PhotoMerge, HdrReferenceIsTheMedianOfThreeAndTheDarkerOfTwo) {
    struct Case {
        std::vector<uint8_t> b;
        size_t reference;
    };
    // The values are one brightness per photo and the result is an index, not a brightness. In
    // 120, 40, 200 the median 120 stands first, so the answer is 0; 40, 200, 120 gives 2. Two
    // equal photos give the second.
    const Case cases[] = {{{40, 120, 200}, 1}, {{200, 120, 40}, 1}, {{120, 40, 200}, 0},
                          {{40, 200, 120}, 2}, {{90, 90}, 1},         {{30, 90}, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(HdrReferenceIndex(c.b.data(), c.b.size()), c.reference) << int(c.b[0]) << " " << int(c.b[1]);
}

TEST_F(PhotoMerge, CountsAndSizesAreCheckedBeforeAnyAlignment) {
    OwnedBitmap32 grey, small;
    ASSERT_TRUE(testmerge::PaintFlat(grey, 8, 8, 120, 120, 120));
    const std::string g = Photo("g.png", grey);
    ASSERT_TRUE(testmerge::PaintScene(small, 200, 150));
    const std::string s1 = Photo("s1.png", small), s2 = Photo("s2.png", small);
    struct Case {
        const char* name;
        uint32_t command;
        std::vector<std::string> photos;
        std::u16string text;
    };
    // The 8 x 8 photos are also far too small to align, yet the message is about their number, so
    // the count is checked first. Small photos in a permitted number get a different text from
    // each command.
    const Case cases[] = {
        {"one photo to stack", 2001, {g}, Text(u"2photoatleast")},
        {"four exposures", 2002, {g, g, g, g}, Text(u"2or3photo")},
        {"two hundred exposures", 2002, std::vector<std::string>(200, g), Text(u"2or3photo")},
        {"small photos stacked", 2001, {s1, s2}, Text(u"unexpect")},
        {"small exposures", 2002, {s1, s2}, Text(u"toosmalltoalign")},
    };
    for (const Case& c : cases) {
        album->m_list.RemoveAllItems();
        boxes.boxes.clear();
        for (const std::string& p : c.photos)
            Item(p);
        album->RunAlbumCommand(c.command);
        ASSERT_FALSE(boxes.boxes.empty()) << c.name;
        // Only the last box is compared, so a question asked before the refusal does not fail the
        // case.
        EXPECT_EQ(boxes.boxes.back().text, c.text) << c.name;
        EXPECT_EQ(tabs->PageCount(), 0) << c.name;
        // The counter is not reset between cases, so one dialog in any of them shows up here.
        EXPECT_EQ(dialogs, 0) << c.name;
    }
}

// --- the stack average ---

TEST_F(PhotoMerge, IdenticalPhotosGiveTheWorkingCopyOfThePhotoToTheLastPixel) {
    OwnedBitmap32 photo;
    // Odd sides, so that a loop working in even steps or blocks would show at the right and bottom
    // edges.
    ASSERT_TRUE(testmerge::PaintScene(photo, 37, 23));
    const std::string p = Photo("a.png", photo);
    // Calling this directly leaves out the choice and the alignment. A default record is the
    // identity, so each pixel is averaged with itself and must come back unchanged.
    album->BuildMergedDocument({Item(p), Item(p)}, {MergeSourceRecord{}, MergeSourceRecord{}});
    EXPECT_EQ(Texts(), std::vector<std::u16string>{Text(u"Sharpensuggest")});
    const Bitmap64* merged = MergedPixels();
    ASSERT_NE(merged, nullptr);
    OwnedBitmap64 expected;
    ASSERT_TRUE(expected.FromBitmap32(&photo, kColourModeSrgb));
    // Checked before the memcmp, which reads expected.byteSize bytes from both pictures.
    ASSERT_EQ(merged->byteSize, expected.byteSize);
    EXPECT_EQ(std::memcmp(merged->pixels, expected.pixels, expected.byteSize), 0);
    // The tab, its document and layer names.
    shelltest::CFakeImagePage* opened = PageAt(0);
    // The mark goes between the name and the extension, and the path keeps the photo's folder. The
    // layer below keeps the plain name of the first photo.
    EXPECT_EQ(std::u16string(opened->doc.path), plat::FromUtf8(folder.File("a(")) + Text(u"merge") + u").png");
    EXPECT_EQ(std::u16string(opened->m_szTitle), u"a(" + Text(u"merge") + u").png");
    EXPECT_EQ(std::u16string(opened->doc.layers[0]->name), u"a.png");
    EXPECT_EQ(opened->doc.layers[0]->addedLayer, 0u);
}

TEST_F(PhotoMerge, ShiftedSamplesCoverAllButTheLastColumns) {
    OwnedBitmap32 photo;
    ASSERT_TRUE(testmerge::PaintScene(photo, 30, 12));
    const std::string p = Photo("a.png", photo);
    MergeSourceRecord right5;
    // A pixel at x is taken from the photo at x + 5. With a width of 30, columns 25 to 29 have no
    // source.
    right5.tx = 5;
    const uint32_t w = photo.width, h = photo.height;
    // Works out the expected average by hand in 8 bits, converts it to the working format and
    // compares every byte with the merged picture.
    const auto expect = [&](bool referenceToo) {
        OwnedBitmap32 mean;
        ASSERT_TRUE(testmerge::PaintFlat(mean, w, h, 0, 0, 0));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint32_t own = photo.pixels[(y * w + x) * 4 + c];
                    const uint32_t moved = x + 5 < w ? photo.pixels[(y * w + x + 5) * 4 + c] : 0;
                    // With the reference in the stack, a pixel both photos cover is their mean
                    // rounded down, so 101 and 104 give 102, and the last five columns keep the
                    // reference's own value. An uncovered photo must not count as black in the
                    // mean. Without the reference those columns stay black.
                    uint32_t v = 0;
                    if (referenceToo)
                        v = x + 5 < w ? (own + moved) / 2 : own;
                    else
                        v = x + 5 < w ? moved : 0;
                    mean.pixels[(y * w + x) * 4 + c] = uint8_t(v);
                }
        OwnedBitmap64 working;
        ASSERT_TRUE(working.FromBitmap32(&mean, kColourModeSrgb));
        const Bitmap64* merged = MergedPixels();
        ASSERT_NE(merged, nullptr);
        ASSERT_EQ(merged->byteSize, working.byteSize);
        EXPECT_EQ(std::memcmp(merged->pixels, working.pixels, working.byteSize), 0) << referenceToo;
        if (!referenceToo) {
            // The last pixel of the last row is covered by no photo: black, but fully opaque.
            const uint16_t* corner = merged->Row(h - 1) + 4 * (w - 1);
            EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
            EXPECT_EQ(corner[3], 0xFFFF);
        }
        // MergedPixels accepts only a single open tab, so this one is closed before the next
        // merge.
        ClosePage(tabs->Page(0));
    };
    album->BuildMergedDocument({Item(p), Item(p)}, {MergeSourceRecord{}, right5});
    expect(true);
    // Both photos are shifted, so nothing covers the last five columns.
    album->BuildMergedDocument({Item(p), Item(p)}, {right5, right5});
    expect(false);
}

TEST_F(PhotoMerge, ThreeHundredWhitePhotosStayWhite) {
    OwnedBitmap32 white;
    ASSERT_TRUE(testmerge::PaintFlat(white, 8, 8, 255, 255, 255));
    const std::string p = Photo("w.png", white);
    // The same item 300 times. The sum for a white channel is 300 x 255 = 76500, which would wrap
    // to 10964 in 16 bits and come out dark.
    std::vector<CPhotoItem*> photos(300, Item(p));
    album->BuildMergedDocument(photos, std::vector<MergeSourceRecord>(300));
    const Bitmap64* merged = MergedPixels();
    ASSERT_NE(merged, nullptr);
    OwnedBitmap64 expected;
    ASSERT_TRUE(expected.FromBitmap32(&white, kColourModeSrgb));
    EXPECT_EQ(std::memcmp(merged->pixels, expected.pixels, expected.byteSize), 0);
}

TEST_F(PhotoMerge, PhotosThatCannotBeMergedOpenNothing) {
    OwnedBitmap32 a, b;
    ASSERT_TRUE(testmerge::PaintFlat(a, 8, 8, 1, 2, 3));
    ASSERT_TRUE(testmerge::PaintFlat(b, 9, 8, 1, 2, 3));
    const std::string pa = Photo("a.png", a), pb = Photo("b.png", b);
    MergeSourceRecord unusable;
    unusable.valid = 0;
    // Three failures in turn, matched by the three texts below: widths of 8 and 9, a record marked
    // as not valid, and a file that does not exist. The first two share a message.
    album->BuildMergedDocument({Item(pa), Item(pb)}, {MergeSourceRecord{}, MergeSourceRecord{}});
    album->BuildMergedDocument({Item(pa), Item(pa)}, {MergeSourceRecord{}, unusable});
    album->BuildMergedDocument({Item(pa), Item(folder.File("gone.png"))}, {MergeSourceRecord{}, MergeSourceRecord{}});
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{Text(u"Cannotalign"), Text(u"Cannotalign"), Text(u"unexpect")}));
    EXPECT_EQ(tabs->PageCount(), 0);
}

TEST_F(PhotoMerge, MergedPathKeepsFolderAndExtension) {
    EXPECT_EQ(MergedPhotoPath(u"/p/a.jpg", u"Merge"), u"/p/a(Merge).jpg");
    // The dot belongs to the folder, so the name has no extension and the mark goes at the end.
    EXPECT_EQ(MergedPhotoPath(u"/p.d/a", u"M"), u"/p.d/a(M)");
    // An overlong path is cut to 1,023 units.
    EXPECT_EQ(MergedPhotoPath(std::u16string(2000, u'x'), u"M").size(), 1023u);
}

// --- with alignment ---

TEST_F(PhotoMerge, ShiftedPhotosAreAlignedAndStacked) {
    WriteAlignedSet({"a.png", "b.png"});
    for (const char* n : {"a.png", "b.png"})
        Item(folder.File(n));
    // The whole path from selection to opened tab, with the shift found by the program and not
    // given by the test.
    album->RunAlbumCommand(2001);
    EXPECT_EQ(Texts(), std::vector<std::u16string>{Text(u"Sharpensuggest")});
    ASSERT_EQ(tabs->PageCount(), 1);
    EXPECT_EQ(std::u16string(PageAt(0)->m_szTitle), u"a(" + Text(u"merge") + u").png");
    // Aligned onto the reference (b), the average is b's picture where both cover.
    const Bitmap64* merged = MergedPixels();
    ASSERT_NE(merged, nullptr);
    OwnedBitmap32 b;
    ASSERT_TRUE(b.LoadFile(plat::FromUtf8(folder.File("b.png")).c_str()));
    OwnedBitmap64 expected;
    ASSERT_TRUE(expected.FromBitmap32(&b, kColourModeSrgb));
    // The largest difference on a grid of every seventh pixel. The margin of 100 pixels is far
    // wider than the shift of 4 and 3, so only places both photos cover are compared.
    int64_t worst = 0;
    for (uint32_t y = 100; y < 900; y += 7)
        for (uint32_t x = 100; x < 1180; x += 7)
            for (int c = 0; c < 3; ++c)
                worst = std::max<int64_t>(worst, std::abs(int64_t(merged->Row(y)[4 * x + c]) - expected.Row(y)[4 * x + c]));
    EXPECT_LT(worst, 2500) << "a misaligned photo would blur the texture";
}

TEST_F(PhotoMerge, ADifferentSizeAfterYesFailsTheAlignment) {
    // The second photo is 1100 high and the first 1024.
    WriteAlignedSet({"a.png", "b.png"}, 1100);
    Item(folder.File("a.png"));
    Item(folder.File("b.png"));
    // The one answer lets the unequal photo through the similarity question; the alignment then
    // fails and no tab opens.
    boxes.answers = {MB_RESULT_YES};
    album->RunAlbumCommand(2001);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{FormatText(u"photonotsame", u"%s", u"b.png"), Text(u"unexpect")}));
    EXPECT_EQ(tabs->PageCount(), 0);
}

TEST_F(PhotoMerge, WithTheTripodAFailedSearchIsMergedWithTheIdentity) {
    WriteAlignedSet({"a.png", "b.png"});
    OwnedBitmap32 flat;
    ASSERT_TRUE(testmerge::PaintFlat(flat, 1280, 1024, 250, 250, 250));
    // The same size as the others, so no similarity question comes up, but evenly coloured, so the
    // search finds nothing to match.
    Photo("c.png", flat);
    for (const char* n : {"a.png", "b.png", "c.png"})
        Item(folder.File(n));
    boxes.answers = {MB_RESULT_YES};  // on a tripod
    album->RunAlbumCommand(2002);
    // The tripod question is the only box: the failed search for the third photo adds no message
    // of its own.
    EXPECT_EQ(Texts(), std::vector<std::u16string>{Text(u"tripodused")});
    ASSERT_EQ(hdrAlignments.size(), 3u);
    // a or b is the reference; the other one moved by a few pixels.
    const MergeSourceRecord& a = hdrAlignments[0];
    const MergeSourceRecord& b = hdrAlignments[1];
    // Whichever is the reference, the other carries the shift of about 4 and 3 pixels, so the
    // horizontal parts together exceed 2.
    EXPECT_GT(std::abs(a.tx) + std::abs(b.tx), 2.0);
    const MergeSourceRecord& c = hdrAlignments[2];
    // The third photo is handed to the dialog as usable, with no shift and a scale of 1, instead
    // of stopping the merge.
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.tx, 0);
    EXPECT_EQ(c.ty, 0);
    EXPECT_EQ(c.m11, 1);
    EXPECT_EQ(c.m22, 1);
}

}  // namespace
