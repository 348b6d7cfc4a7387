/*
 * Stores pictures and planes in a record file and reads them back, in three formats: lossy 32-bit
 * pixel words with separate alpha, a compressed 8-bit plane, and a compressed exact copy of the
 * 16-bit pixels. Each writer has a reader that takes the same fields in the same order from the
 * file's current position, so a change to one side needs the same change on the other. The readers
 * compare sizes with the bytes left before they take memory for the contents. The plane and
 * lossless readers build their result in a local owner and hand it over at the end, whereas
 * ReadPixels64 fills the caller's picture directly and releases it on failure.
 */
#include "imagecore/PixelStreams.h"

#include "imagecore/codecs/CxImage.h"
#include "platform/Memory.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

static_assert(std::endian::native == std::endian::little, "the records are written as they lie in memory");

namespace {

using plat::AllocArray;

bool WriteU16(CRecordFile* file, uint16_t v) { return file->Write(&v, 2); }
bool WriteU32(CRecordFile* file, uint32_t v) { return file->Write(&v, 4); }

int Clamp1023(int v) { return std::clamp(v, 0, 1023); }

// 512 plus the scaled difference, with the difference's sign.
int ChromaTerm(int difference, int scale) {
    // The shift is done on the magnitude so that both signs round towards 512. A difference of -50
    // at scale 730 gives 36500 >> 16 = 0 and so 512; shifting the negative product would give 511.
    const int magnitude = (std::abs(difference) * scale) >> 16;
    return Clamp1023(512 + (difference < 0 ? -magnitude : magnitude));
}

uint16_t Clamp16(int v) { return uint16_t(std::clamp(v, 0, 65535)); }

// Inflates a zlib stream into exactly outSize bytes; anything else fails.
bool InflateExactly(const uint8_t* source, uint64_t size, uint8_t* out, uint64_t outSize) {
    // uLong may be only 32 bits wide, so larger sizes are refused before the casts below could cut
    // them.
    if (size > UINT32_MAX || outSize > UINT32_MAX)
        return false;
    uLongf length = uLongf(outSize);
    // length goes in as the room in out and comes back as the bytes produced. A longer stream
    // fails in uncompress, a shorter one in the comparison; out may be partly filled by then.
    return uncompress(out, &length, source, uLong(size)) == Z_OK && length == outSize;
}

}  // namespace

uint32_t PackPixelWord(const uint16_t* p) {
    const int b = p[0], g = p[1], r = p[2];
    // The weights add up to 1024, so the shift by 10 keeps y within 0 to 65535. Pure red (r =
    // 65535) gives y = 19583 and a cr of 512 + 511 = 1023, the top of its 10 bits.
    const int y = (601 * g + 306 * r + 117 * b) >> 10;
    const int cr = ChromaTerm(r - y, 730), cb = ChromaTerm(b - y, 579);
    return (uint32_t(y >> 4) << 20) | (uint32_t(cb) << 10) | uint32_t(cr);
}

void UnpackPixelWord(uint32_t word, uint16_t* p) {
    // The luma lands back in the upper 12 of 16 bits, and the mask clears the four chroma bits
    // that come along. The low four bits are lost: white, 65535, comes back as 65520.
    const int y = int((word >> 16) & 0xFFF0);
    const int cb = (int((word >> 10) & 0x3FF) - 512) * 64;
    const int cr = (int(word & 0x3FF) - 512) * 64;
    p[2] = Clamp16(y + ((cr * 1437) >> 10));
    p[1] = Clamp16(y - ((cr * 731 + cb * 352) >> 10));
    p[0] = Clamp16(y + ((cb * 1812) >> 10));
    p[3] = 0xFFFF;
}

