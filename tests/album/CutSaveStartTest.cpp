// The program's start puts back every save of the user's cut short while it
// wrote a photo in place, wherever the photo is and though no folder of it is
// listed: a photo with its other name in another folder comes back whole
// under both; one another program wrote since is left as it is, its old
// bytes kept beside it as a copy, and the album tells the user so; one whose
// saved name another program took by rename gets its old and new bytes as
// copies, and the user is told that its other names are put back only when
// their folder is opened. The recovery runs on the journal's own thread
// beside the window's (ThreadSanitizer runs this test).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "album/support/AlbumApp.h"
#include "platform/InPlaceJournal.h"
#include "platform/OpenWriteList.h"
#include "support/CutSave.h"

namespace {

using uitest::CUiDriver;

class CutSaveStart : public albumtest::AlbumAppFixture {
protected:
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
};

TEST_F(CutSaveStart, TheStartPutsBackEverySaveCutShortAndTellsOfTheCopiesItKeeps) {
    const std::string old(200 << 10, 'o'), fresh(300 << 10, 'n'), theirs = "another program's picture";
    // The saved photo's other name lies in a folder the album never lists.
    const std::string elsewhere = root + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    Write(folder + "/beach.jpg", old);
    std::filesystem::create_hard_link(folder + "/beach.jpg", elsewhere + "/beach.jpg");
    ASSERT_TRUE(cutsave::CutWriteInPlace(folder + "/beach.jpg", fresh, 3));
    Write(folder + "/dune.jpg", old);
    std::filesystem::create_hard_link(folder + "/dune.jpg", folder + "/dune 2.jpg");
    ASSERT_TRUE(cutsave::CutWriteInPlace(folder + "/dune.jpg", fresh, 3));
    Write(folder + "/dune.jpg", theirs);
    Write(folder + "/sand.jpg", old);
    std::filesystem::create_hard_link(folder + "/sand.jpg", elsewhere + "/sand.jpg");
    ASSERT_TRUE(cutsave::CutWriteInPlace(folder + "/sand.jpg", fresh, 3));
    Write(folder + "/sand.part", theirs);
    std::filesystem::rename(folder + "/sand.part", folder + "/sand.jpg");
    ASSERT_EQ(plat::ReadOpenWrites().size(), 3u);

    boxes.answers = {MB_RESULT_OK, MB_RESULT_OK, MB_RESULT_YES};  // the notices, then the question at the close
    const int code = Run({}, {Started(), CUiDriver::Act([] { plat::WaitForPutBacks(); }),
                              WaitRealFor([this] { return boxes.boxes.size() >= 2; }), Close()});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(folder + "/beach.jpg"), old);
    EXPECT_EQ(Read(elsewhere + "/beach.jpg"), old);
    EXPECT_EQ(Read(folder + "/dune.jpg"), theirs);
    EXPECT_EQ(Read(folder + "/dune 2.jpg"), theirs);
    EXPECT_EQ(Read(folder + "/dune (old copy).jpg"), old);
    EXPECT_EQ(Read(folder + "/sand.jpg"), theirs);
    EXPECT_EQ(Read(folder + "/sand (old copy).jpg"), old);
    EXPECT_EQ(Read(folder + "/sand (new copy).jpg"), fresh);
    // Kept for the listing of the other name's folder, which the album has not shown.
    ASSERT_EQ(plat::ReadOpenWrites().size(), 1u);
    EXPECT_EQ(std::filesystem::path(plat::ReadOpenWrites()[0].staging).parent_path(), std::filesystem::canonical(folder));
    ASSERT_EQ(boxes.boxes.size(), 3u);
    const std::u16string told = boxes.boxes[0].text;
    EXPECT_NE(told.find(plat::FromUtf8(folder + "/dune.jpg")), std::u16string::npos) << plat::ToUtf8(told);
    EXPECT_NE(told.find(plat::FromUtf8(folder + "/dune (old copy).jpg")), std::u16string::npos) << plat::ToUtf8(told);
    const std::u16string notFound = boxes.boxes[1].text;
    for (const std::string& named : {folder + "/sand.jpg", folder + "/sand (old copy).jpg",
                                     folder + "/sand (new copy).jpg"})
        EXPECT_NE(notFound.find(plat::FromUtf8(named)), std::u16string::npos) << plat::ToUtf8(notFound);
    EXPECT_NE(notFound.find(u"until their folder is opened"), std::u16string::npos) << plat::ToUtf8(notFound);
}

}  // namespace
