// Photo tags on photos the test makes: the tag dialog's word rules, what OK
// writes into the file (read back by ImageMagick) and into the photo index,
// the length limit, files that cannot take tags, and drops of files on tag
// nodes of a search tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "album/PhotoIndex.h"
#include "album/PhotoTags.h"
#include "album/SearchCriteria.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/Text.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A JPEG whose private tag holds `tags` (none when empty).
void WriteTaggedJpeg(const fs::path& path, const std::string& tags) {
    std::vector<uint8_t> bytes;
    if (tags.empty()) {
        bytes = testexif::PlainJpeg();
    } else {
        testexif::TiffBlock block(false);
        block.Ascii(testexif::TiffBlock::kMain, 271, "Kestrel");
        block.Ascii(testexif::TiffBlock::kMain, 53089, tags);
        bytes = testexif::JpegWithBlock(block.Build());
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The photo tags as ImageMagick reads them: it names the private EXIF item
// "unknown"; "(none)" when the file has none.
std::string TagsByImageMagick(const fs::path& path) {
    const ToolResult r = RunTool({"identify", "-format", "<<%[unknown]>>", path.string()});
    EXPECT_EQ(r.exitCode, 0) << path;
    // Standard error (a warning when there is no such item) comes with it.
    const size_t start = r.output.find("<<"), end = r.output.find(">>");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "(unreadable)";
    const std::string tags = r.output.substr(start + 2, end - start - 2);
    return tags.empty() ? "(none)" : tags;
}

// The photo index's tags of a path, "(none)" without a record; the count of
// its records in `records`.
std::u16string IndexedTags(std::u16string_view path, int* records = nullptr) {
    std::u16string tags = u"(none)";
    int count = 0;
    ThePhotoIndex().Walk([&](const PhotoRecordView& r) {
        if (r.path == path) {
            ++count;
            tags = std::u16string(r.tags);
        }
        return true;
    });
    if (records)
        *records = count;
    return tags;
}

class PhotoTagsTest : public uitest::ControlsFixture {
protected:
    void TearDown() override {
        dialog.reset();
        ControlsFixture::TearDown();
    }
    std::u16string U(const fs::path& p) { return plat::FromUtf8(p.string()); }
    // Runs the tag dialog on a photo; `steps` act while it runs.
    int32_t Run(const fs::path& photo, std::vector<std::function<void()>> steps, CTreeNode* tagRoot = nullptr) {
        dialog = std::make_unique<CAddTagDlg>(U(photo), tagRoot);
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CAddTagDlg::kTemplate, rect), 1);
        const int32_t code = driver->RunModal(*dialog, std::move(steps));
        dialog->Detach();
        return code;
    }
    std::vector<std::u16string> PhotoTags() const {
        std::vector<std::u16string> out;
        for (const TagWordEntry& e : dialog->m_photoTags)
            out.emplace_back(e.text);
        return out;
    }
    std::u16string Text(const char16_t* key) { return LookupText(key); }

    TempFolder dir;
    fs::path root = fs::path(dir.Path());
    std::unique_ptr<CAddTagDlg> dialog;
    uitest::CScriptedMessageBoxes boxes;
};

TEST_F(PhotoTagsTest, WordRulesOfTheDialog) {
    WriteTaggedJpeg(root / "a.jpg", "beach  sun");
    CTreeNode tagRoot;
    for (const std::u16string& name : {std::u16string(u"harbour"), std::u16string(35, u'k'), std::u16string()}) {
        auto* node = new CSearchNode;
        node->SetText(name.empty() ? nullptr : name.c_str());
        tagRoot.AppendChild(node);
    }
    Run(root / "a.jpg", {[&] {
                             EXPECT_EQ(PhotoTags(), (std::vector<std::u16string>{u"beach", u"sun"}));
                             // Unnamed nodes give no known tag; long names are cut.
                             ASSERT_EQ(dialog->m_knownTags.size(), 2u);
                             EXPECT_EQ(std::u16string(dialog->m_knownTags[1].text), std::u16string(29, u'k') + u"..");
                             EXPECT_EQ(dialog->m_pKnownList->m_root.children.size(), 2u);
                             EXPECT_EQ(dialog->m_pPhotoList->m_root.children.size(), 2u);

                             EXPECT_FALSE(dialog->AddTagWord(u"Beach"));  // present, whatever the case
                             EXPECT_TRUE(boxes.boxes.empty());
                             EXPECT_FALSE(dialog->AddTagWord(u"two words"));
                             ASSERT_EQ(boxes.boxes.size(), 1u);
                             EXPECT_EQ(boxes.boxes[0].text, Text(u"Tagnoblank"));

                             // The second known tag, chosen and added by its arrow.
                             dialog->m_pKnownList->SelectRow(1, false, false);
                             dialog->OnCommand(CAddTagDlg::kAddKnownId);
                             EXPECT_EQ(PhotoTags().back(), std::u16string(29, u'k') + u"..");

                             // The photo's first tag removed.
                             dialog->m_pPhotoList->SelectRow(0, false, false);
                             dialog->OnCommand(CAddTagDlg::kRemoveId);
                             EXPECT_EQ(PhotoTags().front(), u"sun");
                         },
                         // Typing stops at 30 characters; the down arrow takes the word and empties the edit.
                         [&] { driver->Click(dialog->GetControl(CAddTagDlg::kWordEditId)); },
                         [&] { driver->Type(std::u16string(40, u'w')); },
                         [&] {
                             auto* edit = dynamic_cast<CEditSprite*>(dialog->GetControl(CAddTagDlg::kWordEditId));
                             char16_t typed[64] = {};
                             edit->GetValue(typed, 64);
                             EXPECT_EQ(std::u16string(typed), std::u16string(30, u'w'));
                             EXPECT_EQ(dialog->GetControl(CAddTagDlg::kAddTypedId)->m_bEnabled, 1);
                             dialog->OnCommand(CAddTagDlg::kAddTypedId);
                             EXPECT_EQ(PhotoTags().back(), std::u16string(30, u'w'));
                             edit->GetValue(typed, 64);
                             EXPECT_EQ(typed[0], 0);
                             dialog->EndDialog(2);
                         }},
        &tagRoot);
    // Cancel writes nothing.
    EXPECT_EQ(TagsByImageMagick(root / "a.jpg"), "beach  sun");
}

