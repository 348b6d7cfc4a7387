/*
 * Records undo steps on a small three-layer document, jumps between them and compares the document
 * with the state noted when a step was made. A recorded step is an entry in memory plus a range of
 * bytes in one history file, so tests damage either side on its own to see which failures replay
 * survives. The first step is a snapshot of the whole document; later steps hold less and need the
 * steps before them, back to the nearest snapshot. Hook calls go to a shared recorder, installed
 * before a test body and removed after it.
 */
#include "imagecore/UndoHistory.h"

#include "imagecore/DocRecords.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "imagecore/support/TestDocuments.h"
#include "imagecore/support/TestJpeg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using testdoc::HookRecorder;

// Grey levels that are multiples of 16 pass the lossy pixel stream exactly.
uint16_t Grey(int k) { return uint16_t(0x1000 + 0x130 * k); }

// Fills the three colour channels with one grey and leaves the fourth at 0xFFFF. Since the layer
// is even, its first value can stand for the whole of it in Greys.
void Paint(CZKDoc& doc, size_t layer, uint16_t grey) {
    Bitmap64& p = doc.layers[layer]->pixels;
    for (uint64_t i = 0; i < uint64_t(p.width) * p.height * 4; ++i)
        p.pixels[i] = i % 4 == 3 ? 0xFFFF : grey;
}

// The grey of every layer's first pixel, layer by layer: the state a step left.
std::vector<int> Greys(const CZKDoc& doc) {
    std::vector<int> out;
    // A layer without pixels gives -1, which no 16-bit grey can equal, so a layer that lost its
    // pixels shows up as a mismatch and not as a crash.
    for (const CZKLayer* layer : doc.layers)
        out.push_back(layer->pixels.pixels ? layer->pixels.pixels[0] : -1);
    return out;
}

class UndoHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testdoc::MakeDocument(&doc, 3, 8, 6));
        for (size_t i = 0; i < 3; ++i)
            Paint(doc, i, Grey(0));
        file = folder / "history.dat";
        // The file exists, empty, before the first step is recorded, and its path is copied into
        // the history's fixed-length buffer.
        ASSERT_TRUE(testjpeg::WriteBytes(file, {}));
        plat::StrCopy(history.historyPath, kHistoryPathLength, plat::FromUtf8(file));
        history.document = &doc;
        history.panel = testdoc::FakePanel();
        HookRecorder::Install();
    }
    // GoogleTest calls this even after a failed ASSERT in the body, so the hooks don't leak into
    // the next test.
    void TearDown() override { HookRecorder::Uninstall(); }

    int Add(int type, int layer = -1, const char16_t* text = u"step") {
        return history.AddHistoryStep(type, layer, text, 0, 0, nullptr, 0);
    }
    // Records steps 0 .. n - 1: step k paints layer k % 3 with Grey(k) and
    // records that layer (the first step becomes a snapshot). The state each
    // step left is kept in `states`.
    void RecordPaintedSteps(int n) {
        // After step 4, for example, the layers hold Grey(3), Grey(4) and Grey(2): layer 0 was
        // painted at steps 0 and 3, layer 1 at 1 and 4, layer 2 at 2. Step 0 paints the grey that
        // SetUp already left, so it changes nothing.
        for (int k = 0; k < n; ++k) {
            Paint(doc, size_t(k % 3), Grey(k));
            ASSERT_EQ(Add(kStepLayer, k % 3), 1) << "step " << k;
            states.push_back(Greys(doc));
        }
    }
    std::vector<uint8_t> FileBytes() const { return testjpeg::ReadBytes(file); }
    void PutFileByte(uint64_t at, uint8_t value) const {
        // Opening for both reading and writing keeps the existing bytes; writing alone would empty
        // the file. The stream closes on return, so the byte is on its way to the file before the
        // next replay reads it.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(at));
        f.put(char(value));
    }

    // Members are destroyed from the last to the first: the history goes before the document it
    // points to, and the folder with the history file goes last.
    TempFolder folder;
    std::string file;
    CZKDoc doc;
    CUndoHistory history;
    std::vector<std::vector<int>> states;
};

