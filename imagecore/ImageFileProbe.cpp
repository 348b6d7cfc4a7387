#include "imagecore/ImageFileProbe.h"

#include "imagecore/JpegSegments.h"

#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxIOFile.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kMaxTiffEntries = 4096;
constexpr int kMaxJpegSegments = 4096;
constexpr char kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};

using plat::GetBE16;
using plat::GetBE32;

bool ReadExact(CxFile* stream, void* buffer, size_t bytes) { return stream->Read(buffer, 1, bytes) == bytes; }

bool SetSize(ImageHeader* header, int32_t format, int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX)
        return false;
    header->format = format;
    header->width = uint32_t(width);
    header->height = uint32_t(height);
    return true;
}

// A stream's bytes for the marker walk, read in small blocks: the probe
// reads a few segments' heads, for thumbnails of whole folders.
class StreamBytes final : public JpegBytes {
public:
    explicit StreamBytes(CxFile* stream) : stream_(stream) {}

    size_t At(uint64_t at, const uint8_t** bytes) override {
        if (at < blockAt_ || at - blockAt_ >= blockSize_) {
            blockSize_ = 0;
            if (at > uint64_t(INT32_MAX) || !SeekAbsolute(stream_, int64_t(at)))
                return 0;
            blockAt_ = at;
            blockSize_ = stream_->Read(block_, 1, sizeof block_);
            if (blockSize_ == 0)
                return 0;
        }
        *bytes = block_ + (at - blockAt_);
        return blockSize_ - size_t(at - blockAt_);
    }

private:
    CxFile* stream_;
    uint8_t block_[4096];
    uint64_t blockAt_ = 0;
    size_t blockSize_ = 0;
};

// Markers up to the first frame header, walked as the decoder walks them: the
// header must tell the size of every file the decoder reads. The first APP1
// "Exif" segment is noted on the way.
bool ProbeJpeg(CxFile* stream, ImageHeader* header) {
    StreamBytes bytes(stream);
    JpegSegmentWalk walk(bytes);
    if (!walk.Start())
        return false;
    JpegSegment segment;
    for (int count = 0; count < kMaxJpegSegments && walk.Next(&segment); ++count) {
        const uint8_t marker = segment.marker;
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return false;  // a second start, or the end or scan data before any frame header
        if (segment.size == 2)
            continue;
        const uint64_t payload = segment.offset + 4;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            uint8_t sof[5];
            if (segment.size < 4 + sizeof sof || !bytes.Copy(payload, sof, sizeof sof))
                return false;
            header->bitsPerSample = sof[0];
            return SetSize(header, CXIMAGE_FORMAT_JPG, GetBE16(sof + 3), GetBE16(sof + 1));
        }
        char id[sizeof kExifId];
        if (marker == 0xE1 && header->exifSize == 0 && segment.size >= 4 + sizeof kExifId + 8 &&
            payload + sizeof kExifId <= uint64_t(INT32_MAX) &&
            bytes.Copy(payload, reinterpret_cast<uint8_t*>(id), sizeof id) &&
            std::memcmp(id, kExifId, sizeof id) == 0) {
            header->exifOffset = int32_t(payload + sizeof kExifId);
            header->exifSize = uint32_t(segment.size - 4 - sizeof kExifId);
        }
    }
    return false;
}

// The first directory's ImageWidth (256), ImageLength (257) and the first
// of its BitsPerSample (258; 1 when the tag is missing).
bool ProbeTiff(CxFile* stream, const uint8_t* head, ImageHeader* header) {
    const bool big = head[0] == 'M';
    auto u16 = [big](const uint8_t* p) { return plat::Get16(p, big); };
    auto u32 = [big](const uint8_t* p) { return plat::Get32(p, big); };
    uint8_t count[2];
    if (!SeekAbsolute(stream, u32(head + 4)) || !ReadExact(stream, count, 2))
        return false;
    const uint32_t entries = u16(count);
    if (entries > kMaxTiffEntries)
        return false;
    int64_t width = 0, height = 0;
    uint32_t bits = 1;
    int64_t bitsAt = -1;  // a list of more than two values lies elsewhere
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t e[12];
        // The size alone is enough: a directory cut after it still tells it.
        if (!ReadExact(stream, e, sizeof e)) {
            if (width == 0 || height == 0)
                return false;
            break;
        }
        const uint16_t tag = u16(e), type = u16(e + 2);
        if (tag == 258 && type == 3) {
            if (u32(e + 4) > 2)
                bitsAt = u32(e + 8);
            else
                bits = u16(e + 8);
        }
        if (tag != 256 && tag != 257)
            continue;
        const int64_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
        (tag == 256 ? width : height) = value;
    }
    uint8_t first[2];
    if (bitsAt >= 0)
        bits = SeekAbsolute(stream, bitsAt) && ReadExact(stream, first, 2) ? u16(first) : 0;
    header->bitsPerSample = bits;
    return SetSize(header, CXIMAGE_FORMAT_TIF, width, height);
}

}  // namespace