TEST_F(PhotoTagsTest, OkWritesTheTagsAndLeavesOneIndexRecord) {
    const fs::path photo = root / "b.jpg";
    WriteTaggedJpeg(photo, "old");
    ASSERT_TRUE(RenewPhotoRecord(ThePhotoIndex(), U(photo)));  // an earlier record of the photo
    const int32_t code = Run(photo, {[&] {
                                         EXPECT_TRUE(dialog->AddTagWord(u"sun"));
                                         EXPECT_TRUE(dialog->AddTagWord(u"sky"));
                                         dialog->OnOK();
                                     }});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(TagsByImageMagick(photo), "old sun sky");
    int records = 0;
    EXPECT_EQ(IndexedTags(U(photo), &records), u"old sun sky");
    EXPECT_EQ(records, 1);

    // Removing every tag writes an empty tag text.
    EXPECT_EQ(Run(photo, {[&] {
                  while (!dialog->m_photoTags.empty()) {
                      dialog->m_pPhotoList->SelectRow(0, false, false);
                      dialog->RemoveSelectedTag();
                  }
                  dialog->OnOK();
              }}),
              1);
    CExifData back;
    InitExifData(&back);
    ASSERT_TRUE(ReadExif(&back, U(photo).c_str()));
    EXPECT_TRUE(back.photoTags == nullptr || back.photoTags[0] == 0);
    ReleaseExifData(&back);
    EXPECT_EQ(IndexedTags(U(photo), &records), u"");
    EXPECT_EQ(records, 1);
}

// The dialog edits the photo's own words: OK after adding one keeps every
// word the photo had, however many, however long and whatever their case.
TEST_F(PhotoTagsTest, OkKeepsEveryWordThePhotoHad) {
    std::string many;
    for (int i = 1; i <= 18; ++i)
        many += "w" + std::to_string(i) + " ";
    const std::string longWord(40, 'L');
    const struct {
        std::string before, after;
    } cases[] = {
        {many + "last", many + "last new"},                           // more than 16 words
        {"sea " + longWord, "sea " + longWord + " new"},             // a word over 33 characters
        {"Sea sea  SEA", "Sea sea SEA new"},                         // words differing only in case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const fs::path photo = root / "many.jpg";
        WriteTaggedJpeg(photo, c.before);
        EXPECT_EQ(Run(photo, {[&] {
                      EXPECT_TRUE(dialog->AddTagWord(u"new"));
                      dialog->OnOK();
                  }}),
                  1);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(TagsByImageMagick(photo), c.after);
    }
}

TEST_F(PhotoTagsTest, TheJoinedTextHoldsAtMost255Characters) {
    // Eight words of 30 and a last one of 7 or 8, joined by blanks: 255 or 256.
    for (const size_t last : {7, 8}) {
        SCOPED_TRACE(last);
        const fs::path photo = root / ("photo" + std::to_string(last) + ".jpg");
        WriteTaggedJpeg(photo, "");
        const std::string before = ReadAll(photo);
        boxes.boxes.clear();
        const int32_t code = Run(photo, {[&] {
                                             for (char16_t c = u'a'; c < u'a' + 8; ++c)
                                                 EXPECT_TRUE(dialog->AddTagWord(std::u16string(30, c)));
                                             EXPECT_TRUE(dialog->AddTagWord(std::u16string(last, u'z')));
                                             EXPECT_EQ(dialog->JoinedTags().size(), 248 + last);
                                             dialog->OnOK();
                                             if (dialog->m_nEndCode.load() == 0)
                                                 dialog->EndDialog(2);  // refused: still open
                                         }});
        if (last == 7) {
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(TagsByImageMagick(photo).size(), 255u);
        } else {
            EXPECT_EQ(code, 2);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, Text(u"TagTooLong"));
            EXPECT_EQ(ReadAll(photo), before);
        }
    }
}

