/*
 * Walks the chunks of a PNG, either in memory or through a read callback, to gather or change its
 * metadata without loading the picture data. ReadPngHead copies the wanted chunks within a byte
 * limit and, for a rewrite, records where the IDAT run lies and puts one empty IDAT in its place.
 * XMP chunks go into a list of their own, and ReadPngXmpPacket takes the text out of such a
 * chunk's data. InsertPngChunks relies on ListPngChunks to find the place for new chunks.
 */
#include "imagecore/PngChunks.h"

#include "platform/ByteOrder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

bool ListPngChunks(const uint8_t* bytes, size_t size, std::vector<PngChunk>& chunks) {
    chunks.clear();
    if (!bytes || size < sizeof kPngSignature || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0)
        return false;
    size_t at = sizeof kPngSignature;
    // 12 bytes are the least a chunk can take: length, type and CRC. at never passes size, so the
    // subtraction cannot wrap. An IHDR at 8 with 13 data bytes has size 25, and the next chunk
    // starts at 33.
    while (size - at >= 12) {
        const uint64_t length = plat::GetBE32(bytes + at);
        if (length > size - at - 12)
            return false;
        const PngChunk chunk{plat::GetBE32(bytes + at + 4), at, size_t(length) + 12};
        chunks.push_back(chunk);
        at += chunk.size;
        if (chunk.type == PngChunkType("IEND"))
            return true;
    }
    // chunks still holds what was found before the fault, so a caller must look at the result
    // before using the list.
    return false;
}

std::vector<uint8_t> EmptyPngChunk(uint32_t type) {
    std::vector<uint8_t> chunk(12, 0);
    plat::PutBE32(chunk.data() + 4, type);
    // A chunk's CRC covers its type and data but not its length; without data that is just the
    // four type bytes.
    plat::PutBE32(chunk.data() + 8, uint32_t(crc32(0, chunk.data() + 4, 4)));
    return chunk;
}

namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";  // with its zero byte, 18 bytes
constexpr size_t kInflateBlock = size_t(64) << 10;

bool IsLetter(uint8_t c) {
    // Setting bit 0x20 folds capitals onto small letters, and the neighbours of the capitals stay
    // outside: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// The chunks the metadata library reads metadata and the picture's size from.
constexpr uint32_t kMetadataChunks[] = {PngChunkType("IHDR"), PngChunkType("tEXt"), PngChunkType("zTXt"),
                                        PngChunkType("iTXt"), PngChunkType("eXIf"), PngChunkType("iCCP")};

bool IsMetadataChunk(uint32_t type) {
    return std::find(std::begin(kMetadataChunks), std::end(kMetadataChunks), type) != std::end(kMetadataChunks);
}

}  // namespace

bool ReadPngHead(const PngReadAt& read, uint64_t length, size_t maxBytes, PngHeadUse use, PngHead& head) {
    head = PngHead();
    const bool rewrite = use == PngHeadUse::kRewrite;
    size_t used = 0;  // never more than maxBytes
    // `count` bytes of the file at `offset`, or of `bytes`, added to `out`
    // once the bound allows them.
    const auto take = [&](std::vector<uint8_t>& out, uint64_t offset, uint64_t count, const uint8_t* bytes) {
        // used never exceeds maxBytes, so the subtraction cannot wrap. When read fails, out has
        // already grown, which is why the callers answer false with fail().
        if (count > maxBytes - used)
            return false;
        used += size_t(count);
        const size_t at = out.size();
        out.resize(at + size_t(count));
        return bytes ? (std::copy_n(bytes, count, out.data() + at), true) : read(offset, size_t(count), out.data() + at);
    };
    const auto fail = [&] {
        head = PngHead();
        return false;
    };
    uint8_t signature[sizeof kPngSignature];
    if (length < sizeof signature || !read(0, sizeof signature, signature) ||
        std::memcmp(signature, kPngSignature, sizeof signature) != 0 ||
        !take(head.bytes, 0, sizeof signature, signature))
        return fail();
    const std::vector<uint8_t> emptyData = EmptyPngChunk(PngChunkType("IDAT"));
    // Each pass checks that the chunk fits in the rest of the file, so at stays within length. The
    // test for 12 remaining bytes comes first, before the chunk's top is read.
    for (uint64_t at = sizeof signature;;) {
        uint8_t top[8 + sizeof kXmpKeyword];
        // Where the bytes stop being chunks a reading ends; a rewrite needs IEND.
        if (length - at < 12 || !read(at, 8, top) || plat::GetBE32(top) > 0x7FFFFFFF ||
            !std::all_of(top + 4, top + 8, IsLetter) || plat::GetBE32(top) + uint64_t(12) > length - at)
            return rewrite ? fail() : true;
        const uint32_t type = plat::GetBE32(top + 4);
        const uint64_t size = plat::GetBE32(top) + uint64_t(12);
        if (type == PngChunkType("IDAT")) {
            if (rewrite) {
                // The IDAT chunks must follow each other directly, because the run is described by
                // a single range. After one at 100 with size 50, dataEnd is 150 and the next must
                // start there. Offset 0 holds the signature, so a dataAt of 0 can mean that none
                // was seen yet.
                if (head.dataAt != 0 && at != head.dataEnd)
                    return fail();
                if (head.dataAt == 0 && !take(head.bytes, 0, emptyData.size(), emptyData.data()))
                    return fail();
                if (head.dataAt == 0)
                    head.dataAt = at;
                head.dataEnd = at + size;
            }
        } else if (type == PngChunkType("IEND")) {
            return take(head.bytes, at, size, nullptr) ? true : fail();
        } else if (rewrite || IsMetadataChunk(type)) {
            // size - 12 is the data length; testing it first keeps the keyword read inside the
            // chunk's data. The read reuses top from byte 8 on, as type and size are already
            // decoded.
            const bool xmp = type == PngChunkType("iTXt") && size - 12 >= sizeof kXmpKeyword &&
                             read(at + 8, sizeof kXmpKeyword, top + 8) && IsPngXmpData(top + 8, sizeof kXmpKeyword);
            // Both lists draw on the same maxBytes. Going over it fails a plain reading too,
            // unlike a broken chunk, which only ends it.
            if (!take(xmp ? head.xmpChunks : head.bytes, at, size, nullptr))
                return fail();
        }
        at += size;
    }
}

