// The progress a thread's receiver (CxProgressScope) hears of the work the
// busy indicator shows: a save tells the rows given to the encoder, a load
// the bytes read of the file and then the rows converted; never backwards,
// up to the whole, and nothing reaches a receiver outside its scope.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imagecore/PictureFiles.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/support/TestDocuments.h"
#include "platform/Text.h"
#include "support/TempFolder.h"

namespace work_progress_test {
namespace {

class Recorder : public CxProgress {
public:
    void Report(uint64_t done, uint64_t total) override { reports.emplace_back(done, total); }
    // The share done never goes back, and the last report is the whole.
    void ExpectWhole() const {
        ASSERT_FALSE(reports.empty());
        for (size_t i = 1; i < reports.size(); ++i) {
            const auto [d0, t0] = reports[i - 1];
            const auto [d1, t1] = reports[i];
            EXPECT_GE(d1 * t0, d0 * t1) << i;
        }
        EXPECT_EQ(reports.back().first, reports.back().second);
    }
    std::vector<std::pair<uint64_t, uint64_t>> reports;
};

TEST(WorkProgress, ASaveTellsItsRowsAndALoadItsBytesThenItsRows) {
    TempFolder folder;
    OwnedBitmap64 picture;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 64, 300));
    for (const char* name : {"p.png", "p.tif", "p.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.Path() + "/" + name;
        Recorder saved;
        {
            const CxProgressScope scope(&saved);
            ASSERT_EQ(SavePicture64(&picture, plat::FromUtf8(path).c_str(), false), 1);
        }
        saved.ExpectWhole();
        EXPECT_EQ(saved.reports.size(), 300u);  // a row at a time
        EXPECT_EQ(saved.reports.back().second, 300u);

        Recorder loaded, outside;
        OwnedBitmap32 back;
        {
            const CxProgressScope scope(&loaded);
            ASSERT_TRUE(back.LoadFile(plat::FromUtf8(path).c_str(), nullptr));
        }
        loaded.ExpectWhole();
        // The file is read in pieces, and its rows are converted one by one.
        EXPECT_GT(loaded.reports.size(), 300u);
        {
            const CxProgressScope scope(&outside);
        }
        ASSERT_TRUE(back.LoadFile(plat::FromUtf8(path).c_str(), nullptr));
        EXPECT_TRUE(outside.reports.empty());
    }
}

}  // namespace
}  // namespace work_progress_test