TEST_F(UndoHistoryTest, FirstStepOfAnyTypeIsASnapshot) {
    const uint8_t rect[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    for (int type : {kStepLayer, kStepLayerRect, kStepLayerProperties, kStepDocument}) {
        SCOPED_TRACE(type);
        // Clearing makes the next step a first step again, so each type is tried from the same
        // start.
        history.Clear();
        ASSERT_EQ(history.AddHistoryStep(type, -1, u"first", 0, 0, rect, sizeof rect), 1);
        ASSERT_EQ(history.entries.size(), 1u);
        const HistoryEntry& e = history.entries[0];
        EXPECT_EQ(e.type, kStepDocument);
        EXPECT_EQ(e.offset, 0u);
        EXPECT_EQ(e.layerId, -1);
        // The snapshot fills the file from offset 0 to its end; nothing else is stored beside it.
        EXPECT_EQ(e.size, FileBytes().size());
        EXPECT_EQ(e.ownedBuffer, 0u);
        EXPECT_EQ(history.current, 0);
    }
}

TEST_F(UndoHistoryTest, LayerStepOnAOneLayerDocumentIsASnapshot) {
    // The higher index goes first, so that index 1 still names the intended layer afterwards.
    doc.DeleteLayer(2);
    doc.DeleteLayer(1);
    ASSERT_EQ(Add(kStepDocument), 1);
    ASSERT_EQ(Add(kStepLayer, 0), 1);
    EXPECT_EQ(history.entries[1].type, kStepDocument);
}

TEST_F(UndoHistoryTest, LayerStepsOverThreeCanvasesBringASnapshot) {
    // Every layer covers the canvas: each layer step adds 1.0.
    RecordPaintedSteps(7);
    std::vector<int> types;
    for (const HistoryEntry& e : history.entries)
        types.push_back(e.type);
    // Step 0 is a snapshot with ratio 0, and steps 1 to 4 raise it to 1, 2, 3 and 4. When step 4
    // is added the ratio is 3.0, not yet over three, so it stays a layer step. When step 5 is
    // added it is 4.0, and the step becomes a snapshot.
    EXPECT_EQ(types, (std::vector<int>{255, 12, 12, 12, 12, 255, 12}));
    // The snapshot at step 5 set the sum back to 0, and step 6 added one canvas.
    EXPECT_DOUBLE_EQ(history.changeRatio, 1.0);
    // Steps lie back to back.
    for (size_t i = 1; i < history.entries.size(); ++i)
        EXPECT_EQ(history.entries[i].offset, history.entries[i - 1].offset + history.entries[i - 1].size);
    // The entry keeps both id and index. Replay goes by the id, as the test with a wrong id shows.
    EXPECT_EQ(history.entries[2].layerId, int32_t(doc.layers[2]->id));
    EXPECT_EQ(history.entries[2].layerIndex, 2);
}

TEST_F(UndoHistoryTest, GoingBackAndAddingDropsTheLaterSteps) {
    RecordPaintedSteps(6);
    ASSERT_EQ(history.GoToHistoryStep(2, 1), 1);
    EXPECT_EQ(history.current, 2);
    EXPECT_EQ(Greys(doc), states[2]);
    ASSERT_EQ(history.GoToHistoryStep(4, 1), 1) << "forward again";
    EXPECT_EQ(Greys(doc), states[4]);
    ASSERT_EQ(history.GoToHistoryStep(2, 1), 1);

    // Grey(20) is used by no recorded step, so finding it later proves that the new step was
    // replayed and not the dropped one.
    Paint(doc, 0, Grey(20));
    ASSERT_EQ(Add(kStepLayer, 0), 1);
    ASSERT_EQ(history.entries.size(), 4u);
    EXPECT_EQ(history.current, 3);
    // The new step takes the place in the file where the dropped step 3 began, so the steps stay
    // back to back.
    EXPECT_EQ(history.entries[3].offset, history.entries[2].offset + history.entries[2].size);
    const std::vector<int> now = Greys(doc);
    ASSERT_EQ(history.GoToHistoryStep(1, 1), 1);
    EXPECT_EQ(Greys(doc), states[1]);
    ASSERT_EQ(history.GoToHistoryStep(3, 1), 1);
    EXPECT_EQ(Greys(doc), now);
    // Four entries remain, so index 4 is one past the end; it and -1 are refused.
    EXPECT_FALSE(history.GoToHistoryStep(4, 1));
    EXPECT_FALSE(history.GoToHistoryStep(-1, 1));
}

TEST_F(UndoHistoryTest, GoingToTheCurrentStepDependsOnTheFlag) {
    RecordPaintedSteps(3);
    Paint(doc, 1, Grey(30));  // an unrecorded change
    // Recording made hook calls too; they are cleared so that the counts below belong to the jumps
    // alone.
    HookRecorder::Get().calls.clear();
    // With a flag of 1, a jump to the current step does nothing and the unrecorded paint survives.
    // With 0, below, the state is rebuilt and the paint is lost.
    ASSERT_EQ(history.GoToHistoryStep(2, 1), 1);
    EXPECT_EQ(doc.layers[1]->pixels.pixels[0], Grey(30));
    EXPECT_TRUE(HookRecorder::Get().calls.empty());

    ASSERT_EQ(history.GoToHistoryStep(2, 0), 1);
    EXPECT_EQ(Greys(doc), states[2]);
    // Rebuilt from the snapshot: steps 0, 1 and 2, each under the frame lock.
    EXPECT_EQ(HookRecorder::Get().Count("lock"), 3);
    EXPECT_EQ(HookRecorder::Get().Count("unlock"), 3);
}

TEST_F(UndoHistoryTest, GoingBackOverACropDropsTheSelection) {
    ASSERT_EQ(Add(kStepDocument), 1);
    // A crop: every layer and the canvas become 4 x 3.
    doc.width = 4;
    doc.height = 3;
    for (CZKLayer* layer : doc.layers)
        ASSERT_TRUE(testdoc::MakeSolid(&layer->pixels, 4, 3, 16, 16, 16));
    ASSERT_EQ(Add(kStepDocument, -1, u"hisfreecrop"), 1);
    ASSERT_TRUE(doc.selection.Create(4, 3));
    // The canvas goes from 4 x 3 back to 8 x 6, which a 4 x 3 selection no longer fits.
    ASSERT_EQ(history.GoToHistoryStep(0, 1), 1);
    EXPECT_EQ(doc.width, 8u);
    EXPECT_EQ(doc.layers[0]->pixels.width, 8u);
    EXPECT_FALSE(doc.selection.pixels);

    // Without a change of canvas the selection stays.
    ASSERT_TRUE(doc.selection.Create(8, 6));
    // Step 0 is already current, so the flag must be 0: with 1 nothing would be replayed and the
    // check would prove nothing.
    ASSERT_EQ(history.GoToHistoryStep(0, 0), 1);
    EXPECT_TRUE(doc.selection.pixels);
}

TEST_F(UndoHistoryTest, DescriptionsExtraDataAndTheView) {
    ASSERT_EQ(Add(kStepDocument, -1, u"abcdefghijklmnopqrstuvwxyz01234"), 1);  // 31 units
    // Over 30 units, the first 29 stay and two dots follow. The result has 31 units, which with
    // the terminator fills the 32-unit field.
    EXPECT_EQ(std::u16string(history.HistoryEntryText(0)), u"abcdefghijklmnopqrstuvwxyz012..");
    ASSERT_EQ(Add(kStepDocument, -1, u"abcdefghijklmnopqrstuvwxyz0123"), 1);  // 30 units
    EXPECT_EQ(std::u16string(history.HistoryEntryText(1)), u"abcdefghijklmnopqrstuvwxyz0123");
    ASSERT_EQ(Add(kStepDocument, -1, nullptr), 1);
    EXPECT_EQ(std::u16string(history.HistoryEntryText(2)), u"");

    const uint8_t extra[5] = {9, 8, 7, 6, 5};
    ASSERT_EQ(history.AddHistoryStep(kStepLayerProperties, -1, u"props", 1, 77, extra, 5), 1);
    const HistoryEntry& marked = history.entries[3];
    EXPECT_EQ(marked.type, kStepLayerProperties);
    EXPECT_EQ(marked.extraFlag, 1);
    EXPECT_EQ(marked.extraValue, 77);
    EXPECT_EQ(marked.extraSize, 5u);
    EXPECT_EQ(std::memcmp(marked.extra, extra, 5), 0);
    EXPECT_TRUE(history.HistoryEntryMarked(3));
    EXPECT_FALSE(history.HistoryEntryMarked(2));
    // Without the flag the value goes, except for a rectangle step.
    ASSERT_EQ(history.AddHistoryStep(kStepLayerProperties, -1, u"p", 0, 77, extra, 5), 1);
    EXPECT_EQ(history.entries[4].extraValue, 0);
    EXPECT_EQ(history.entries[4].extraSize, 0u);
    const HistoryRect rect{1, 1, 3, 2};
    ASSERT_EQ(history.AddHistoryStep(kStepLayerRect, 0, u"r", 0, 55, &rect, sizeof rect), 1);
    EXPECT_EQ(history.entries[5].extraValue, 55);
    EXPECT_EQ(history.entries[5].extraFlag, 0);
    EXPECT_EQ(history.HistoryEntryCount(), 6u);
    EXPECT_EQ(history.HistoryCurrentIndex(), 5);
    EXPECT_EQ(std::u16string(history.HistoryEntryText(99)), u"");
    // The limit is 1024 bytes. The array has only 5, so the size has to be refused before anything
    // is copied from it.
    EXPECT_EQ(history.AddHistoryStep(kStepLayerProperties, -1, u"p", 1, 0, extra, 1025), 0) << "extra too large";
    EXPECT_EQ(history.AddHistoryStep(7, -1, u"p", 0, 0, nullptr, 0), 0) << "unknown type";
}

TEST_F(UndoHistoryTest, HooksAroundRecordingAndReplaying) {
    ASSERT_EQ(Add(kStepDocument), 1);
    EXPECT_EQ(HookRecorder::Get().calls, (std::vector<std::string>{"busy", "idle", "refresh"}));
    ASSERT_EQ(Add(kStepLayerProperties), 1);
    // The recorder keeps adding to one list, so the first three calls are still those of the
    // snapshot. The second step also reports "crash", after the file work and before the panel is
    // refreshed.
    EXPECT_EQ(HookRecorder::Get().calls,
              (std::vector<std::string>{"busy", "idle", "refresh", "busy", "idle", "crash", "refresh"}));
    EXPECT_EQ(HookRecorder::Get().lastRefreshCount, 2);
    EXPECT_EQ(HookRecorder::Get().lastRefreshCurrent, 1);
    HookRecorder::Get().calls.clear();
    ASSERT_EQ(history.GoToHistoryStep(0, 1), 1);
    // Only the snapshot is applied, hence one lock and unlock pair; replay makes no busy or idle
    // call.
    EXPECT_EQ(HookRecorder::Get().calls, (std::vector<std::string>{"lock", "unlock", "refresh"}));
    EXPECT_EQ(HookRecorder::Get().lastRefreshCurrent, 0);

    // A history without a panel (the crash recovery's) refreshes nothing.
    history.panel = nullptr;
    HookRecorder::Get().calls.clear();
    ASSERT_EQ(Add(kStepLayerProperties), 1);
    EXPECT_EQ(HookRecorder::Get().Count("refresh"), 0);
}

TEST_F(UndoHistoryTest, RectangleStepRestoresItsAreaClippedToTheLayer) {
    ASSERT_EQ(Add(kStepDocument), 1);
    Paint(doc, 1, Grey(5));
    // Reaches past the layer's right edge (8 wide) and is given reversed.
    const HistoryRect rect{10, 4, 6, 2};
    ASSERT_EQ(history.AddHistoryStep(kStepLayerRect, 1, u"brush", 0, 0, &rect, sizeof rect), 1);
    HistoryRect kept;
    std::memcpy(&kept, history.entries[1].extra, sizeof kept);
    // Left 10 and right 6 are swapped to 6 .. 10 and cut at the width 8; top 4 and bottom 2 become
    // 2 .. 4. Right and bottom are exclusive, so 2 x 2 pixels remain: 4 of the canvas's 48.
    EXPECT_EQ(kept.left, 6);
    EXPECT_EQ(kept.top, 2);
    EXPECT_EQ(kept.right, 8);
    EXPECT_EQ(kept.bottom, 4);
    EXPECT_NEAR(history.changeRatio, 4.0 / 48, 1e-12);

    ASSERT_EQ(history.GoToHistoryStep(0, 1), 1);
    EXPECT_EQ(doc.layers[1]->pixels.pixels[0], Grey(0));
    ASSERT_EQ(history.GoToHistoryStep(1, 1), 1);
    const Bitmap64& p = doc.layers[1]->pixels;
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // The whole layer was painted Grey(5), but only the rectangle was recorded. Whatever
            // changes outside the rectangle a caller passes is lost on replay.
            const bool inside = x >= 6 && y >= 2 && y < 4;
            EXPECT_EQ(p.Row(y)[x * 4], inside ? Grey(5) : Grey(0)) << x << "," << y;
        }
    // A rectangle wholly outside the layer records nothing.
    const HistoryRect outside{20, 20, 30, 30};
    EXPECT_EQ(history.AddHistoryStep(kStepLayerRect, 1, u"brush", 0, 0, &outside, sizeof outside), 0);
}

