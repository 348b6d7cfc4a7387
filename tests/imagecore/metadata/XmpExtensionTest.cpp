// The extension of a JPEG's XMP packet over untrusted segments: joined only
// when its pieces cover it, whatever order they come in, and told when
// their digest is not its name; written back in segments a reader joins
// again.
#include "imagecore/JpegSegments.h"
#include "imagecore/metadata/XmpExtension.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/support/ExifBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Whether the JPEG's extension joins, and into what.
XmpExtensionJoin Join(const std::vector<uint8_t>& jpeg, const std::string& guid, std::string& extension,
          size_t maxBytes = size_t(16) << 20) {
    // A failed listing fails the test but does not stop it: the join still runs on whatever
    // segments were found. The default bound is 16 MiB, the same figure the cases about claimed
    // lengths are built around.
    std::vector<JpegSegment> segments;
    EXPECT_TRUE(ListJpegSegments(jpeg.data(), jpeg.size(), segments));
    return JoinXmpExtension(jpeg.data(), segments, guid, maxBytes, extension);
}

// Writes the value most significant byte first, so 0x00010203 is stored as 00 01 02 03. Nothing
// checks the range: the segment must hold at least at + 4 bytes. The cases use it at byte 71 for a
// piece's full length and at byte 75 for its offset.
void SetBE32(std::vector<uint8_t>& segment, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        segment[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

// Where a piece's full length and offset lie in its segment.
constexpr size_t kFullAt = 4 + 35 + 32, kOffsetAt = kFullAt + 4;

}  // namespace

TEST(XmpExtensionTest, JoinsOnlyAWholeExtensionOfItsName) {
    const testexif::ExtendedXmp x = testexif::ExtendedPacket(200);
    const std::vector<std::vector<uint8_t>> pieces = testexif::ExtensionSegments(x, 1000);
    // The cases below change pieces 1 and 2 by index. With at least four pieces, the one erased at
    // index 2 lies inside the extension, so losing it is a different case from losing the last
    // one.
    ASSERT_GE(pieces.size(), 4u);
    std::string lowerGuid = x.guid;
    for (char& c : lowerGuid)
        c = char(std::tolower(c));
    // Takes the pieces by copy, so a case's damage does not reach the next one, and builds the
    // JPEG around the same main packet.
    const auto with = [&](auto change) {
        std::vector<std::vector<uint8_t>> p = pieces;
        change(p);
        return testexif::ExtendedXmpJpeg(x, p);
    };
    // A piece's own bytes start at 79, after the full length at 71 and the offset at 75. The
    // flipped bit at byte 200 therefore changes the content and not the header, which is why that
    // case ends in another digest and not in a gap.
    const struct {
        const char* name;
        std::vector<uint8_t> jpeg;
        std::string guid;
        XmpExtensionJoin joins;
    } cases[] = {
        {"in order", testexif::ExtendedXmpJpeg(x, pieces), x.guid, XmpExtensionJoin::kJoined},
        {"name in lower case", testexif::ExtendedXmpJpeg(x, pieces), lowerGuid, XmpExtensionJoin::kJoined},
        {"pieces reversed", with([](auto& p) { std::reverse(p.begin(), p.end()); }), x.guid, XmpExtensionJoin::kJoined},
        {"a piece twice", with([](auto& p) { p.push_back(p[1]); }), x.guid, XmpExtensionJoin::kJoined},
        {"a piece missing", with([](auto& p) { p.erase(p.begin() + 2); }), x.guid, XmpExtensionJoin::kNotWhole},
        {"the last piece missing", with([](auto& p) { p.pop_back(); }), x.guid, XmpExtensionJoin::kNotWhole},
        {"a byte changed", with([](auto& p) { p[1][200] ^= 1; }), x.guid, XmpExtensionJoin::kOtherDigest},
        {"another name", testexif::ExtendedXmpJpeg(x, pieces), std::string(32, 'A'), XmpExtensionJoin::kNotWhole},
        {"a name cut short", testexif::ExtendedXmpJpeg(x, pieces), x.guid.substr(0, 31), XmpExtensionJoin::kNotWhole},
        {"full lengths differ", with([&](auto& p) { SetBE32(p[1], kFullAt, uint32_t(x.extension.size() + 1)); }),
         x.guid, XmpExtensionJoin::kNotWhole},
        {"a piece past the end", with([&](auto& p) { SetBE32(p[1], kOffsetAt, uint32_t(x.extension.size() - 10)); }),
         x.guid, XmpExtensionJoin::kNotWhole},
        // A few bytes claiming the largest extension: refused before it is made.
        {"claims 16 MiB", with([](auto& p) { for (auto& s : p) SetBE32(s, kFullAt, uint32_t(16) << 20); }), x.guid,
         XmpExtensionJoin::kNotWhole},
        {"claims more", with([](auto& p) { for (auto& s : p) SetBE32(s, kFullAt, (uint32_t(16) << 20) + 1); }),
         x.guid, XmpExtensionJoin::kNotWhole},
        {"claims nothing", with([](auto& p) { SetBE32(p[0], kFullAt, 0); }), x.guid, XmpExtensionJoin::kNotWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text put in beforehand shows that a refused join empties the output and does not
        // leave the caller with an earlier value.
        std::string extension = "stale";
        EXPECT_EQ(Join(c.jpeg, c.guid, extension), c.joins);
        // A wrong digest still hands over the joined text, of full length but with the changed
        // byte in it, so a caller must look at the result and not just at whether the text is
        // empty.
        if (c.joins == XmpExtensionJoin::kOtherDigest)
            EXPECT_TRUE(extension.size() == x.extension.size() && extension != x.extension);
        else
            EXPECT_EQ(extension, c.joins == XmpExtensionJoin::kJoined ? x.extension : "");
    }
}

// What the write makes, the reader joins; the name is the digest.
TEST(XmpExtensionTest, WrittenSegmentsJoinAgain) {
    // A JPEG segment's length field has 16 bits, so a long extension has to be split. The counts
    // run from a single property to 20000 to take the writer through very different lengths.
    for (size_t properties : {size_t(1), size_t(3000), size_t(20000)}) {
        SCOPED_TRACE(properties);
        const testexif::ExtendedXmp x = testexif::ExtendedPacket(properties);
        EXPECT_EQ(XmpExtensionGuid(x.extension), x.guid);
        // The segments come back as one run of bytes, ready to be put into a JPEG as they are.
        const std::vector<uint8_t> segments = XmpExtensionSegments(x.extension, x.guid);
        const std::vector<uint8_t> jpeg = testjpeg::WithSegment(testexif::PlainJpeg(), segments);
        std::string extension;
        ASSERT_EQ(Join(jpeg, x.guid, extension), XmpExtensionJoin::kJoined);
        EXPECT_EQ(extension, x.extension);
        // One byte under the extension's size is enough for a refusal, though the same pieces
        // joined just before under the default bound.
        EXPECT_EQ(Join(jpeg, x.guid, extension, x.extension.size() - 1), XmpExtensionJoin::kNotWhole)
            << "longer than the bound";
    }
}

TEST(XmpExtensionTest, AStopEndsTheJoin) {
    const testexif::ExtendedXmp x = testexif::ExtendedPacket(40000);
    const std::vector<uint8_t> jpeg = testexif::ExtendedXmpJpeg(x);
    // The flag is set before the join starts and is declared ahead of the scope that points to it,
    // so it outlives the scope.
    std::atomic<bool> stop{true};
    const CxStopScope scope(&stop);
    std::string extension;
    // Listing the segments must still succeed inside Join; it is the joining that gives up. A stop
    // has no result of its own: it reads the same as an extension that is not whole.
    EXPECT_EQ(Join(jpeg, x.guid, extension), XmpExtensionJoin::kNotWhole);
    EXPECT_TRUE(extension.empty());
}