TEST_F(PhotoTagsTest, AFileThatCannotTakeTagsKeepsTheDialogOpen) {
    const fs::path photo = root / "c.jpg";
    WriteTaggedJpeg(photo, "kept");
    const int32_t code = Run(photo, {[&] {
                                         dialog->AddTagWord(u"more");
                                         fs::remove(photo);
                                         dialog->OnOK();
                                         EXPECT_EQ(dialog->m_nEndCode.load(), 0);
                                         EXPECT_EQ(dialog->m_photoTags.size(), 2u);  // the edits stay
                                         dialog->EndDialog(2);
                                     }});
    EXPECT_EQ(code, 2);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Text(u"AddTagFailed"));
    EXPECT_EQ(IndexedTags(U(photo)), u"(none)");
}

// A photo made read-only keeps its bytes, and the user reads why.
TEST_F(PhotoTagsTest, AReadOnlyPhotoIsLeftAsItIs) {
    const fs::path photo = root / "r.jpg";
    WriteTaggedJpeg(photo, "kept");
    fs::permissions(photo, fs::perms(0444));
    const std::string before = ReadAll(photo);
    const int32_t code = Run(photo, {[&] {
                                         dialog->AddTagWord(u"more");
                                         dialog->OnOK();
                                         EXPECT_EQ(dialog->m_nEndCode.load(), 0);
                                         dialog->EndDialog(2);
                                     }});
    EXPECT_EQ(code, 2);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"\"r.jpg\" was left as it is: it is read-only.");
    EXPECT_EQ(ReadAll(photo), before);
}

// ------------------------------------------------------------------ drops

class TagDropTest : public PhotoTagsTest {
protected:
    void SetUp() override {
        PhotoTagsTest::SetUp();
        tree = Control<CSTree>(50, plat::Rect{0, 0, 200, 300}, 2);
        for (const char16_t* word : {u"beach", u"sea", u"two words"}) {
            auto* node = new CSearchNode;
            node->SetText(word);
            node->flags = CSearchNode::kSearchFlag | CSearchNode::kTagDropFlag;
            plat::StrCopy(node->criteria.tagWords, 256, word);
            tagBranch->AppendChild(node);
        }
        treeRoot.AppendChild(tagBranch);
        tagBranch->expanded = 1;
        tree->SetRoot(&treeRoot);
        ASSERT_EQ(tree->RowCount(), 4);  // the branch, then its three nodes
    }
    void TearDown() override {
        tree->Release(0);
        tree.reset();
        treeRoot.ClearRecursive();
        PhotoTagsTest::TearDown();
    }
    bool Drop(int32_t row, const std::vector<fs::path>& files) {
        std::vector<std::u16string> paths;
        for (const fs::path& f : files)
            paths.push_back(U(f));
        return DropTagOnNode(tree.get(), row, paths);
    }

    std::unique_ptr<CSTree> tree;
    CTreeNode treeRoot;
    CSearchNode* tagBranch = new CSearchNode;
};

TEST_F(TagDropTest, TwoJpegsAndAPng) {
    WriteTaggedJpeg(root / "1.jpg", "");
    WriteTaggedJpeg(root / "2.JPG", "sun");
    ASSERT_EQ(RunTool({"convert", "-size", "8x6", "xc:red", (root / "3.png").string()}).exitCode, 0);
    const std::string png = ReadAll(root / "3.png");
    EXPECT_TRUE(Drop(1, {root / "1.jpg", root / "3.png", root / "2.JPG"}));
    EXPECT_EQ(TagsByImageMagick(root / "1.jpg"), "beach");
    EXPECT_EQ(TagsByImageMagick(root / "2.JPG"), "sun beach");
    EXPECT_EQ(ReadAll(root / "3.png"), png);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Text(u"Cannotaddtag"));
    EXPECT_EQ(IndexedTags(U(root / "2.JPG")), u"sun beach");
    EXPECT_EQ(IndexedTags(U(root / "3.png")), u"(none)");
}

