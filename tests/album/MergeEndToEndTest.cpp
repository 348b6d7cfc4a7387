// The three multi-photo merges through the whole program: photos of a folder
// the album shows are selected and the album's commands run. The stack merge
// opens its tab after its advice, the HDR merge runs its dialog to OK and
// opens the result, and the stereo merge writes an MPO file through the
// scripted save dialog that exiftool and ImageMagick read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "album/AlbumPage.h"
#include "engine/AlgorithmThread.h"
#include "enlarger/HDRDialog.h"
#include "enlarger/Merge3DDlg.h"
#include "imagecore/support/MergePhotos.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "album/support/AlbumApp.h"
#include "support/RunTool.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;

// Drives merge commands on generated photos and checks what the user would see. Each test writes
// its photos, queues the answers for message boxes and the save dialog, builds a list of steps and
// hands it to Run, which carries them out. The steps start with Selected, dispatch one album
// command and end with Close, so the last queued box answer is the one for the close question.
// What the checks need after Run is kept in the fixture: secondTitle, the texts in boxes and the
// requests in files.
class MergeEndToEnd : public albumtest::AlbumAppFixture {
protected:
    // Shifted crops of one scene, each at its own brightness.
    void WritePhotos(std::initializer_list<const char*> names, uint32_t w, uint32_t h,
                     std::initializer_list<double> gains = {}) {
        // The scene is 40 pixels larger each way than a photo, so every crop offset below (at most
        // 24) keeps the crop inside it.
        OwnedBitmap32 scene;
        ASSERT_TRUE(testmerge::PaintScene(scene, w + 40, h + 40));
        // One offset per photo, so a call may name at most three. The second and third differ from
        // the first by 3 or 4 pixels each way, which leaves the merge a small shift to deal with.
        const uint32_t at[][2] = {{20, 20}, {23, 17}, {16, 24}};
        size_t i = 0;
        for (const char* name : names) {
            OwnedBitmap32 crop;
            ASSERT_TRUE(testmerge::CropScene(scene, crop, at[i][0], at[i][1], w, h));
            // Photos beyond the end of the gains list keep their brightness.
            const double gain = i < gains.size() ? gains.begin()[i] : 1.0;
            // Scales three bytes of each four-byte pixel and leaves the fourth alone. The cap
            // comes before the cast because a double above 255 does not fit uint8_t: 200 at gain
            // 1.3 gives 260 and is stored as 255.
            for (uint32_t k = 0; k < crop.byteSize; ++k)
                if (k % 4 != 3)
                    crop.pixels[k] = uint8_t(std::min(255.0, crop.pixels[k] * gain));
            ASSERT_TRUE(testmerge::WritePhoto(folder + "/" + name, crop));
            ++i;
        }
    }
    // The steps that show the folder and select the photos of the captions.
    std::vector<Step> Selected(std::initializer_list<std::u16string_view> captions) {
        // The captions are copied because the steps run after this call has returned, when the
        // caller's list may be gone.
        std::vector<std::u16string> wanted(captions.begin(), captions.end());
        return {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
                CUiDriver::Act([this] { EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/"))); }),
                CUiDriver::WaitFor([this, wanted] {
                    CSAlbumPage* album = Album();
                    size_t found = 0;
                    for (int32_t i = 0; album && i < album->m_list.ItemCount(); ++i) {
                        CPhotoItem* item = album->m_list.PhotoItem(i);
                        const bool chosen =
                            std::find(wanted.begin(), wanted.end(), item->m_szCaption) != wanted.end();
                        // Set both ways, so a photo that is not wanted loses any selection it had.
                        item->m_bSelected = chosen ? 1 : 0;
                        found += chosen;
                    }
                    // The wait repeats until the list shows all wanted photos, since the folder
                    // may still be filling. Captions must be unique in the folder: a second match
                    // would push the count past the target.
                    return found == wanted.size();
                })};
    }
    // The texts of the boxes shown, without the close question at the end.
    std::vector<std::u16string> Texts() const {
        // An unexpected box also ends up here, so a comparison with the expected texts fails and
        // shows its message.
        std::vector<std::u16string> out;
        for (const auto& b : boxes.boxes)
            out.push_back(b.text);
        if (!out.empty() && out.back() == LookupText(u"closeProgram"))
            out.pop_back();
        return out;
    }
    // Keeps the second tab's title once it is there.
    Step SecondTab() {
        return CUiDriver::WaitFor([this] {
            if (Tabs()->PageCount() != 2)
                return false;
            // Copied while the program still runs, because the tests compare it after Run has
            // returned.
            secondTitle = Tabs()->Page(1)->m_szTitle;
            return true;
        });
    }
    std::u16string secondTitle;
    CScriptedFileDialogs files;
};

TEST_F(MergeEndToEnd, TheStackMergeOpensItsTabAfterItsAdvice) {
    WritePhotos({"a.png", "b.png", "c.png"}, 1280, 1024);
    // The first answer is for the advice box, the second for the close question.
    boxes.answers = {MB_RESULT_OK, MB_RESULT_YES};
    std::vector<Step> steps = Selected({u"a", u"b", u"c"});
    steps.push_back(Dispatched([this] { Album()->RunAlbumCommand(2001); }));
    steps.push_back(SecondTab());
    steps.push_back(Close());
    EXPECT_EQ(Run({}, steps), 0);
    EXPECT_EQ(Texts(), std::vector<std::u16string>{LookupText(u"Sharpensuggest")});
    // The title is built from the name of the first photo, a.png, with the merge word put before
    // the extension.
    EXPECT_EQ(secondTitle, u"a(" + std::u16string(LookupText(u"merge")) + u").png");
}

TEST_F(MergeEndToEnd, TheHdrMergeRunsItsDialogToOkAndOpensTheResult) {
    WritePhotos({"dark.png", "mid.png", "bright.png"}, 1280, 1024, {0.6, 1.0, 1.3});
    boxes.answers = {MB_RESULT_NO, MB_RESULT_YES};  // no tripod; close
    std::vector<Step> steps = Selected({u"dark", u"mid", u"bright"});
    steps.push_back(Dispatched([this] { Album()->RunAlbumCommand(2002); }));
    // Waiting for the algorithm thread to go idle as well keeps the brightness check and the click
    // from running in the middle of a computation.
    steps.push_back(CUiDriver::WaitFor([this] {
        return driver->TopModal<CHDRDialog>() != nullptr && !theAlgorithmThread.m_bBusy.load();
    }));
    steps.push_back(CUiDriver::Act([this] {
        CHDRDialog* hdr = driver->TopModal<CHDRDialog>();
        // The photos were written at gains 0.6 and 1.0, so this fails if the dialog puts them in
        // each other's place.
        EXPECT_EQ(hdr->m_pMiddle->brightness > hdr->m_pDark->brightness, true);
        driver->Click(hdr->GetControl(1));
    }));
    steps.push_back(SecondTab());
    steps.push_back(Close());
    EXPECT_EQ(Run({}, steps), 0);
    EXPECT_EQ(Texts(), std::vector<std::u16string>{LookupText(u"tripodused")});
    // Here the name comes from the middle exposure, although dark.png is written and listed first.
    EXPECT_EQ(secondTitle, u"mid(" + std::u16string(LookupText(u"merge")) + u").png");
}

TEST_F(MergeEndToEnd, TheStereoMergeWritesAnMpoFileOthersRead) {
    WritePhotos({"left.png", "right.png"}, 400, 300);
    const std::string out = folder + "/pair.mpo";
    files.saveAnswers.push_back(plat::FromUtf8(out));
    // Only the close question is expected, so one answer is enough and Texts must come back empty.
    boxes.answers = {MB_RESULT_YES};
    std::vector<Step> steps = Selected({u"left", u"right"});
    steps.push_back(Dispatched([this] { Album()->RunAlbumCommand(2003); }));
    steps.push_back(CUiDriver::WaitFor([this] { return driver->TopModal<C3DMergeDlg>() != nullptr; }));
    steps.push_back(CUiDriver::Act([this] { driver->Click(driver->TopModal<C3DMergeDlg>()->GetControl(1)); }));
    // Close must wait until the dialog has gone, or it would arrive while the merge is still open.
    steps.push_back(CUiDriver::WaitFor([this] { return driver->TopModal<C3DMergeDlg>() == nullptr; }));
    steps.push_back(Close());
    EXPECT_EQ(Run({}, steps), 0);
    EXPECT_TRUE(Texts().empty());
    ASSERT_EQ(files.saveRequests.size(), 1u);
    // The proposed name is the left photo's with the extension changed; the scripted answer then
    // replaces it with pair.mpo.
    EXPECT_EQ(files.saveRequests[0].initialName, plat::FromUtf8(folder + "/left.mpo"));
    const ToolResult count = RunTool({"exiftool", "-s3", "-NumberOfImages", out});
    EXPECT_EQ(count.output, "2\n");
    // The jpeg: prefix makes ImageMagick read the file as JPEG whatever its extension, as a reader
    // that knows nothing of MPO would.
    const ToolResult jpeg = RunTool({"identify", "-format", "%m\n", "jpeg:" + out});
    EXPECT_EQ(jpeg.exitCode, 0) << jpeg.output;
    EXPECT_EQ(jpeg.output, "JPEG\n");
}

}  // namespace