int WritePixels64(const Bitmap64* picture, CRecordFile* file) {
    if (!picture || !file)
        return 0;
    // Without pixels the stored width and height are ignored, which makes count 0 and skips the
    // allocations and the pixel loop.
    const uint32_t w = picture->pixels ? picture->width : 0, h = picture->pixels ? picture->height : 0;
    if (w > kMaxRecordSide || h > kMaxRecordSide)
        return 0;
    const uint64_t count = uint64_t(w) * h;
    OwnedPlane8 alpha;
    const uLong bound = compressBound(uLong(count));
    std::unique_ptr<uint8_t[]> packed;
    if (count) {
        // Memory is taken before the first write, so running out of it leaves the file untouched.
        // A write that fails later can leave part of a record behind.
        packed = AllocArray<uint8_t>(bound);
        if (!alpha.Create(w, h) || !packed)
            return 0;
    }
    if (!WriteU16(file, uint16_t(w)) || !WriteU16(file, uint16_t(h)))
        return 0;

    // A few thousand words at a time: a picture of many megapixels costs only
    // this small buffer.
    constexpr size_t kChunk = 5000;
    uint32_t words[kChunk];
    size_t pending = 0;
    bool translucent = false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint16_t* p = picture->pixels + i * 4;
        words[pending++] = PackPixelWord(p);
        // Only the high byte of alpha is kept: 0x8012 is stored as 0x80 and read back as 0x8000.
        alpha.pixels[i] = uint8_t(p[3] >> 8);
        translucent |= p[3] != 0xFFFF;
        if (pending == kChunk) {
            if (!file->Write(words, pending * 4))
                return 0;
            pending = 0;
        }
    }
    // The rest that did not fill a chunk: 12000 pixels make two writes of 5000 words in the loop
    // and one of 2000 here.
    if (pending && !file->Write(words, pending * 4))
        return 0;

    uLongf packedSize = bound;
    // packedSize goes in as the buffer's capacity and comes back as the stream's length. If
    // compress fails, the record falls through to flag 0 and is still complete, but reads back
    // opaque. An empty picture is never translucent, so the null buffer is not used.
    if (translucent && compress(packed.get(), &packedSize, alpha.pixels, uLong(count)) == Z_OK) {
        const uint8_t flag = 1;
        return file->Write(&flag, 1) && WriteU32(file, uint32_t(packedSize)) &&
               file->Write(packed.get(), packedSize);
    }
    const uint8_t flag = 0;
    return file->Write(&flag, 1);
}

int ReadPixels64(CRecordFile* file, Bitmap64* picture) {
    if (!file || !picture)
        return 0;
    uint16_t size[2];
    if (!file->ReadAll(size, 4)) {
        ReleasePixels(picture);
        return 0;
    }
    const uint32_t w = size[0], h = size[1];
    const uint64_t count = uint64_t(w) * h;
    if (count == 0) {
        // An empty picture; its flag byte, when there, says nothing more follows.
        ReleasePixels(picture);
        uint8_t flag = 0;
        // A missing flag byte is accepted, but a set flag after a 0 side is refused, as there are
        // no pixels for an alpha plane.
        return file->Read(&flag, 1) == 0 || flag == 0;
    }
    // The words must all be there before memory is taken for them.
    if (count * 4 > file->Remaining() || !picture->Create(w, h)) {
        ReleasePixels(picture);
        return 0;
    }
    auto row = AllocArray<uint32_t>(w);
    if (!row) {
        ReleasePixels(picture);
        return 0;
    }
    for (uint32_t y = 0; y < h; ++y) {
        if (!file->ReadAll(row.get(), size_t(w) * 4)) {
            ReleasePixels(picture);
            return 0;
        }
        uint16_t* out = picture->Row(y);
        for (uint32_t x = 0; x < w; ++x)
            UnpackPixelWord(row[x], out + size_t(x) * 4);
    }

    uint8_t flag = 0;
    // UnpackPixelWord has already set each alpha to 0xFFFF, so nothing is left to do without an
    // alpha plane.
    if (file->Read(&flag, 1) == 0 || flag == 0)
        return 1;
    uint32_t packedSize = 0;
    // compressBound is the largest size the writer's compress call can produce for this count, so
    // a bigger value is refused before memory is taken for it.
    if (!file->ReadAll(&packedSize, 4) || packedSize > compressBound(uLong(count)) ||
        packedSize > file->Remaining()) {
        ReleasePixels(picture);
        return 0;
    }
    auto packed = AllocArray<uint8_t>(packedSize ? packedSize : 1);
    OwnedPlane8 alpha;
    if (!packed || !file->ReadAll(packed.get(), packedSize) || !alpha.Create(w, h)) {
        ReleasePixels(picture);
        return 0;
    }
    // An alpha plane that does not decompress whole leaves the picture opaque.
    if (InflateExactly(packed.get(), packedSize, alpha.pixels, count)) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t a = alpha.pixels[i];
            // 255 is widened to 0xFFFF because 255 << 8 would be 0xFF00, slightly short of opaque.
            // Other values just move up: 128 becomes 0x8000.
            picture->pixels[i * 4 + 3] = a == 255 ? 0xFFFF : uint16_t(a << 8);
        }
    }
    return 1;
}

