// Writes the seed corpora of the project, history and picture backup fuzz
// harnesses (tests/fuzz/corpus/<Name>/) from the record writers, when
// ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_imagecore --gtest_filter='FuzzSeeds.*'
#include "imagecore/DocRecords.h"
#include "imagecore/PixelStreams.h"
#include "imagecore/UndoHistory.h"

#include "platform/Text.h"
#include "support/TempFolder.h"
#include "imagecore/support/TestDocuments.h"
#include "imagecore/support/TestJpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using Bytes = std::vector<uint8_t>;

std::string SeedFolder(const std::string& name) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        return {};
    const std::string folder = std::string(root) + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

void WriteSeed(const std::string& folder, const std::string& name, const Bytes& bytes) {
    ASSERT_LT(bytes.size(), 20000u) << name;
    ASSERT_TRUE(testjpeg::WriteBytes(folder + "/" + name, bytes));
}

Bytes Project(CZKDoc* doc, uint32_t flag) {
    CRecordMemFile out;
    EXPECT_TRUE(out.Write(&flag, 4));
    EXPECT_EQ(doc->Serialize(&out, 0, 1), 1);
    return out.Bytes();
}

TEST(FuzzSeeds, Zkdoc) {
    const std::string folder = SeedFolder("Zkdoc");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    CZKDoc rich, two, empty;
    ASSERT_TRUE(testdoc::MakeRichDocument(&rich));
    ASSERT_TRUE(testdoc::MakeDocument(&two, 2, 5, 3));
    two.layers[1]->pixels.pixels[3] = 0x4000;  // an alpha plane
    WriteSeed(folder, "rich.zkdoc", Project(&rich, 1));
    WriteSeed(folder, "two-layers.zkdoc", Project(&two, 0));
    WriteSeed(folder, "empty.zkdoc", Project(&empty, 0));
}

TEST(FuzzSeeds, History) {
    const std::string folder = SeedFolder("History");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    TempFolder temp;
    const std::string file = temp / "history.dat";
    ASSERT_TRUE(testjpeg::WriteBytes(file, {}));
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeDocument(&doc, 2, 4, 3));
    auto* text = new CTextLayer;
    ASSERT_TRUE(testdoc::MakeSolid(&text->pixels, 2, 2, 9, 9, 9, 0x8000));
    doc.layers.push_back(text);
    CUndoHistory history;
    history.document = &doc;
    plat::StrCopy(history.historyPath, kHistoryPathLength, plat::FromUtf8(file));
    const HistoryRect rect{1, 0, 3, 2};
    ASSERT_EQ(history.AddHistoryStep(kStepDocument, -1, u"open", 0, 0, nullptr, 0), 1);
    ASSERT_EQ(history.AddHistoryStep(kStepLayer, 1, u"paint", 1, 3, "xyz", 3), 1);
    ASSERT_EQ(history.AddHistoryStep(kStepLayerRect, 0, u"brush", 0, 0, &rect, sizeof rect), 1);
    ASSERT_EQ(history.AddHistoryStep(kStepLayerProperties, -1, u"props", 0, 0, nullptr, 0), 1);
    ASSERT_EQ(history.AddHistoryStep(kStepLayer, 2, u"text", 0, 0, nullptr, 0), 1);

    const Bytes data = testjpeg::ReadBytes(file);
    auto seed = [&](size_t count) {
        Bytes bytes{uint8_t(count)};
        for (size_t i = 0; i < count; ++i) {
            const auto* e = reinterpret_cast<const uint8_t*>(&history.entries[i]);
            bytes.insert(bytes.end(), e, e + sizeof(HistoryEntry));
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    };
    WriteSeed(folder, "all-types", seed(history.entries.size()));
    WriteSeed(folder, "snapshot-only", seed(1));
}

TEST(FuzzSeeds, PixelBackup) {
    const std::string folder = SeedFolder("PixelBackup");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{13u, 7u}}) {
        OwnedBitmap64 picture;
        ASSERT_TRUE(testdoc::MakePicture(&picture, w, h, 3, true));
        CRecordMemFile out;
        ASSERT_EQ(WritePixels64Lossless(&picture, &out), 1);
        WriteSeed(folder, std::to_string(w) + "x" + std::to_string(h), out.Bytes());
    }
}

}  // namespace
