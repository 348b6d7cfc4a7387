// The crash-status file: the question and its answers, rebuilding pages from
// their histories, impossible counts, the exchange modes, and the writer
// read back by the reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "imagecore/support/TestDocuments.h"
#include "platform/Folders.h"
#include "shell/CrashStatus.h"
#include "shell/EditorHooks.h"
#include "shell/support/CrashFiles.h"
#include "shell/support/TabsFixture.h"

namespace {

using shelltest::CrashBytes;
using shelltest::CrashRecord;

// A document page of the editor, as the hooks show it.
class CDocumentPage : public CSTabPage {
public:
    // The flag marks the page as a document, the kind of page the crash-status writer lists.
    CDocumentPage() : CSTabPage(u"doc") { m_nFlags |= kPageDocument; }
    CUndoHistory history;
};

// Installs itself for as long as it lives and then puts the former hooks back, so a test needs
// just a local object. Several of them must go in the reverse order of their making, which scopes
// ensure.
class CDocumentHooks : public IEditorHooks {
public:
    CDocumentHooks() { previous_ = InstallEditorHooks(this); }
    ~CDocumentHooks() override { InstallEditorHooks(previous_); }
    CUndoHistory* PageHistory(CSTabPage* page) override {
        auto* doc = dynamic_cast<CDocumentPage*>(page);
        // Null for a page of another class, such as those the reader rebuilds; the writer then has
        // no history to list for it.
        return doc ? &doc->history : nullptr;
    }

private:
    IEditorHooks* previous_ = nullptr;
};

class CrashStatusTest : public shelltest::TabsFixture {
protected:
    void SetUp() override {
        TabsFixture::SetUp();
        path = CrashStatusPath();
        ASSERT_FALSE(path.empty());
        // A file left over from an earlier run would bring up a question the test does not expect.
        plat::RemoveFile(path);
        // A history of one picture: a snapshot step, then a layer step.
        ASSERT_TRUE(testdoc::MakeDocument(&doc, 1, 6, 4));
        plat::StrCopy(doc.path, kDocPathLength, u"/pictures/garden.jpg");
        historyFile = Write("history.dat", {});
        plat::StrCopy(history.historyPath, kHistoryPathLength, historyFile);
        history.document = &doc;
        ASSERT_EQ(history.AddHistoryStep(kStepLayer, 0, u"one", 0, 0, nullptr, 0), 1);
        // Makes sure that the new value lies far from the old one. The tests accept 64 either way,
        // so a rebuild that stops after the first step cannot pass for a full one.
        ASSERT_GT(std::abs(doc.layers[0]->pixels.pixels[0] - 40000), 1000);
        doc.layers[0]->pixels.pixels[0] = 40000;  // steps keep it within their rounding
        ASSERT_EQ(history.AddHistoryStep(kStepLayer, 0, u"two", 0, 0, nullptr, 0), 1);
    }
    void TearDown() override {
        plat::RemoveFile(path);
        TabsFixture::TearDown();
    }
    void WriteCrashFile(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(plat::WriteFileAtomic(path, bytes.data(), bytes.size()));
    }

    std::u16string path;
    std::u16string historyFile;
    CZKDoc doc;
    CUndoHistory history;
};

TEST_F(CrashStatusTest, NoKeepsTheFileAndYesDeletesItEvenWithNoPages) {
    WriteCrashFile(CrashBytes(0, {}));
    boxes.answers = {MB_RESULT_NO};
    RecoverFromCrashStatus();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_WARNING);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNO);
    EXPECT_TRUE(plat::FileExists(path));

    boxes.answers = {MB_RESULT_YES};
    RecoverFromCrashStatus();
    EXPECT_FALSE(plat::FileExists(path));
    EXPECT_EQ(tabs->PageCount(), 0);

    RecoverFromCrashStatus();  // no file: no question
    // Still two, one for each call that found a file.
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST_F(CrashStatusTest, ARecordWithNoEntriesEndsTheReading) {
    CrashRecord good{historyFile, history.entries};
    CrashRecord empty{historyFile, {}};
    // The count says 3 and the third record is good, yet one page is expected: the empty record
    // stops the reading and is not just skipped.
    WriteCrashFile(CrashBytes(3, {good, empty, good}));
    boxes.answers = {MB_RESULT_YES};
    RecoverFromCrashStatus();
    ASSERT_EQ(tabs->PageCount(), 1);
    const CZKDoc& rebuilt = PageAt(0)->doc;
    EXPECT_EQ(std::u16string(PageAt(0)->Title()), u"garden.jpg");
    ASSERT_EQ(rebuilt.LayerCount(), 1u);
    EXPECT_NEAR(rebuilt.layers[0]->pixels.pixels[0], 40000, 64);  // the last step replayed
    EXPECT_FALSE(plat::FileExists(path));
}