bool IsPngXmpData(const uint8_t* data, size_t size) {
    // The comparison includes the zero byte, so a longer keyword that merely starts the same does
    // not match.
    return size >= sizeof kXmpKeyword && std::memcmp(data, kXmpKeyword, sizeof kXmpKeyword) == 0;
}

PngXmpRead ReadPngXmpPacket(const uint8_t* data, size_t size, size_t maxBytes, std::string& packet) {
    packet.clear();
    // The keyword test comes first because it proves size is at least 18, without which the
    // subtraction could wrap.
    if (!IsPngXmpData(data, size) || size - sizeof kXmpKeyword < 2)
        return PngXmpRead::kDamaged;
    const uint8_t compressed = data[sizeof kXmpKeyword], method = data[sizeof kXmpKeyword + 1];
    // The language tag and the translated keyword, each ended by a zero byte.
    const uint8_t* text = data + sizeof kXmpKeyword + 2;
    const uint8_t* const end = data + size;
    for (int field = 0; field < 2; ++field) {
        // With text at end the search covers no bytes and finds nothing, so a missing field counts
        // as damage. If both fields are empty, the text starts at 18 + 2 + 2 = 22.
        text = static_cast<const uint8_t*>(std::memchr(text, 0, size_t(end - text)));
        if (!text)
            return PngXmpRead::kDamaged;
        ++text;
    }
    const size_t textSize = size_t(end - text);
    if (compressed == 0) {
        if (textSize > maxBytes)
            return PngXmpRead::kTooLong;
        packet.assign(reinterpret_cast<const char*>(text), textSize);
        return PngXmpRead::kPacket;
    }
    if (compressed != 1 || method != 0 || textSize > UINT32_MAX)
        return PngXmpRead::kDamaged;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return PngXmpRead::kDamaged;
    z.next_in = const_cast<uint8_t*>(text);
    z.avail_in = uInt(textSize);
    std::vector<uint8_t> block(kInflateBlock);
    PngXmpRead result = PngXmpRead::kDamaged;
    for (;;) {
        z.next_out = block.data();
        z.avail_out = uInt(block.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = block.size() - z.avail_out;
        // Tested before the append, so packet never grows past maxBytes. With a limit of 100000, a
        // first block of 65536 bytes leaves room for 34464.
        if (produced > maxBytes - packet.size()) {
            result = PngXmpRead::kTooLong;
            break;
        }
        packet.append(reinterpret_cast<const char*>(block.data()), produced);
        if (status == Z_STREAM_END) {
            result = PngXmpRead::kPacket;
            break;
        }
        // Input used up before the stream's end, or bytes that are not deflate.
        if (status != Z_OK)
            break;
    }
    inflateEnd(&z);
    // Text unpacked before a fault or the limit is dropped, so packet is filled only along with
    // kPacket.
    if (result != PngXmpRead::kPacket)
        packet.clear();
    return result;
}

bool InsertPngChunks(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunks) {
    std::vector<PngChunk> listed;
    if (!ListPngChunks(png.data(), png.size(), listed) || listed.empty())
        return false;
    // After IHDR, but never after IEND.
    const PngChunk& first = listed[0];
    // With the usual IHDR at 8 and size 25, the new chunks go in at 33. They are copied as they
    // are, so the caller must pass whole chunks with their lengths and CRCs.
    const size_t at = first.type == PngChunkType("IEND") ? first.offset : first.offset + first.size;
    png.insert(png.begin() + std::ptrdiff_t(at), chunks.begin(), chunks.end());
    return true;
}