int WritePlane8(const Plane8* plane, CRecordFile* file) {
    if (!plane || !file)
        return 0;
    if (!plane->pixels) {
        const uint32_t zero = 0;
        return file->Write(&zero, 4);
    }
    const uint32_t w = plane->width, h = plane->height;
    if (w > kMaxRecordSide || h > kMaxRecordSide)
        return 0;
    const uint64_t count = uint64_t(w) * h;
    uLongf packedSize = compressBound(uLong(count));
    auto packed = AllocArray<uint8_t>(packedSize);
    // Compression finishes before the first write, since the size field comes ahead of the stream
    // and must be known by then.
    if (!packed || compress(packed.get(), &packedSize, plane->pixels, uLong(count)) != Z_OK)
        return 0;
    return WriteU16(file, uint16_t(w)) && WriteU16(file, uint16_t(h)) &&
           WriteU32(file, uint32_t(packedSize)) && file->Write(packed.get(), packedSize);
}

int ReadPlane8(CRecordFile* file, Plane8* plane) {
    if (!file || !plane)
        return 0;
    uint16_t size[2];
    if (!file->ReadAll(size, 4))
        return 0;
    const uint32_t w = size[0], h = size[1];
    if (w == 0 || h == 0) {
        plane->Release();
        return 1;
    }
    const uint64_t count = uint64_t(w) * h;
    uint32_t packedSize = 0;
    // These tests come before both allocations, so neither the packed size nor the sides can ask
    // for a large block that the stream could not fill.
    if (!file->ReadAll(&packedSize, 4) || packedSize == 0 || packedSize > compressBound(uLong(count)) ||
        packedSize > file->Remaining() || count > CxMaxInflatedSize(packedSize))
        return 0;
    auto packed = AllocArray<uint8_t>(packedSize);
    OwnedPlane8 out;
    if (!packed || !file->ReadAll(packed.get(), packedSize) || !out.Create(w, h) ||
        !InflateExactly(packed.get(), packedSize, out.pixels, count))
        return 0;
    // The caller's plane is first touched here, after each step that can fail.
    TakePixels(plane, static_cast<Plane8*>(&out));
    return 1;
}

namespace {

// Written and read as raw memory, so the order and width of the members are the file format. The
// assertions below catch padding or a moved field.
struct LosslessHeader {
    uint8_t version;
    uint8_t headerSize;
    uint16_t reserved;
    uint32_t width;
    uint32_t height;
    uint32_t packedSize;
};
static_assert(sizeof(LosslessHeader) == 16);
static_assert(offsetof(LosslessHeader, width) == 4);
static_assert(offsetof(LosslessHeader, height) == 8);
static_assert(offsetof(LosslessHeader, packedSize) == 12);

constexpr size_t kZlibChunk = 64 * 1024;

}  // namespace