TEST_F(CrashStatusTest, DamagedRecordsOpenNothingAndStillDeleteTheFile) {
    HistoryEntry unknownType = history.entries[0];
    unknownType.type = 99;
    CrashRecord unreplayable{historyFile, {unknownType}};
    // 600 characters fill the whole path field and leave no end mark inside it, so the reader has
    // to stop at the field's edge.
    CrashRecord unterminated{std::u16string(600, u'x'), history.entries};
    CrashRecord lying{historyFile, {history.entries[0]}, 2};  // says 2, the file ends after 1
    const std::vector<uint8_t> cases[] = {
        CrashBytes(1, {unreplayable}),
        CrashBytes(1, {unterminated}),
        CrashBytes(2, {lying}),
        CrashBytes(300, {{historyFile, history.entries}}),  // more pages than may be
        {1},                                                 // half a count
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Written anew for each case, because the case before it must have deleted the file.
        WriteCrashFile(cases[i]);
        boxes.answers = {MB_RESULT_YES};
        RecoverFromCrashStatus();
        EXPECT_EQ(tabs->PageCount(), 0) << "case " << i;
        EXPECT_FALSE(plat::FileExists(path)) << "case " << i;
    }
}

TEST_F(CrashStatusTest, TheWriterListsDocumentPagesAndTheReaderRebuildsThem) {
    CDocumentHooks hooks;
    auto* page = new CDocumentPage;
    ASSERT_GE(tabs->AddPage(page), 0);
    page->m_bOwned = 1;
    std::memcpy(page->history.historyPath, history.historyPath, sizeof history.historyPath);
    // Both the path and the entries are needed: the entries list the steps, and the path names the
    // file their data is read from.
    page->history.entries = history.entries;
    WriteCrashStatus();
    ASSERT_TRUE(plat::FileExists(path));
    // The page count takes 2 bytes, the one record 1024 + 2 bytes before its entries, and then
    // come the two steps made in SetUp.
    EXPECT_EQ(plat::GetFileSize(path), int64_t(2 + 1024 + 2 + 2 * sizeof(HistoryEntry)));

    boxes.answers = {MB_RESULT_YES};
    RecoverFromCrashStatus();
    // The page that was written is still open at index 0, and the rebuilt one follows it at index
    // 1.
    ASSERT_EQ(tabs->PageCount(), 2);
    EXPECT_NEAR(PageAt(1)->doc.layers[0]->pixels.pixels[0], 40000, 64);

    // Once no document page is left, the file goes.
    tabs->RemovePage(page);
    page->Release(1);
    // RemovePage hands the page back without destroying it, so the test deletes it. The rebuilt
    // page stays open, but it is no CDocumentPage and does not keep the file alive.
    delete page;
    WriteCrashStatus();
    EXPECT_FALSE(plat::FileExists(path));
}

TEST_F(CrashStatusTest, AnExchangeModeNeitherAsksNorWrites) {
    CDocumentHooks hooks;
    auto* page = new CDocumentPage;
    ASSERT_GE(tabs->AddPage(page), 0);
    page->m_bOwned = 1;
    page->history.entries = history.entries;
    // Serves both halves of the test: the reader would ask about it in a normal run, and the
    // writer would replace it with a longer file, as a document page is open.
    WriteCrashFile(CrashBytes(0, {}));
    MainPageHost().pageMode = 1;
    RecoverFromCrashStatus();
    WriteCrashStatus();
    EXPECT_TRUE(boxes.boxes.empty());
    // Still the two bytes written above, so the file was neither deleted nor written over.
    EXPECT_EQ(plat::GetFileSize(path), 2);
}

}  // namespace
