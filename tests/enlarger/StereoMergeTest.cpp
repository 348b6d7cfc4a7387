// The stereo merge dialog: the alignment search, the shown region and the
// two preview modes, the swap, clicks anywhere on extreme pairs, and the MPO
// file, read back by exiftool and ImageMagick, with its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "EnlargerFixture.h"
#include "enlarger/Merge3DDlg.h"
#include "imagecore/MpoFile.h"
#include "imagecore/support/MergePhotos.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "support/FileBytes.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"

namespace enlargertest {
namespace {

// The pictures always go under the two names Left() and Right(), so a test has to write them
// before it calls Open with loading on. Tests that need no template build a bare C3DMergeDlg of
// their own and leave the member empty.
class StereoMerge : public EnlargerFixture {
protected:
    // TearDown runs before the members are destroyed. Without the reset the dialog would outlive
    // what the base fixture takes down.
    void TearDown() override {
        dialog.reset();
        EnlargerFixture::TearDown();
    }
    // A pair cut from one scene: the right crop's pixel (x + dx, y + dy)
    // shows the left crop's pixel (x, y).
    void WritePair(uint32_t w, uint32_t h, int32_t dx, int32_t dy) {
        // The scene has a border of 40 pixels around the left crop, so offsets of up to 40 either
        // way keep the right crop inside it. With dx 12 and dy -5 the left crop starts at (40, 40)
        // and the right one at (28, 45): scene pixel (40, 40) is then (0, 0) on the left and (12,
        // -5) on the right.
        OwnedBitmap32 scene, left, right;
        const uint32_t m = 40;
        ASSERT_TRUE(testmerge::PaintScene(scene, w + 2 * m, h + 2 * m));
        ASSERT_TRUE(testmerge::CropScene(scene, left, m, m, w, h));
        ASSERT_TRUE(testmerge::CropScene(scene, right, uint32_t(int32_t(m) - dx), uint32_t(int32_t(m) - dy), w, h));
        ASSERT_TRUE(testmerge::WritePhoto(Left(), left));
        ASSERT_TRUE(testmerge::WritePhoto(Right(), right));
    }
    std::string Left() const { return folder.File("left.png"); }
    std::string Right() const { return folder.File("right.png"); }
    // Builds the dialog, loads the pair and initialises it without its loop.
    C3DMergeDlg& Open(bool load = true) {
        dialog = std::make_unique<C3DMergeDlg>();
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(C3DMergeDlg::kTemplateId, rect), 1);
        if (load) {
            EXPECT_TRUE(dialog->LoadPair(plat::FromUtf8(Left()).c_str(), plat::FromUtf8(Right()).c_str()));
        }
        EXPECT_TRUE(dialog->OnInitDialog());
        return *dialog;
    }
    // Hands the dialog the click message directly, so neither the mouse nor the bar's hit testing
    // takes part. The item goes in wparam and the bar in data. Open must have run, since the
    // dialog is dereferenced.
    void Bar(int32_t item) {
        SpriteMessage m{};
        m.code = SM_PANEL_ITEM_CLICK;
        m.wparam = uint64_t(item);
        m.data = &dialog->m_bar;
        m.target = dialog.get();
        dialog->OnSpriteMessage(&m);
    }
    // Two flat pictures of one size as the dialog's pair, without files.
    static void FlatPair(C3DMergeDlg& d, uint32_t w, uint32_t h, uint32_t leftBgr, uint32_t rightBgr) {
        // Colours are packed as 0xRRGGBB and passed on as blue, green, red: 0x1E140A gives 10, 20,
        // 30.
        ASSERT_TRUE(testmerge::PaintFlat(d.m_pictures[0], w, h, leftBgr & 0xFF, (leftBgr >> 8) & 0xFF, leftBgr >> 16));
        ASSERT_TRUE(
            testmerge::PaintFlat(d.m_pictures[1], w, h, rightBgr & 0xFF, (rightBgr >> 8) & 0xFF, rightBgr >> 16));
        d.m_pLeft = &d.m_pictures[0];
        d.m_pRight = &d.m_pictures[1];
    }
    static bool Same(const plat::Rect& a, const plat::Rect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }

    // Declared before the dialog and so destroyed after it.
    TempFolder folder;
    std::unique_ptr<C3DMergeDlg> dialog;
};

TEST_F(StereoMerge, LoadPairFindsTheOffsetAndProposesTheName) {
    WritePair(400, 300, 12, -5);
    C3DMergeDlg& d = Open();
    EXPECT_EQ(d.m_nDx, 12);
    EXPECT_EQ(d.m_nDy, -5);
    EXPECT_EQ(d.m_nMargin, 4);
    // The proposed name is the left picture's path with its extension changed to mpo.
    EXPECT_EQ(std::u16string(d.m_szOutput), plat::FromUtf8(folder.File("left.mpo")));
    // The shown region overlaps both pictures: left (0, 5)-(388, 300), right (12, 0)-(400, 295).
    EXPECT_TRUE(Same(d.m_shown, plat::Rect{0, 5, 388, 300}));
}

TEST_F(StereoMerge, PicturesOfDifferentSizesAreRefused) {
    OwnedBitmap32 a, b;
    ASSERT_TRUE(testmerge::PaintFlat(a, 40, 30, 1, 2, 3));
    // A single row of difference is enough for a refusal.
    ASSERT_TRUE(testmerge::PaintFlat(b, 40, 31, 1, 2, 3));
    ASSERT_TRUE(testmerge::WritePhoto(Left(), a));
    ASSERT_TRUE(testmerge::WritePhoto(Right(), b));
    C3DMergeDlg d;
    EXPECT_FALSE(d.LoadPair(plat::FromUtf8(Left()).c_str(), plat::FromUtf8(Right()).c_str()));
    // The left file is a good one here, so the refusal comes from the right file that does not
    // exist.
    EXPECT_FALSE(d.LoadPair(plat::FromUtf8(Left()).c_str(), plat::FromUtf8(folder.File("none.png")).c_str()));
}

TEST_F(StereoMerge, ShownRegionFollowsTheOffset) {
    C3DMergeDlg d;
    FlatPair(d, 1000, 800, 0x1E140A, 0x1E140A);
    // The area is 500 x 300. A region near 1000 x 800 scales by 300 / 800 = 0.375 for the height
    // and by about 0.5 for the width, so the height decides and the preview is 300 high.
    d.m_previewArea = plat::Rect{10, 100, 510, 400};
    struct Case {
        int32_t dx, dy;
        plat::Rect shown;
    };
    // The region is in the left picture's coordinates: a left pixel counts when the pixel at its
    // place plus the offset exists on the right. With dx -7 the columns start at 7, and with dy 3
    // the rows end at 800 - 3 = 797.
    for (const Case& c : {Case{5, 0, {0, 0, 995, 800}}, Case{-7, 3, {7, 0, 1000, 797}}, Case{0, 0, {0, 0, 1000, 800}}}) {
        d.m_nDx = c.dx;
        d.m_nDy = c.dy;
        d.BuildPreview();
        EXPECT_TRUE(Same(d.m_shown, c.shown)) << c.dx << "," << c.dy;
        // The anaglyph fits the preview area keeping the proportions, centred.
        EXPECT_EQ(d.m_preview.height, 300u);
        EXPECT_EQ(d.m_target.top, 100);
        // Centred means that left and right add up to the area's 10 + 510 = 520. The tolerance of
        // 1 allows for an odd width.
        EXPECT_NEAR(d.m_target.left + d.m_target.right, 520, 1);
    }
}

TEST_F(StereoMerge, AnaglyphTakesRedFromTheLeftBlueFromTheRightAndMixesGreen) {
    C3DMergeDlg d;
    FlatPair(d, 40, 30, 0x1E140A, 0x32C864);  // B, G, R: (10, 20, 30) and (100, 200, 50)
    d.m_previewArea = plat::Rect{0, 0, 80, 60};
    d.BuildPreview();
    ASSERT_TRUE(d.m_preview.HasPixels());
    // Row 10, column 7, at four bytes a pixel in the order blue, green, red, alpha.
    const uint8_t* p = d.m_preview.pixels + 4 * (d.m_preview.width * 10 + 7);
    EXPECT_EQ(p[0], 100);
    // Green is seven eighths of the right picture and one eighth of the left: (1400 + 20) >> 3 =
    // 177.
    EXPECT_EQ(p[1], (7 * 200 + 20) >> 3);
    EXPECT_EQ(p[2], 30);
    EXPECT_EQ(p[3], 255);
    // Side by side: the left picture in the left half, the right one beside it.
    d.m_nMode = C3DMergeDlg::kSideBySide;
    d.BuildPreview();
    const uint32_t w = d.m_preview.width;
    // Red tells the pictures apart, 30 on the left and 50 on the right. It is sampled three pixels
    // in from each end of the top row.
    EXPECT_EQ(d.m_preview.pixels[4 * 3 + 2], 30);
    EXPECT_EQ(d.m_preview.pixels[4 * (w - 3) + 2], 50);
    // In this mode m_target covers just the left picture's half of the preview.
    EXPECT_EQ(d.m_target.Width(), int32_t(w / 2));
}

TEST_F(StereoMerge, SwappingTwiceRestoresPicturesAndOffset) {
    WritePair(400, 300, 12, -5);
    C3DMergeDlg& d = Open();
    Bitmap32* left = d.m_pLeft;
    Bitmap32* right = d.m_pRight;
    Bar(C3DMergeDlg::kSwapItem);
    // A swap exchanges the two pointers. The offset leads from the left picture to the right one,
    // so both its parts change sign.
    EXPECT_EQ(d.m_pLeft, right);
    EXPECT_EQ(d.m_nDx, -12);
    EXPECT_EQ(d.m_nDy, 5);
    Bar(C3DMergeDlg::kSwapItem);
    EXPECT_EQ(d.m_pLeft, left);
    EXPECT_EQ(d.m_pRight, right);
    EXPECT_EQ(d.m_nDx, 12);
    EXPECT_EQ(d.m_nDy, -5);
    // The mode buttons show the mode.
    Bar(C3DMergeDlg::kSideBySideItem);
    EXPECT_EQ(d.m_nMode, C3DMergeDlg::kSideBySide);
    // The two mode buttons exclude each other: checking one clears the other.
    EXPECT_EQ(d.m_bar.FindItem(C3DMergeDlg::kSideBySideItem)->checked, 1);
    EXPECT_EQ(d.m_bar.FindItem(C3DMergeDlg::kRedBlueItem)->checked, 0);
}

TEST_F(StereoMerge, SideBySideAlignsOnlyOnClicksInTheLeftHalf) {
    WritePair(400, 300, 12, -5);
    C3DMergeDlg& d = Open();
    Bar(C3DMergeDlg::kSideBySideItem);
    const plat::Rect click = d.ClickArea();
    // Copied by value, to compare with the dialog's patch after the clicks.
    const plat::Rect patch = d.m_patch;
    // The right picture's half of the preview.
    d.OnLButtonDown(plat::Point{d.m_target.right + (click.right - click.left) / 2, (click.top + click.bottom) / 2}, 0);
    EXPECT_TRUE(Same(d.m_patch, patch));
    d.OnLButtonDown(plat::Point{click.left + 3, click.top + 3}, 0);
    // The moved patch shows that the click was taken; the offset found from the new place must
    // still be the planted one.
    EXPECT_FALSE(Same(d.m_patch, patch));
    EXPECT_EQ(d.m_nDx, 12);
    EXPECT_EQ(d.m_nDy, -5);
}

TEST_F(StereoMerge, ClicksNearTheEdgesOfExtremePairsReadInside) {
    // At 40 to 1 one preview pixel stands for many picture pixels once the width is scaled down,
    // so a click on the border can map far from where the patch still fits.
    WritePair(4000, 100, 3, 1);
    C3DMergeDlg& d = Open();
    const int32_t W = int32_t(d.m_pLeft->width), H = int32_t(d.m_pLeft->height);
    const plat::Rect c = d.ClickArea();
    // Right and bottom are exclusive, so the last pixels inside lie one before them.
    for (const plat::Point p : {plat::Point{c.left, c.top}, plat::Point{c.right - 1, c.top},
                                plat::Point{c.left, c.bottom - 1}, plat::Point{c.right - 1, c.bottom - 1}}) {
        d.OnLButtonDown(p, 0);
        // At the corners the test asks only that the patch lies inside the left picture, not which
        // offset comes out.
        EXPECT_GE(d.m_patch.left, 0);
        EXPECT_GE(d.m_patch.top, 0);
        EXPECT_LE(d.m_patch.right, W);
        EXPECT_LE(d.m_patch.bottom, H);
    }
    // Back in the middle the pair aligns as before.
    d.OnLButtonDown(plat::Point{(c.left + c.right) / 2, (c.top + c.bottom) / 2}, 0);
    EXPECT_EQ(d.m_nDx, 3);
    EXPECT_EQ(d.m_nDy, 1);

    // A pair smaller than its patch keeps its offset.
    OwnedBitmap32 tiny;
    // These files replace the wide pair. The second dialog starts with a fresh offset, so the
    // zeros do not come from the earlier clicks.
    ASSERT_TRUE(testmerge::PaintFlat(tiny, 6, 6, 9, 9, 9));
    ASSERT_TRUE(testmerge::WritePhoto(Left(), tiny));
    ASSERT_TRUE(testmerge::WritePhoto(Right(), tiny));
    C3DMergeDlg small;
    ASSERT_TRUE(small.LoadPair(plat::FromUtf8(Left()).c_str(), plat::FromUtf8(Right()).c_str()));
    EXPECT_EQ(small.m_nDx, 0);
    EXPECT_EQ(small.m_nDy, 0);
}

// --- the MPO file ---

class StereoMpo : public StereoMerge {
protected:
    // Every test of this fixture starts with a loaded dialog. The offset (6, -2) leaves a shown
    // region of 320 - 6 = 314 by 200 - 2 = 198.
    void SetUp() override {
        StereoMerge::SetUp();
        WritePair(320, 200, 6, -2);
        Open();
    }
    std::string Out(const std::string& name = "pair.mpo") const { return folder.File(name); }
    // Reads a little-endian word, or gives 0 where it would pass the end, so a file that is too
    // short fails a comparison instead of being read outside.
    static uint32_t At(const std::vector<uint8_t>& file, size_t offset) {
        return offset + 4 <= file.size() ? plat::GetLE32(file.data() + offset) : 0;
    }
    // With -s3 exiftool prints bare values and with -a it keeps repeated tags, so a tag held by
    // both pictures gives two lines.
    std::string Tag(const std::string& path, const std::string& tag) {
        const ToolResult r = RunTool({"exiftool", "-a", "-s3", "-" + tag, path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }
    CScriptedFileDialogs files;
};

TEST_F(StereoMpo, IndependentReadersFindTwoPicturesOfTheShownRegion) {
    const std::string path = Out();
    ASSERT_TRUE(dialog->WriteMpo(plat::FromUtf8(path).c_str()));
    const std::vector<uint8_t> file = ReadBytes(path);
    const uint32_t first = At(file, 20 + kMpoFirstSizeAt), second = At(file, 20 + kMpoSecondSizeAt);
    const uint32_t start = At(file, 20 + kMpoSecondStartAt);
    // The two sizes add up to the whole file: nothing lies between the pictures or after them.
    EXPECT_EQ(size_t(first) + second, file.size());
    // The stored start counts from a point 28 bytes into the file, so it is 28 less than the first
    // picture's size.
    EXPECT_EQ(size_t(start) + 28, first);
    EXPECT_EQ(file[3], 0xE1);
    // FF D8 opens a JPEG, so the second picture begins exactly where the first ends.
    EXPECT_EQ(file[first], 0xFF);
    EXPECT_EQ(file[first + 1], 0xD8);

    EXPECT_EQ(Tag(path, "NumberOfImages"), "2\n");
    EXPECT_EQ(Tag(path, "MPImageLength"), std::to_string(first) + "\n" + std::to_string(second) + "\n");
    // exiftool counts the start from the file's beginning.
    EXPECT_EQ(Tag(path, "MPImageStart"), "0\n" + std::to_string(first) + "\n");

    // Both pictures are JPEGs of the shown region's size: 314 x 198.
    const ToolResult whole = RunTool({"identify", "-format", "%m %w %h\n", "jpeg:" + path});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(whole.output, "JPEG 314 198\n");
    const ToolResult extracted = RunTool({"exiftool", "-b", "-MPImage2", path});
    ASSERT_EQ(extracted.exitCode, 0);
    const std::string second2 = Out("second.jpg");
    // Built from the string's iterators, the copy runs its full length and does not stop at a zero
    // byte.
    ASSERT_TRUE(WriteBytes(second2, std::vector<uint8_t>(extracted.output.begin(), extracted.output.end())));
    EXPECT_EQ(extracted.output.size(), second);
    const ToolResult right = RunTool({"identify", "-format", "%m %w %h\n", second2});
    EXPECT_EQ(right.exitCode, 0) << right.output;
    EXPECT_EQ(right.output, "JPEG 314 198\n");
}

TEST_F(StereoMpo, SaveAsProposesTheNameAndEndsTheDialog) {
    // The answer has no extension, yet the file is expected as chosen.mpo.
    files.saveAnswers.push_back(plat::FromUtf8(Out("chosen")));
    dialog->OnOK();
    ASSERT_EQ(files.saveRequests.size(), 1u);
    EXPECT_EQ(files.saveRequests[0].initialName, plat::FromUtf8(folder.File("left.mpo")));
    EXPECT_EQ(files.saveRequests[0].defaultExt, u"mpo");
    EXPECT_TRUE(files.saveRequests[0].askOverwrite);
    EXPECT_TRUE(std::filesystem::exists(Out("chosen.mpo")));
    EXPECT_EQ(dialog->m_nEndCode.load(), 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(StereoMpo, BadTemplatesWriteNothingAndKeepTheOldFile) {
    std::vector<uint8_t> shipped;
    ASSERT_TRUE(plat::ReadWholeFile(dialog->m_templatePath, shipped));
    // The slices below go up to byte 90, so a shorter template would put them out of range.
    ASSERT_GT(shipped.size(), 90u);
    std::vector<uint8_t> shortIndex(shipped.begin(), shipped.begin() + 60);
    for (size_t i = 90; i < shipped.size(); ++i)
        shortIndex.push_back(shipped[i]);
    const std::vector<uint8_t> noSecond(shipped.begin(), shipped.begin() + 90);
    const std::vector<uint8_t> old = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        const std::vector<uint8_t>* templ;  // null: no file
    };
    for (const Case& c : {Case{"short index", &shortIndex}, Case{"no second segment", &noSecond}, Case{"none", nullptr}}) {
        const std::string templPath = folder.File("templ.dat");
        // Clears the file of the case before. In the last case nothing is written again, so the
        // template path leads nowhere.
        std::filesystem::remove(templPath);
        if (c.templ) {
            ASSERT_TRUE(WriteBytes(templPath, *c.templ));
        }
        dialog->m_templatePath = plat::FromUtf8(templPath);
        const std::string out = Out("kept.mpo");
        ASSERT_TRUE(WriteBytes(out, old));
        boxes.boxes.clear();
        files.saveAnswers.push_back(plat::FromUtf8(out));
        boxes.answers.push_back(MB_RESULT_YES);  // replace it
        dialog->OnOK();
        EXPECT_EQ(ReadBytes(out), old) << c.name;
        ASSERT_FALSE(boxes.boxes.empty()) << c.name;
        // The question about replacing the file may come first, so the error is looked for in the
        // last box.
        EXPECT_EQ(boxes.boxes.back().text, LookupText(u"unexpect")) << c.name;
        EXPECT_EQ(dialog->m_nEndCode.load(), 0) << c.name;
    }
}

TEST_F(StereoMpo, AWriteThatCannotBeMadeIsReportedAndTheDialogStays) {
    // The folder does not exist, so the file cannot be created. With no old file there is no
    // question either, which leaves exactly one box.
    files.saveAnswers.push_back(plat::FromUtf8(folder.File("missing/pair.mpo")));
    dialog->OnOK();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LookupText(u"unexpect"));
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    EXPECT_EQ(dialog->m_nEndCode.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
}

}  // namespace
}  // namespace enlargertest
