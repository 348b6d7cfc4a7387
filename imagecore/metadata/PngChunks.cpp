#include "imagecore/metadata/PngChunks.h"

#include "imagecore/codecs/CxFile.h"
#include "platform/ByteOrder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

bool IsLetter(uint8_t c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// The chunk whose length field and type are `top`, at `at` with `remaining`
// bytes of the file from there; false where the bytes are no chunk, as
// libpng takes them: a length past 2^31 - 1 or past the file's end, a type
// not of four letters.
bool ChunkAt(const uint8_t* top, uint64_t at, uint64_t remaining, PngChunk& chunk) {
    const uint64_t length = plat::GetBE32(top);
    if (remaining < 12 || length > 0x7FFFFFFF || length + 12 > remaining || !std::all_of(top + 4, top + 8, IsLetter))
        return false;
    chunk = {plat::GetBE32(top + 4), size_t(at), size_t(length + 12)};
    return true;
}

}  // namespace

bool ListPngChunks(const uint8_t* bytes, size_t size, std::vector<PngChunk>& chunks) {
    chunks.clear();
    if (!bytes || size < sizeof kPngSignature || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0)
        return false;
    PngChunk chunk;
    for (size_t at = sizeof kPngSignature; size - at >= 12 && ChunkAt(bytes + at, at, size - at, chunk);) {
        chunks.push_back(chunk);
        at += chunk.size;
        if (chunk.type == PngChunkType("IEND"))
            return true;
    }
    return false;
}

std::vector<uint8_t> EmptyPngChunk(uint32_t type) {
    std::vector<uint8_t> chunk(12, 0);
    plat::PutBE32(chunk.data() + 4, type);
    plat::PutBE32(chunk.data() + 8, uint32_t(crc32(0, chunk.data() + 4, 4)));
    return chunk;
}

namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";  // with its zero byte, 18 bytes
constexpr size_t kInflateBlock = size_t(64) << 10;
constexpr size_t kReadBlock = size_t(64) << 10;
static_assert(kMaxPngHeadChunks == PNG_USER_CHUNK_CACHE_MAX, "the decoder's library keeps as many chunks");
// The metadata library inflates no text to more than this, and refuses a
// file that holds a longer one whole.
constexpr size_t kLibraryInflateBytes = size_t(128) << 10;
// The text chunks it reads metadata from, by how their keyword starts (as it
// compares them); the XMP chunk is read here.
constexpr const char* kMetadataKeywords[] = {"Raw profile type exif", "Raw profile type APP1",
                                             "Raw profile type iptc", "Raw profile type xmp", "Description"};

// The chunks the metadata library reads metadata and the picture's size from.
constexpr uint32_t kMetadataChunks[] = {PngChunkType("IHDR"), PngChunkType("tEXt"), PngChunkType("zTXt"),
                                        PngChunkType("iTXt"), PngChunkType("eXIf"), PngChunkType("iCCP")};

bool IsMetadataChunk(uint32_t type) {
    return std::find(std::begin(kMetadataChunks), std::end(kMetadataChunks), type) != std::end(kMetadataChunks);
}

bool IsTextChunk(uint32_t type) {
    return type == PngChunkType("tEXt") || type == PngChunkType("zTXt") || type == PngChunkType("iTXt");
}

// A text chunk's data taken apart: its keyword up to `keywordEnd` (its zero
// byte), then its text from `textAt`, deflated when `compressed`.
struct TextParts {
    size_t keywordEnd = 0;
    bool compressed = false;
    size_t textAt = 0;
};

// False for data no text chunk of the type holds (a field not ended, a
// compression other than deflate).
bool SplitText(uint32_t type, const uint8_t* data, size_t size, TextParts& parts) {
    const uint8_t* const end = data + size;
    const auto past = [&](const uint8_t* from) {
        const void* zero = std::memchr(from, 0, size_t(end - from));
        return zero ? static_cast<const uint8_t*>(zero) + 1 : nullptr;
    };
    const uint8_t* at = past(data);
    if (!at)
        return false;
    parts.keywordEnd = size_t(at - data) - 1;
    if (type == PngChunkType("zTXt")) {
        if (at == end || *at != 0)
            return false;
        parts.compressed = true;
        ++at;
    } else if (type == PngChunkType("iTXt")) {
        if (end - at < 2 || at[0] > 1 || (at[0] == 1 && at[1] != 0))
            return false;
        parts.compressed = at[0] == 1;
        // The language tag and the translated keyword.
        at = past(at + 2);
        at = at ? past(at) : nullptr;
        if (!at)
            return false;
    }
    parts.textAt = size_t(at - data);
    return true;
}