TEST_F(UndoHistoryTest, EmptyRectangleStepKeepsAndRestoresTheWholeLayer) {
    ASSERT_EQ(Add(kStepDocument), 1);
    Paint(doc, 1, Grey(7));
    // An all-zero rectangle means the whole layer, unlike one that becomes empty only through
    // clipping, which is refused.
    const HistoryRect empty{};
    ASSERT_EQ(history.AddHistoryStep(kStepLayerRect, 1, u"brush", 0, 0, &empty, sizeof empty), 1);
    EXPECT_NEAR(history.changeRatio, 1.0, 1e-12) << "the whole 8 x 6 layer on an 8 x 6 canvas";
    ASSERT_EQ(history.GoToHistoryStep(0, 1), 1);
    EXPECT_EQ(doc.layers[1]->pixels.pixels[0], Grey(0));
    ASSERT_EQ(history.GoToHistoryStep(1, 1), 1);
    EXPECT_EQ(history.current, 1);
    const Bitmap64& p = doc.layers[1]->pixels;
    EXPECT_EQ(p.Row(0)[0], Grey(7));
    EXPECT_EQ(p.Row(5)[7 * 4], Grey(7));
}

TEST_F(UndoHistoryTest, StoredRectangleIsCheckedAndClippedOnReplay) {
    ASSERT_EQ(Add(kStepDocument), 1);
    const HistoryRect rect{0, 0, 4, 3};
    Paint(doc, 2, Grey(6));
    ASSERT_EQ(history.AddHistoryStep(kStepLayerRect, 2, u"brush", 0, 0, &rect, sizeof rect), 1);
    ASSERT_EQ(history.GoToHistoryStep(0, 1), 1);

    // A rectangle (as from a crash-status file) of another size than the
    // stored picture is refused; one of the same size lying past the layer's
    // corner is clipped to it.
    HistoryEntry& e = history.entries[1];
    // The stored picture is 4 x 3. The first rectangle is 5 x 3; the second is 4 x 3 and, on the 8
    // x 6 layer, keeps columns 6 and 7 of rows 4 and 5.
    const HistoryRect wrongSize{0, 0, 5, 3}, pastCorner{6, 4, 10, 7};
    std::memcpy(e.extra, &wrongSize, sizeof wrongSize);
    EXPECT_EQ(history.GoToHistoryStep(1, 1), 0);
    EXPECT_EQ(history.current, 0);
    EXPECT_EQ(Greys(doc), (std::vector<int>{Grey(0), Grey(0), Grey(0)}));
    std::memcpy(e.extra, &pastCorner, sizeof pastCorner);
    EXPECT_EQ(history.GoToHistoryStep(1, 1), 1);
    const Bitmap64& p = doc.layers[2]->pixels;
    // One pixel inside the clipped area, then one above it and one to its left.
    EXPECT_EQ(p.Row(5)[7 * 4], Grey(6));
    EXPECT_EQ(p.Row(3)[7 * 4], Grey(0));
    EXPECT_EQ(p.Row(4)[5 * 4], Grey(0));
}

