// The chunks of a PNG file, walked over untrusted bytes, for reading,
// rewriting and editing its metadata while its picture data (the IDAT run)
// stays on disk.
// The metadata library inflates no text chunk past 128 KiB and refuses the
// whole file for a longer or damaged one: such chunks are read here, and the
// XMP packet's chunk always, inflated up to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PngChunk {
    uint32_t type = 0;   // the four letters, big-endian
    size_t offset = 0;   // of its length field
    size_t size = 0;     // length, type, data and CRC
};

constexpr uint32_t PngChunkType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

// The chunks after the signature up to and including IEND. False when the
// bytes do not start a PNG, or are no chunk before IEND (as ReadPngHead
// walks them).
bool ListPngChunks(const uint8_t* bytes, size_t size, std::vector<PngChunk>& chunks);
// `count` bytes from `offset` into `out`; false when they are not there.
using PngReadAt = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;

// A chunk of no data, with its CRC.
std::vector<uint8_t> EmptyPngChunk(uint32_t type);

enum class PngTextLoss { kNone, kTooLong, kDamaged };

// Why a head could not be read.
enum class PngHeadFault {
    kNone,
    // Not a PNG; bytes before IEND that are no chunk (a length past 2^31 - 1
    // or past the file's end, a type not of four letters), as in a file cut
    // short; to rewrite, picture data in more than one run.
    kDamaged,
    kTooManyChunks,  // more chunks held than the bound
    kTooLarge,       // more bytes held than the bound
    kNotRead,        // a read failed, or the thread was told to stop
};

// What of a PNG the metadata library is given, and what is set apart.
struct PngHead {
    // The signature and the chunks, the IDAT run as one empty IDAT, without
    // the XMP chunks; a compressed text the library would not inflate
    // inflated when it reads metadata from it, else left out.
    std::vector<uint8_t> bytes;
    uint64_t dataAt = 0, dataEnd = 0;  // the IDAT run in the file; dataAt 0: none
    std::vector<uint8_t> xmpChunks;    // the XMP chunks, whole, as the file has them
    std::vector<uint8_t> keptChunks;   // to rewrite: the other text chunks left out, as the file has them
    // A text the library reads metadata from that could not be inflated
    // within the bound: left out, what it held is not read.
    PngTextLoss unreadText = PngTextLoss::kNone;
    // Where the chunks held lie in the file, with the first of the picture
    // data and IEND, in their order.
    std::vector<PngChunk> chunks;
    PngHeadFault fault = PngHeadFault::kNone;  // of a head that could not be read
};

enum class PngHeadUse {
    kRead,     // only the chunks metadata is read from
    kRewrite,  // every chunk
};

// The most chunks a head holds besides its picture data and IEND: as many
// text and other optional chunks as the PNG decoder's library keeps of a
// file (its chunk cache, PNG_USER_CHUNK_CACHE_MAX).
constexpr size_t kMaxPngHeadChunks = 1000;

// Reads the head of a PNG of `length` bytes, its chunks from the signature
// to IEND, never holding more than `maxBytes` of it whatever a length field
// says, nor inflating a text past `maxTextBytes`; false, the head empty but
// for its fault, when they are not chunks to IEND, more than `maxChunks` are
// held (to read, of metadata), the head would pass the bound, or the thread
// is told to stop (CxStopScope). The reading of a PNG's metadata and its
// edit walk it so, with the same bounds: a file one refuses the other
// refuses, and what an edit writes the reading reads back. The file is read
// a block at a time, so that many small chunks cost what their bytes cost,
// not a system call each.
bool ReadPngHead(const PngReadAt& read, uint64_t length, size_t maxBytes, size_t maxTextBytes, PngHeadUse use,
                 PngHead& head, size_t maxChunks = kMaxPngHeadChunks);
// The same of a PNG in memory, bounded by its size and one text.
bool ReadPngHead(const uint8_t* bytes, size_t size, size_t maxTextBytes, PngHeadUse use, PngHead& head,
                 size_t maxChunks = kMaxPngHeadChunks);

// Whether a chunk's data opens as the iTXt chunk of an XMP packet.
bool IsPngXmpData(const uint8_t* data, size_t size);

enum class PngXmpRead { kPacket, kTooLong, kDamaged };
// The packet of an XMP chunk's data, inflated when compressed, in a loop that
// stops once more than `maxBytes` come out (kTooLong). kDamaged for data
// that is not such a chunk's or does not inflate whole. `packet` is empty
// unless kPacket.
PngXmpRead ReadPngXmpPacket(const uint8_t* data, size_t size, size_t maxBytes, std::string& packet);

// The whole chunks of `chunks` put into the PNG `png` after its first chunk
// (IHDR), where metadata goes; false when `png` is not a PNG.
bool InsertPngChunks(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunks);

// Whether the chunk type is one of the three text chunks.
bool IsPngTextChunk(uint32_t type);
// A whole chunk of `type` and `data`, with its length and CRC.
std::vector<uint8_t> MakePngChunk(uint32_t type, const uint8_t* data, size_t size);
// The text of a text chunk's data, inflated when it is compressed, up to
// `maxBytes`; false for data no such chunk holds, or text that does not
// inflate whole within the bound.
bool ReadPngText(uint32_t type, const uint8_t* data, size_t size, size_t maxBytes, std::string& text);
// The text chunk of `type` whose fields (keyword, compression, language)
// are those of `data` and whose text is `text`, deflated when the text of
// `data` is; empty when `data` is no such chunk's or the chunk would pass
// the length a chunk may have.
std::vector<uint8_t> PngTextChunkWithText(uint32_t type, const uint8_t* data, size_t size, std::string_view text);