enum class Inflated { kWhole, kTooLong, kDamaged };

// Deflated bytes inflated into `out`, in a loop that stops once more than
// `maxBytes` come out.
Inflated Inflate(const uint8_t* bytes, size_t size, size_t maxBytes, std::string& out) {
    out.clear();
    z_stream z{};
    if (size > UINT32_MAX || inflateInit(&z) != Z_OK)
        return Inflated::kDamaged;
    z.next_in = const_cast<uint8_t*>(bytes);
    z.avail_in = uInt(size);
    std::vector<uint8_t> block(kInflateBlock);
    Inflated result = Inflated::kDamaged;
    for (;;) {
        z.next_out = block.data();
        z.avail_out = uInt(block.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = block.size() - z.avail_out;
        if (produced > maxBytes - out.size()) {
            result = Inflated::kTooLong;
            break;
        }
        out.append(reinterpret_cast<const char*>(block.data()), produced);
        if (status == Z_STREAM_END) {
            result = Inflated::kWhole;
            break;
        }
        // Input used up before the stream's end, or bytes that are not deflate.
        if (status != Z_OK)
            break;
    }
    inflateEnd(&z);
    if (result != Inflated::kWhole)
        out.clear();
    return result;
}

bool IsMetadataKeyword(const uint8_t* data, size_t keywordLength) {
    for (const char* keyword : kMetadataKeywords) {
        const size_t n = std::strlen(keyword);
        if (keywordLength >= n && std::memcmp(data, keyword, n) == 0)
            return true;
    }
    return false;
}

// The whole chunk of `type` and `data`, with its CRC.
std::vector<uint8_t> MakeChunk(uint32_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk(8);
    plat::PutBE32(chunk.data(), uint32_t(data.size()));
    plat::PutBE32(chunk.data() + 4, type);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uint8_t crc[4];
    plat::PutBE32(crc, uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
    chunk.insert(chunk.end(), crc, crc + 4);
    return chunk;
}

// A compressed text chunk as the library reads it: its fields as they are,
// its text inflated (a zTXt chunk becomes a tEXt chunk).
std::vector<uint8_t> UncompressedText(uint32_t type, const uint8_t* data, const TextParts& parts,
                                      const std::string& text) {
    std::vector<uint8_t> out(data, data + parts.textAt);
    if (type == PngChunkType("zTXt")) {
        out.resize(parts.keywordEnd + 1);
        type = PngChunkType("tEXt");
    } else {
        out[parts.keywordEnd + 1] = 0;  // the compression flag
    }
    out.insert(out.end(), text.begin(), text.end());
    return MakeChunk(type, out);
}

// A file of `length` bytes read a block at a time: the walk reads a few
// bytes of each chunk, and a read of their own would cost each chunk a
// system call or two. A read of a block or more goes to the file whole.
class PngBlockRead {
public:
    PngBlockRead(const PngReadAt& read, uint64_t length) : read_(read), length_(length) {}

    bool operator()(uint64_t offset, size_t count, uint8_t* out) {
        if (offset < at_ || offset - at_ > held_ || count > held_ - size_t(offset - at_)) {
            if (count >= kReadBlock)
                return read_(offset, count, out);
            if (offset > length_ || count > length_ - offset)
                return false;
            held_ = 0;
            block_.resize(kReadBlock);
            const size_t n = size_t(std::min<uint64_t>(kReadBlock, length_ - offset));
            if (!read_(offset, n, block_.data()))
                return false;
            at_ = offset;
            held_ = n;
        }
        std::copy_n(block_.data() + (offset - at_), count, out);
        return true;
    }

private:
    const PngReadAt& read_;
    uint64_t length_;
    std::vector<uint8_t> block_;
    uint64_t at_ = 0;
    size_t held_ = 0;
};

}  // namespace

bool ReadPngHead(const PngReadAt& fileRead, uint64_t length, size_t maxBytes, size_t maxTextBytes, PngHeadUse use,
                 PngHead& head, size_t maxChunks) {
    head = PngHead();
    const bool rewrite = use == PngHeadUse::kRewrite;
    PngBlockRead read(fileRead, length);
    size_t used = 0;  // never more than maxBytes
    size_t held = 0;  // chunks held but the IDAT and IEND, never more than maxChunks
    bool dataSeen = false;
    const auto fail = [&](PngHeadFault fault) {
        head = PngHead();
        head.fault = fault;
        return false;
    };
    // `count` bytes of the file at `offset`, or of `bytes`, added to `out`
    // once the bound allows them; else the head's fault.
    const auto take = [&](std::vector<uint8_t>& out, uint64_t offset, uint64_t count, const uint8_t* bytes) {
        if (count > maxBytes - used)
            return PngHeadFault::kTooLarge;
        used += size_t(count);
        const size_t at = out.size();
        out.resize(at + size_t(count));
        if (bytes)
            std::copy_n(bytes, count, out.data() + at);
        else if (!read(offset, size_t(count), out.data() + at))
            return PngHeadFault::kNotRead;
        return PngHeadFault::kNone;
    };
    uint8_t signature[sizeof kPngSignature];
    if (length < sizeof signature || !read(0, sizeof signature, signature) ||
        std::memcmp(signature, kPngSignature, sizeof signature) != 0)
        return fail(PngHeadFault::kDamaged);
    if (const PngHeadFault fault = take(head.bytes, 0, sizeof signature, signature); fault != PngHeadFault::kNone)
        return fail(fault);
    const std::vector<uint8_t> emptyData = EmptyPngChunk(PngChunkType("IDAT"));
    std::vector<uint8_t> chunk;
    std::string text;
    for (uint64_t at = sizeof signature;;) {
        if (CxStopRequested())
            return fail(PngHeadFault::kNotRead);
        uint8_t top[8];
        PngChunk walked;
        if (length - at >= 12 && !read(at, 8, top))
            return fail(PngHeadFault::kNotRead);
        if (length - at < 12 || !ChunkAt(top, at, length - at, walked))
            return fail(PngHeadFault::kDamaged);
        const uint32_t type = walked.type;
        const uint64_t size = walked.size;
        // Past the chunks the metadata library may be given, as the decoder
        // keeps no more, the head cannot be whole.
        const bool holds = type != PngChunkType("IDAT") && type != PngChunkType("IEND") &&
                           (rewrite || IsMetadataChunk(type));
        if (holds && ++held > maxChunks)
            return fail(PngHeadFault::kTooManyChunks);
        if (holds || type == PngChunkType("IEND") || (type == PngChunkType("IDAT") && !dataSeen))
            head.chunks.push_back(walked);
        PngHeadFault fault = PngHeadFault::kNone;
        if (type == PngChunkType("IDAT")) {
            dataSeen = true;
            if (rewrite) {
                if (head.dataAt != 0 && at != head.dataEnd)
                    return fail(PngHeadFault::kDamaged);
                if (head.dataAt == 0)
                    fault = take(head.bytes, 0, emptyData.size(), emptyData.data());
                if (head.dataAt == 0)
                    head.dataAt = at;
                head.dataEnd = at + size;
            }
        } else if (type == PngChunkType("IEND")) {
            fault = take(head.bytes, at, size, nullptr);
            return fault == PngHeadFault::kNone || fail(fault);
        } else if (IsTextChunk(type)) {
            // Read whole, then sorted: the XMP chunk set apart, a text the
            // library could not inflate given to it inflated when it reads
            // metadata from it, else set apart, and every other as it is.
            chunk.clear();
            if (fault = take(chunk, at, size, nullptr); fault != PngHeadFault::kNone)
                return fail(fault);
            used -= chunk.size();
            const uint8_t* data = chunk.data() + 8;
            const size_t dataSize = chunk.size() - 12;
            std::vector<uint8_t>* into = &head.bytes;
            std::vector<uint8_t> inflated;
            TextParts parts;
            if (!SplitText(type, data, dataSize, parts)) {
                // The library would refuse the whole file for it.
                into = rewrite ? &head.keptChunks : nullptr;
            } else if (type == PngChunkType("iTXt") && IsPngXmpData(data, dataSize)) {
                into = &head.xmpChunks;
            } else if (parts.compressed) {
                const bool metadata = IsMetadataKeyword(data, parts.keywordEnd);
                // A text given to the library inflated must fit the head too.
                const Inflated result =
                    Inflate(data + parts.textAt, dataSize - parts.textAt,
                            metadata ? std::min(maxTextBytes, maxBytes - used) : kLibraryInflateBytes + 1, text);
                if (result == Inflated::kWhole && text.size() <= kLibraryInflateBytes) {
                    // The library reads it as it is.
                } else if (!metadata) {
                    into = rewrite ? &head.keptChunks : nullptr;
                } else if (result == Inflated::kWhole) {
                    inflated = UncompressedText(type, data, parts, text);
                } else {
                    into = nullptr;
                    head.unreadText = result == Inflated::kTooLong ? PngTextLoss::kTooLong : PngTextLoss::kDamaged;
                }
            }
            const std::vector<uint8_t>& kept = inflated.empty() ? chunk : inflated;
            if (into)
                fault = take(*into, 0, kept.size(), kept.data());
        } else if (rewrite || IsMetadataChunk(type)) {
            fault = take(head.bytes, at, size, nullptr);
        }
        if (fault != PngHeadFault::kNone)
            return fail(fault);
        at += size;
    }
}

bool ReadPngHead(const uint8_t* bytes, size_t size, size_t maxTextBytes, PngHeadUse use, PngHead& head,
                 size_t maxChunks) {
    const PngReadAt read = [bytes](uint64_t offset, size_t count, uint8_t* out) {
        std::copy_n(bytes + offset, count, out);
        return true;
    };
    const size_t bound = size > SIZE_MAX - maxTextBytes ? SIZE_MAX : size + maxTextBytes;
    return ReadPngHead(read, size, bound, maxTextBytes, use, head, maxChunks);
}

bool IsPngXmpData(const uint8_t* data, size_t size) {
    return size >= sizeof kXmpKeyword && std::memcmp(data, kXmpKeyword, sizeof kXmpKeyword) == 0;
}

PngXmpRead ReadPngXmpPacket(const uint8_t* data, size_t size, size_t maxBytes, std::string& packet) {
    packet.clear();
    TextParts parts;
    if (!IsPngXmpData(data, size) || !SplitText(PngChunkType("iTXt"), data, size, parts))
        return PngXmpRead::kDamaged;
    const size_t textSize = size - parts.textAt;
    if (!parts.compressed) {
        if (textSize > maxBytes)
            return PngXmpRead::kTooLong;
        packet.assign(reinterpret_cast<const char*>(data + parts.textAt), textSize);
        return PngXmpRead::kPacket;
    }
    switch (Inflate(data + parts.textAt, textSize, maxBytes, packet)) {
    case Inflated::kWhole:
        return PngXmpRead::kPacket;
    case Inflated::kTooLong:
        return PngXmpRead::kTooLong;
    case Inflated::kDamaged:
        break;
    }
    return PngXmpRead::kDamaged;
}

bool InsertPngChunks(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunks) {
    std::vector<PngChunk> listed;
    if (!ListPngChunks(png.data(), png.size(), listed) || listed.empty())
        return false;
    // After IHDR, but never after IEND.
    const PngChunk& first = listed[0];
    const size_t at = first.type == PngChunkType("IEND") ? first.offset : first.offset + first.size;
    png.insert(png.begin() + std::ptrdiff_t(at), chunks.begin(), chunks.end());
    return true;
}

bool IsPngTextChunk(uint32_t type) { return IsTextChunk(type); }

std::vector<uint8_t> MakePngChunk(uint32_t type, const uint8_t* data, size_t size) {
    return MakeChunk(type, std::vector<uint8_t>(data, data + size));
}

bool ReadPngText(uint32_t type, const uint8_t* data, size_t size, size_t maxBytes, std::string& text) {
    text.clear();
    TextParts parts;
    if (!IsTextChunk(type) || !SplitText(type, data, size, parts))
        return false;
    if (parts.compressed)
        return Inflate(data + parts.textAt, size - parts.textAt, maxBytes, text) == Inflated::kWhole;
    if (size - parts.textAt > maxBytes)
        return false;
    text.assign(reinterpret_cast<const char*>(data + parts.textAt), size - parts.textAt);
    return true;
}

std::vector<uint8_t> PngTextChunkWithText(uint32_t type, const uint8_t* data, size_t size, std::string_view text) {
    TextParts parts;
    if (!IsTextChunk(type) || !SplitText(type, data, size, parts))
        return {};
    std::vector<uint8_t> out(data, data + parts.textAt);
    if (!parts.compressed) {
        out.insert(out.end(), text.begin(), text.end());
    } else {
        uLongf bound = compressBound(uLong(text.size()));
        if (text.size() > 0x7FFFFFFF || bound > 0x7FFFFFFF)
            return {};
        const size_t at = out.size();
        out.resize(at + bound);
        if (compress2(out.data() + at, &bound, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                      Z_BEST_COMPRESSION) != Z_OK)
            return {};
        out.resize(at + bound);
    }
    if (out.size() > 0x7FFFFFFF)
        return {};
    return MakeChunk(type, out);
}