TEST_F(UndoHistoryTest, DamagedSnapshotLeavesTheDocumentAsItWas) {
    ASSERT_EQ(Add(kStepDocument), 1);
    Paint(doc, 0, Grey(9));
    ASSERT_TRUE(doc.selection.Create(8, 6));
    PutFileByte(1, 13);  // the document record's header size
    // The unrecorded grey and the selection must both survive: a snapshot has to be read in full
    // before it replaces anything in the document.
    EXPECT_EQ(history.GoToHistoryStep(0, 0), 0);
    ASSERT_EQ(doc.layers.size(), 3u);
    EXPECT_EQ(doc.layers[0]->pixels.pixels[0], Grey(9));
    EXPECT_TRUE(doc.selection.pixels);

    // A snapshot cut short fails the same way.
    std::filesystem::resize_file(file, history.entries[0].size - 10);
    // The right header size goes back in, so the missing last 10 bytes are the only cause of the
    // failure.
    PutFileByte(1, 12);
    EXPECT_EQ(history.GoToHistoryStep(0, 0), 0);
    EXPECT_EQ(doc.layers.size(), 3u);
    EXPECT_EQ(doc.layers[0]->pixels.pixels[0], Grey(9));
}

TEST_F(UndoHistoryTest, DamagedLaterStepKeepsTheStepsBeforeIt) {
    RecordPaintedSteps(3);
    ASSERT_EQ(history.GoToHistoryStep(0, 1), 1);
    // Step 2's layer record claims a header of 81 bytes.
    PutFileByte(history.entries[2].offset + 1, 81);
    EXPECT_EQ(history.GoToHistoryStep(2, 1), 0);
    // A jump that fails midway isn't rolled back to where it started. Step 1 was applied and step
    // 2 failed, so the history stands at step 1 and the document matches it.
    EXPECT_EQ(history.current, 1);
    EXPECT_EQ(Greys(doc), states[1]);
    ASSERT_TRUE(doc.layers[2]->pixels.pixels) << "the failing layer keeps its pixels";

    // Pixels cut short inside the step: the same.
    PutFileByte(history.entries[2].offset + 1, 78);
    PutFileByte(history.entries[2].offset + 80, 0xFF);  // width 255: more words than the file holds
    EXPECT_EQ(history.GoToHistoryStep(2, 1), 0);
    EXPECT_EQ(Greys(doc), states[1]);
}

