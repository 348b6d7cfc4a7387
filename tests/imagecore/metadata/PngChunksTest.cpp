// The walk over a PNG's chunks that the metadata read and the rewrite make:
// it holds no more chunks than the decoder's library keeps, reads the file a
// block at a time however many chunks it passes, and ends once its thread is
// told to stop.
#include "imagecore/metadata/PngChunks.h"

#include "imagecore/codecs/CxFile.h"
#include "imagecore/support/TestPng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace png_chunks_test {

namespace {

// A small picture with a title after `count` empty chunks of `type`.
std::vector<uint8_t> TitleAfterEmptyChunks(const char (&type)[5], size_t count) {
    std::vector<uint8_t> png = testpng::WithTexts({{"Title", "kept"}});
    const std::vector<uint8_t> one = EmptyPngChunk(PngChunkType(type));
    std::vector<uint8_t> chunks;
    chunks.reserve(one.size() * count);
    for (size_t i = 0; i < count; ++i)
        chunks.insert(chunks.end(), one.begin(), one.end());
    EXPECT_TRUE(InsertPngChunks(png, chunks));
    return png;
}

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Reads of the bytes, counted.
struct CountedRead {
    const std::vector<uint8_t>& bytes;
    size_t reads = 0;
    PngReadAt Read() {
        return [this](uint64_t offset, size_t count, uint8_t* out) {
            ++reads;
            std::copy_n(bytes.data() + offset, count, out);
            return true;
        };
    }
};

constexpr size_t kBound = 64;

}  // namespace

// IHDR and the title count with the empty chunks a head holds: a reading
// ends at the bound, a rewrite is refused past it; chunks a reading passes
// over (neither picture data nor metadata) do not count.
TEST(PngChunksTest, HoldsNoMoreChunksThanTheBound) {
    const struct {
        const char* name;
        PngHeadUse use;
        std::vector<uint8_t> png;
        bool read, title;
    } cases[] = {
        {"reading, at the bound", PngHeadUse::kRead, TitleAfterEmptyChunks("tEXt", kBound - 2), true, true},
        {"reading, past it", PngHeadUse::kRead, TitleAfterEmptyChunks("tEXt", kBound - 1), true, false},
        {"reading past chunks it passes over", PngHeadUse::kRead, TitleAfterEmptyChunks("prVt", 10000), true, true},
        {"rewrite, at the bound", PngHeadUse::kRewrite, TitleAfterEmptyChunks("prVt", kBound - 2), true, true},
        {"rewrite, past it", PngHeadUse::kRewrite, TitleAfterEmptyChunks("prVt", kBound - 1), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PngHead head;
        EXPECT_EQ(ReadPngHead(c.png.data(), c.png.size(), 1 << 20, c.use, head, kBound), c.read);
        EXPECT_EQ(Holds(head.bytes, "kept"), c.title);
        std::vector<PngChunk> chunks;
        ListPngChunks(head.bytes.data(), head.bytes.size(), chunks);
        EXPECT_LE(chunks.size(), kBound + 2) << "besides the IDAT and IEND";
    }
}

// 100,000 empty chunks (1.2 MB): the walk reads them in blocks, not a chunk
// at a time, and a stop ends it at the read it is told at, for a reading
// and a rewrite alike (empty picture data, which neither holds).
TEST(PngChunksTest, ReadsInBlocksAndEndsWhenToldToStop) {
    const std::vector<uint8_t> png = TitleAfterEmptyChunks("prVt", 100000);
    CountedRead counted{png};
    PngHead head;
    ASSERT_TRUE(ReadPngHead(counted.Read(), png.size(), 1 << 20, 1 << 20, PngHeadUse::kRead, head));
    EXPECT_TRUE(Holds(head.bytes, "kept"));
    EXPECT_LE(counted.reads, png.size() / (64 << 10) + 4);

    std::atomic<bool> stop{false};
    const CxStopScope scope(&stop);
    constexpr size_t kStopAt = 3;
    const std::vector<uint8_t> data = TitleAfterEmptyChunks("IDAT", 100000);
    CountedRead stopped{data};
    const PngReadAt read = [&](uint64_t offset, size_t count, uint8_t* out) {
        const bool done = stopped.Read()(offset, count, out);
        if (stopped.reads == kStopAt)
            stop = true;
        return done;
    };
    for (PngHeadUse use : {PngHeadUse::kRead, PngHeadUse::kRewrite}) {
        stop = false;
        stopped.reads = 0;
        EXPECT_FALSE(ReadPngHead(read, data.size(), 1 << 20, 1 << 20, use, head));
        EXPECT_TRUE(head.bytes.empty());
        EXPECT_EQ(stopped.reads, kStopAt);
    }
}

}  // namespace png_chunks_test
