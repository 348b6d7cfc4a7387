// The walk over a PNG's chunks that the metadata read, the rewrite and the
// edit make: chunks to IEND or a fault that says why not, no more chunks
// held than the decoder's library keeps, the file read a block at a time
// however many chunks it passes, and an end once its thread is told to stop.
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

// IHDR and the title count with the empty chunks a head holds: a head past
// the bound is refused; chunks a reading passes over (neither picture data
// nor metadata) do not count.
TEST(PngChunksTest, HoldsNoMoreChunksThanTheBound) {
    const struct {
        const char* name;
        PngHeadUse use;
        std::vector<uint8_t> png;
        bool read, title;
    } cases[] = {
        {"reading, at the bound", PngHeadUse::kRead, TitleAfterEmptyChunks("tEXt", kBound - 2), true, true},
        {"reading, past it", PngHeadUse::kRead, TitleAfterEmptyChunks("tEXt", kBound - 1), false, false},
        {"reading past chunks it passes over", PngHeadUse::kRead, TitleAfterEmptyChunks("prVt", 10000), true, true},
        {"rewrite, at the bound", PngHeadUse::kRewrite, TitleAfterEmptyChunks("prVt", kBound - 2), true, true},
        {"rewrite, past it", PngHeadUse::kRewrite, TitleAfterEmptyChunks("prVt", kBound - 1), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PngHead head;
        EXPECT_EQ(ReadPngHead(c.png.data(), c.png.size(), 1 << 20, c.use, head, kBound), c.read);
        EXPECT_EQ(head.fault, c.read ? PngHeadFault::kNone : PngHeadFault::kTooManyChunks);
        EXPECT_EQ(Holds(head.bytes, "kept"), c.title);
        std::vector<PngChunk> chunks;
        ListPngChunks(head.bytes.data(), head.bytes.size(), chunks);
        EXPECT_LE(chunks.size(), kBound + 2) << "besides the IDAT and IEND";
    }
}

// Chunks to IEND, where bytes that are no chunk (as libpng takes them) end
// the walk short of it; what follows IEND is no part of the walk. The
// chunks it lists are where the head's are in the file.
TEST(PngChunksTest, WalksChunksToIendOrTellsWhyNot) {
    const std::vector<uint8_t> png = testpng::WithTexts({{"Title", "kept"}});
    const auto changed = [&](size_t at, size_t erase, const std::vector<uint8_t>& insert) {
        std::vector<uint8_t> out = png;
        out.erase(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + erase));
        out.insert(out.begin() + std::ptrdiff_t(at), insert.begin(), insert.end());
        return out;
    };
    const std::vector<uint8_t> noLetters = EmptyPngChunk(0x61623164);  // "ab1d"
    const std::vector<uint8_t> text = EmptyPngChunk(PngChunkType("tEXt"));
    const struct {
        const char* name;
        std::vector<uint8_t> png;
        PngHeadFault fault;
    } cases[] = {
        {"as libpng writes it", png, PngHeadFault::kNone},
        {"a text chunk before IHDR", changed(8, 0, text), PngHeadFault::kNone},
        {"bytes after IEND", changed(png.size(), 0, {'t', 'a', 'i', 'l'}), PngHeadFault::kNone},
        {"a chunk type of no letters first", changed(8, 0, noLetters), PngHeadFault::kDamaged},
        {"a chunk type of no letters later", changed(33, 0, noLetters), PngHeadFault::kDamaged},
        {"cut before IEND", changed(png.size() - 12, 12, {}), PngHeadFault::kDamaged},
        {"a length past the end", changed(png.size() - 12, 4, {0, 0, 1, 0}), PngHeadFault::kDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (PngHeadUse use : {PngHeadUse::kRead, PngHeadUse::kRewrite}) {
            PngHead head;
            EXPECT_EQ(ReadPngHead(c.png.data(), c.png.size(), 1 << 20, use, head), c.fault == PngHeadFault::kNone);
            EXPECT_EQ(head.fault, c.fault);
            if (c.fault != PngHeadFault::kNone)
                continue;
            std::vector<PngChunk> all;
            ASSERT_TRUE(ListPngChunks(c.png.data(), c.png.size(), all));
            for (const PngChunk& chunk : head.chunks)
                EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const PngChunk& a) {
                    return a.offset == chunk.offset && a.type == chunk.type && a.size == chunk.size;
                }));
            ASSERT_FALSE(head.chunks.empty());
            EXPECT_EQ(head.chunks.back().type, PngChunkType("IEND"));
        }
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