// The start marker alone: stray bytes may come before the first segment.
bool ProbeJpegHeader(CxFile* stream, const uint8_t* h, size_t n, ImageHeader* header) {
    return n >= 2 && h[0] == 0xFF && h[1] == 0xD8 && ProbeJpeg(stream, header);
}

bool ProbePngHeader(CxFile*, const uint8_t* h, size_t n, ImageHeader* header) {
    if (n < 24 || std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0)
        return false;
    header->bitsPerSample = n > 24 ? h[24] : 0;
    return SetSize(header, CXIMAGE_FORMAT_PNG, GetBE32(h + 16), GetBE32(h + 20));
}

bool ProbeGifHeader(CxFile*, const uint8_t* h, size_t n, ImageHeader* header) {
    return n >= 10 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0) &&
           SetSize(header, CXIMAGE_FORMAT_GIF, GetLE16(h + 6), GetLE16(h + 8));
}

bool ProbeBmpHeader(CxFile*, const uint8_t* h, size_t n, ImageHeader* header) {
    if (n < 26 || h[0] != 'B' || h[1] != 'M')
        return false;
    const uint32_t infoSize = GetLE32(h + 14);
    if (infoSize == 12)
        return SetSize(header, CXIMAGE_FORMAT_BMP, GetLE16(h + 18), GetLE16(h + 20));
    // Rows stored top-down have a negative height.
    const int64_t height = int32_t(GetLE32(h + 22));
    return infoSize >= 16 &&
           SetSize(header, CXIMAGE_FORMAT_BMP, int32_t(GetLE32(h + 18)), height < 0 ? -height : height);
}

bool ProbeTiffHeader(CxFile* stream, const uint8_t* h, size_t n, ImageHeader* header) {
    return n >= 8 &&
           ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
            (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)) &&
           ProbeTiff(stream, h, header);
}

// PCX has only a weak signature: manufacturer 10, a known version, encoding 0
// or 1, a pixel depth of 1, 2, 4 or 8, and a window.
bool ProbePcxHeader(CxFile*, const uint8_t* h, size_t n, ImageHeader* header) {
    if (n < 12 || h[0] != 0x0A || !(h[1] <= 5 && h[1] != 1) || h[2] > 1 ||
        !(h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8))
        return false;
    const int32_t xMin = GetLE16(h + 4), yMin = GetLE16(h + 6), xMax = GetLE16(h + 8), yMax = GetLE16(h + 10);
    return SetSize(header, CXIMAGE_FORMAT_PCX, xMax - xMin + 1, yMax - yMin + 1);
}

// The signatures are exclusive (each format's first byte is its own), so the
// first reader that answers is the only one that could.
bool ProbeImageHeader(CxFile* stream, ImageHeader* header) {
    if (!stream || !header)
        return false;
    *header = ImageHeader{};
    uint8_t h[kProbeHeadBytes] = {};
    if (!stream->Seek(0, 0))
        return false;
    const size_t n = stream->Read(h, 1, sizeof h);
    for (const ImageFormatRow& row : ImageFormats())
        if (row.probe && row.probe(stream, h, n, header))
            return true;
    return false;
}

bool ProbeImageFile(const char16_t* path, ImageHeader* header) {
    if (!path || !header)
        return false;
    *header = ImageHeader{};
    FILE* file = plat::OpenReadStream(path);
    if (!file)
        return false;
    CxIOFile stream(file);
    const bool ok = ProbeImageHeader(&stream, header);
    std::fclose(file);
    return ok;
}