TEST_F(UndoHistoryTest, ReplayWithoutTheLayerOrTheFileFails) {
    RecordPaintedSteps(2);
    // The index still names a real layer, but the id matches none. The snapshot is replayed first,
    // which is why the current step ends up at 0.
    history.entries[1].layerId = -5;
    EXPECT_EQ(history.GoToHistoryStep(1, 0), 0);
    EXPECT_EQ(history.current, 0);
    std::filesystem::remove(file);
    EXPECT_EQ(history.GoToHistoryStep(0, 0), 0);
    EXPECT_EQ(Add(kStepLayerProperties), 0);
    // Step 0 is current, so a successful add would have dropped step 1; a failed one leaves the
    // list as it was.
    EXPECT_EQ(history.entries.size(), 2u);
}

TEST_F(UndoHistoryTest, StepTheRecordsCannotHoldIsDropped) {
    ASSERT_EQ(Add(kStepDocument), 1);
    // The largest signed 16-bit value is 32767. A snapshot holds every layer, so one layer out of
    // range is enough to refuse it too.
    doc.layers[1]->x = 40000;  // beyond the records' 16-bit positions
    for (int type : {kStepDocument, kStepLayer, kStepLayerProperties}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Add(type, 1), 0);
        EXPECT_EQ(history.entries.size(), 1u);
        EXPECT_EQ(history.current, 0);
    }
    doc.layers[1]->x = 0;
    EXPECT_EQ(Add(kStepLayer, 5), 0) << "no such layer";
    // The refused steps left the history usable: the next valid one is recorded as usual.
    EXPECT_EQ(Add(kStepLayer, 1), 1);
}

