#include "imagecore/ImageFileProbe.h"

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
constexpr uint32_t kMaxJpegNoMarkerBytes = uint32_t(1) << 20;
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

// Markers up to the first frame header; the first APP1 "Exif" segment is
// noted on the way. Standalone markers and fill bytes are skipped.
bool ProbeJpeg(CxFile* stream, ImageHeader* header) {
    if (!stream->Seek(2, 0))
        return false;
    for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
        // Extraneous bytes before a marker are skipped, as the decoder skips
        // them: the header must tell the size of every file the decoder reads.
        // The decoder ends headers that run on without a 0xFF for longer than
        // any segment (a start marker and a long sparse tail); so does this.
        int32_t c = stream->GetC();
        for (uint32_t skipped = 0; c >= 0 && c != 0xFF && skipped <= kMaxJpegNoMarkerBytes; ++skipped)
            c = stream->GetC();
        if (c != 0xFF)
            return false;
        int32_t marker;
        do
            marker = stream->GetC();
        while (marker == 0xFF);
        if (marker < 0 || marker == 0xD9 || marker == 0xDA)
            return false;  // end of image or scan data before any frame header
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        uint8_t lengthBytes[2];
        if (!ReadExact(stream, lengthBytes, 2))
            return false;
        const uint32_t length = GetBE16(lengthBytes);
        if (length < 2)
            return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            uint8_t sof[5];
            if (length < 2 + sizeof sof || !ReadExact(stream, sof, sizeof sof))
                return false;
            header->bitsPerSample = sof[0];
            return SetSize(header, CXIMAGE_FORMAT_JPG, GetBE16(sof + 3), GetBE16(sof + 1));
        }
        const int32_t payload = stream->Tell();
        if (payload < 0)
            return false;
        if (marker == 0xE1 && header->exifSize == 0 && length >= 2 + sizeof kExifId + 8) {
            char id[sizeof kExifId];
            if (!ReadExact(stream, id, sizeof id))
                return false;
            if (std::memcmp(id, kExifId, sizeof id) == 0) {
                header->exifOffset = payload + int32_t(sizeof kExifId);
                header->exifSize = length - 2 - uint32_t(sizeof kExifId);
            }
        }
        if (!SeekAbsolute(stream, int64_t(payload) + length - 2))
            return false;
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

bool ProbeJpegHeader(CxFile* stream, const uint8_t* h, size_t n, ImageHeader* header) {
    return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF && ProbeJpeg(stream, header);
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