int WritePixels64Lossless(const Bitmap64* picture, CRecordFile* file) {
    if (!picture || !picture->pixels || !file)
        return 0;
    const int64_t start = file->GetPosition();
    // packedSize is still unknown and goes out as 0, to be filled in once the stream is written.
    // If writing breaks off, the 0 stays and the reader refuses the record, having no input for
    // inflate.
    LosslessHeader header{1, sizeof(LosslessHeader), 0, picture->width, picture->height, 0};
    auto out = AllocArray<uint8_t>(kZlibChunk);
    if (start < 0 || !out || !file->Write(&header, sizeof header))
        return 0;
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        return 0;
    // The raw bytes go in a slice at a time so that avail_in never overflows.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(picture->pixels);
    uint64_t left = uint64_t(picture->width) * picture->height * 8, packed = 0;
    int status = Z_OK;
    bool ok = true;
    do {
        // avail_in is a 32-bit count. A 20000 x 10000 picture has 1600000000 raw bytes, fed as
        // 1073741824 with Z_NO_FLUSH and then 526258176 with Z_FINISH.
        const uInt slice = uInt(std::min<uint64_t>(left, 1u << 30));
        z.next_in = const_cast<uint8_t*>(raw);
        z.avail_in = slice;
        raw += slice;
        left -= slice;
        const int flush = left ? Z_NO_FLUSH : Z_FINISH;
        // A full output buffer means deflate may hold more, so it is called again until it leaves
        // room. Only then has it used up the slice, and next_in may be moved on.
        do {
            z.next_out = out.get();
            z.avail_out = kZlibChunk;
            status = deflate(&z, flush);
            const size_t produced = kZlibChunk - z.avail_out;
            packed += produced;
            if (status == Z_STREAM_ERROR || !file->Write(out.get(), produced))
                ok = false;
        } while (ok && z.avail_out == 0);
    } while (ok && left);
    deflateEnd(&z);
    // The header's size field has 32 bits, so a longer stream counts as a failure even though its
    // bytes are already in the file.
    if (!ok || status != Z_STREAM_END || packed > UINT32_MAX)
        return 0;
    const int64_t end = file->GetPosition();
    header.packedSize = uint32_t(packed);
    // The header is written over its first version, then the position returns to the end so that
    // the next record follows this one.
    return file->Seek(start) && file->Write(&header, sizeof header) && file->Seek(end);
}

int ReadPixels64Lossless(CRecordFile* file, Bitmap64* picture) {
    if (!file || !picture)
        return 0;
    LosslessHeader header;
    if (!file->ReadAll(&header, sizeof header) || header.headerSize != sizeof header || header.width == 0 ||
        header.height == 0)
        return 0;
    const uint64_t rawSize = uint64_t(header.width) * header.height * 8;
    if (rawSize > kMaxPixelBytes || header.packedSize > file->Remaining() ||
        rawSize > CxMaxInflatedSize(header.packedSize))
        return 0;
    OwnedBitmap64 out;
    auto in = AllocArray<uint8_t>(kZlibChunk);
    if (!in || !out.Create(header.width, header.height))
        return 0;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return 0;
    // The output is set up once for the whole picture, while the input arrives in chunks, so
    // inflate carries on in out from one chunk to the next.
    z.next_out = reinterpret_cast<uint8_t*>(out.pixels);
    z.avail_out = uInt(rawSize);
    uint64_t left = header.packedSize;
    int status = Z_OK;
    while (status == Z_OK && left) {
        const size_t n = size_t(std::min<uint64_t>(left, kZlibChunk));
        if (!file->ReadAll(in.get(), n))
            break;
        left -= n;
        z.next_in = in.get();
        z.avail_in = uInt(n);
        while (status == Z_OK && z.avail_in)
            status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR)
            break;  // more data than the picture holds
    }
    // The stream must end, fill the picture exactly and use up its stated size. A 2 x 2 picture
    // needs total_out = 32; bytes left over after the stream's end also fail it.
    const bool whole = status == Z_STREAM_END && z.total_out == rawSize && z.avail_in == 0 && left == 0;
    inflateEnd(&z);
    if (!whole)
        return 0;
    TakePixels(picture, static_cast<Bitmap64*>(&out));
    return 1;
}