// The photos are written as the window's busy work: the window goes on
// drawing and the busy indicator shows while none is written yet.
TEST_F(TagDropTest, ThePhotosAreWrittenAsTheWindowsBusyWork) {
    WriteTaggedJpeg(root / "a.jpg", "");
    WriteTaggedJpeg(root / "b.jpg", "sun");
    uitest::CBusyWorkGate gate([](int32_t percent) { return percent == 0; });
    driver->RunLoop(
        [&] {
            EXPECT_TRUE(Drop(1, {root / "a.jpg", root / "b.jpg"}));
            return 0;
        },
        {uitest::CUiDriver::WaitFor([&] { return gate.Holding(); }), uitest::CUiDriver::Act([&] {
             EXPECT_TRUE(window->IsBusy());
             EXPECT_NE(window->m_pBusy->m_bVisible.load(), 0);
             EXPECT_EQ(TagsByImageMagick(root / "a.jpg"), "(none)");
             gate.Release();
         })},
        [] {});
    EXPECT_EQ(window->m_pBusy->m_bVisible.load(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(TagsByImageMagick(root / "a.jpg"), "beach");
    EXPECT_EQ(TagsByImageMagick(root / "b.jpg"), "sun beach");
    EXPECT_EQ(IndexedTags(U(root / "b.jpg")), u"sun beach");
}

// A word is refused only when it is one of the tags; within another it is new.
TEST_F(TagDropTest, SeaOnSeasideIsAddedButBeachOnBeachStopsTheBatch) {
    WriteTaggedJpeg(root / "shore.jpg", "seaside");
    PhotoIndex given;  // a search page's own index
    EXPECT_TRUE(DropTagOnNode(tree.get(), 2, {U(root / "shore.jpg")}, &given));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(TagsByImageMagick(root / "shore.jpg"), "seaside sea");
    EXPECT_NE(given.FindPhotoRecord(U(root / "shore.jpg")), nullptr);
    EXPECT_EQ(IndexedTags(U(root / "shore.jpg")), u"(none)");

    WriteTaggedJpeg(root / "a.jpg", "");
    WriteTaggedJpeg(root / "b.jpg", "Beach");
    WriteTaggedJpeg(root / "c.jpg", "");
    EXPECT_TRUE(Drop(1, {root / "a.jpg", root / "b.jpg", root / "c.jpg"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Text(u"AddTagFailed") + u"\n" + U(root / "b.jpg"));
    EXPECT_EQ(TagsByImageMagick(root / "a.jpg"), "beach");
    EXPECT_EQ(TagsByImageMagick(root / "b.jpg"), "Beach");
    EXPECT_EQ(TagsByImageMagick(root / "c.jpg"), "(none)");
}

// A read-only photo among those dropped is left byte for byte and told by
// name; the drop stops there, as at any photo not tagged.
TEST_F(TagDropTest, AReadOnlyPhotoIsLeftAndTold) {
    WriteTaggedJpeg(root / "a.jpg", "");
    WriteTaggedJpeg(root / "b.jpg", "sun");
    WriteTaggedJpeg(root / "c.jpg", "");
    fs::permissions(root / "b.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = ReadAll(root / "b.jpg");
    EXPECT_TRUE(Drop(1, {root / "a.jpg", root / "b.jpg", root / "c.jpg"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"\"b.jpg\" was left as it is: it is read-only.");
    EXPECT_EQ(TagsByImageMagick(root / "a.jpg"), "beach");
    EXPECT_EQ(ReadAll(root / "b.jpg"), before);
    EXPECT_EQ(TagsByImageMagick(root / "c.jpg"), "(none)");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3);
}

// An EXIF block without a single entry still takes the word: a directory of
// no entries, and a header whose directory lies past the block's end.
TEST_F(TagDropTest, AnExifBlockWithoutEntriesTakesTheWord) {
    const std::vector<uint8_t> emptyDirectory{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::vector<uint8_t>> blocks{emptyDirectory, testexif::TiffBlock(false).Build()};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path photo = root / ("bare" + std::to_string(i) + ".jpg");
        const std::vector<uint8_t> bytes = testexif::JpegWithBlock(blocks[i]);
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_TRUE(Drop(1, {photo}));
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(TagsByImageMagick(photo), "beach");
        EXPECT_EQ(IndexedTags(U(photo)), u"beach");
    }
}

TEST_F(TagDropTest, OnlyOneWordNodesTakeDrops) {
    WriteTaggedJpeg(root / "a.jpg", "");
    const std::string before = ReadAll(root / "a.jpg");
    // The branch row is no tag node: nothing, not even a message.
    for (int32_t row : {0, -1, 4})
        EXPECT_TRUE(Drop(row, {root / "a.jpg"}));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(Drop(3, {root / "a.jpg"}));  // "two words"
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Text(u"AddTagFailed"));
    EXPECT_TRUE(Drop(1, {}));  // no file names: nothing more
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(ReadAll(root / "a.jpg"), before);
}

}  // namespace