TEST_F(UndoHistoryTest, StepsMayNotPassFourGibibytes) {
    ASSERT_EQ(Add(kStepDocument), 1);
    // As if the history file had grown to just under 4 GiB (sparse here).
    history.entries[0].offset = 0xFFFFF000u;
    EXPECT_EQ(Add(kStepDocument), 0) << "the snapshot would end past 4 GiB";
    EXPECT_EQ(history.entries.size(), 1u);
    // 0xFFFFFFFF + 1 is 0x100000000, which would wrap to 0 in 32 bits and put the step over the
    // start of the file.
    history.entries[0].offset = 0xFFFFFFFFu;
    history.entries[0].size = 1;
    EXPECT_EQ(Add(kStepLayerProperties), 0) << "starts at 4 GiB";
    // The next step starts at 0xFFFFF100, which leaves 0xF00 (3840) bytes below 4 GiB.
    history.entries[0].offset = 0xFFFFF000u;
    history.entries[0].size = 0x100;
    EXPECT_EQ(Add(kStepLayerProperties), 1) << "a small step still fits";
    EXPECT_EQ(history.entries[1].offset, 0xFFFFF100u);
}

TEST_F(UndoHistoryTest, CrashRecoveryReplaysEntriesOfAnotherHistory) {
    RecordPaintedSteps(4);
    CZKDoc rebuilt;
    CUndoHistory recovered;
    std::memcpy(recovered.historyPath, history.historyPath, sizeof recovered.historyPath);
    recovered.document = &rebuilt;
    // Each entry is a copy, so the damage done to it below doesn't reach the original history,
    // whose entries are used again further down.
    for (HistoryEntry e : history.entries) {
        // What a crash-status file may hold: no terminator, a stale pointer.
        for (char16_t& c : e.description)
            c = u'x';
        e.ownedBuffer = 0x1234;
        e.extraSize = 5000;
        ASSERT_EQ(recovered.AppendHistoryEntry(e), 1);
    }
    HistoryEntry bad = history.entries[0];
    bad.type = 99;
    EXPECT_EQ(recovered.AppendHistoryEntry(bad), 0);
    // With no terminator in the field, the last of its 32 units is given up for one. The extra
    // size is likewise cut to the 1024 bytes an entry can hold.
    EXPECT_EQ(std::u16string(recovered.HistoryEntryText(0)).size(), 31u);
    EXPECT_EQ(recovered.entries[0].ownedBuffer, 0u);
    EXPECT_EQ(recovered.entries[0].extraSize, 1024u);

    // The document starts out empty; its size and layers come from the snapshot at step 0, then
    // steps 1 to 3 are replayed over it.
    ASSERT_EQ(recovered.GoToHistoryStep(3, 1), 1);
    EXPECT_EQ(Greys(rebuilt), states[3]);
    EXPECT_EQ(rebuilt.width, 8u);

    // Recording before any replay starts the list over.
    CUndoHistory fresh;
    std::memcpy(fresh.historyPath, history.historyPath, sizeof fresh.historyPath);
    fresh.document = &rebuilt;
    ASSERT_EQ(fresh.AppendHistoryEntry(history.entries[0]), 1);
    ASSERT_EQ(fresh.AppendHistoryEntry(history.entries[1]), 1);
    // Appended entries don't make any step current, so this counts as a first step. It writes at
    // offset 0 of the file all three histories share, so their older entries can't be replayed
    // after it.
    ASSERT_EQ(fresh.AddHistoryStep(kStepLayer, 1, u"x", 0, 0, nullptr, 0), 1);
    ASSERT_EQ(fresh.entries.size(), 1u);
    EXPECT_EQ(fresh.entries[0].type, kStepDocument);
    EXPECT_EQ(fresh.entries[0].offset, 0u);
}

TEST_F(UndoHistoryTest, TextLayerStepKeepsItsText) {
    auto* text = new CTextLayer;
    ASSERT_TRUE(testdoc::MakeSolid(&text->pixels, 3, 3, 0x2000, 0x2000, 0x2000));
    // 14 bytes are the six letters and the terminator at two bytes each; "after" takes 12 in the
    // same way.
    std::memcpy(text->text, u"before", 14);
    doc.layers.push_back(text);
    ASSERT_EQ(Add(kStepDocument), 1);
    std::memcpy(text->text, u"after", 12);
    text->style.size = 50;
    ASSERT_EQ(Add(kStepLayer, 3), 1);
    ASSERT_EQ(history.GoToHistoryStep(0, 1), 1);
    // The layer is looked up again after the snapshot is replayed, and the cast shows that it came
    // back as a text layer. The next jump replays a layer step, which changes this same object in
    // place, so the pointer is still good below.
    auto* back = dynamic_cast<CTextLayer*>(doc.layers[3]);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::u16string(back->text), u"before");
    ASSERT_EQ(history.GoToHistoryStep(1, 1), 1);
    EXPECT_EQ(std::u16string(back->text), u"after");
    EXPECT_EQ(back->style.size, 50);
}

}  // namespace
