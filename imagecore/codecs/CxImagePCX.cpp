/*
 * Reads PCX data into a bottom-up image or a row sink, and writes images back as run-length coded
 * planes. Decoding checks the header and the size limits, then pulls bytes through ByteReader into
 * RunDecoder, which fills one line of planes at a time; that line is then reordered to B, G, R or
 * unpacked to palette indices. The 256-colour palette lies behind the rows, so a plain decode
 * reads it last, while a streamed one runs through the data twice. Encoding writes the header
 * first, then collects the coded rows and palette in memory and writes them in one piece. Failures
 * inside both bodies are thrown as message texts.
 */
#include "imagecore/codecs/CxImagePCX.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxMemFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPcxHeaderSize = 128;
constexpr uint8_t kPaletteSignature = 12;
// A run's count has the six low bits of its lead byte, so 63 is the longest run and gives the lead
// byte 0xFF.
constexpr int kMaxRun = 63;
constexpr uint64_t kMaxDataBytes = uint64_t(1) << 31;

// The coded data and the palette after it, read in large pieces.
class ByteReader {
public:
    explicit ByteReader(CxFile* file) : file_(file) {}
    // Returns the next byte, or -1 once a read brings nothing. The reader takes up to 65536 bytes
    // ahead, so the file's own position says nothing about how much was consumed: whatever follows
    // the rows must come from the same reader, or after a seek.
    int32_t Get() {
        if (pos_ == fill_) {
            fill_ = file_->Read(buffer_.data(), 1, buffer_.size());
            pos_ = 0;
            if (fill_ == 0)
                return -1;
        }
        return buffer_[pos_++];
    }

private:
    CxFile* file_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(size_t(1) << 16);
    size_t pos_ = 0, fill_ = 0;
};

// The coded rows: a run may go on from one row into the next, never past
// the picture's `total` bytes.
class RunDecoder {
public:
    RunDecoder(ByteReader& in, uint64_t total) : in_(in), left_(total) {}

    // The next n bytes into out (skipped when out is null).
    void Fill(uint8_t* out, size_t n) {
        // A byte below 0xC0 stands for itself; from 0xC0 on, its low six bits count the repeats of
        // the byte after it. For example C3 07 gives 07 07 07. What n does not use up stays in
        // pending_ for the next call. A count of 0 (lead byte C0) takes its value byte and yields
        // nothing, and the loop reads on.
        while (n > 0) {
            if (pending_ == 0) {
                int32_t c = in_.Get();
                if (c < 0)
                    throw "corrupted PCX";
                pending_ = 1;
                if (c >= 0xC0) {
                    pending_ = size_t(c & 0x3F);
                    c = in_.Get();
                    if (c < 0)
                        throw "corrupted PCX";
                    // Checked before the subtraction below, since left_ is unsigned and would
                    // wrap. A single byte needs no check as long as the calls together ask for no
                    // more than `total`, because left_ is then at least 1 here.
                    if (pending_ > left_)
                        throw "repeat count spans end of image";
                }
                value_ = uint8_t(c);
                left_ -= pending_;
                continue;
            }
            const size_t m = std::min(pending_, n);
            if (out) {
                std::memset(out, value_, m);
                out += m;
            }
            n -= m;
            pending_ -= m;
        }
    }

private:
    ByteReader& in_;
    // Bytes of the picture not yet claimed by a run; those still waiting in pending_ are already
    // taken off.
    uint64_t left_;
    size_t pending_ = 0;
    uint8_t value_ = 0;
};

void Put(CxMemFile& out, uint8_t byte) {
    if (!out.PutC(byte))
        throw "Can't allocate memory";
}

}  // namespace

bool CxImagePCX::Decode(CxFile* file) {
    if (!file)
        return false;
    return RunCodecBody(*this, [&] {
        uint8_t h[kPcxHeaderSize];
        if (file->Read(h, 1, sizeof h) != sizeof h)
            throw "Can't read PCX image";
        if (h[0] != 10)
            throw "Error: Not a PCX file";
        if (h[2] != 1)
            throw "PCX file has unknown encoding scheme";
        const uint32_t bits = h[3];
        // The header holds the first and last column and row, both inclusive: 0 to 639 is 640
        // wide. Signed 64-bit arithmetic keeps a last column before the first as a zero or
        // negative width instead of a huge one.
        const int64_t width = int64_t(GetLE16(h + 8)) - GetLE16(h + 4) + 1;
        const int64_t height = int64_t(GetLE16(h + 10)) - GetLE16(h + 6) + 1;
        const uint32_t planes = h[65];
        const size_t bytesPerLine = GetLE16(h + 66);
        if (planes > 4)
            throw "Can't handle image with more than 4 planes";
        // Without planes, rows or a known pixel size no pixel could be read.
        if (planes == 0 || bytesPerLine == 0 || !(bits == 1 || bits == 2 || bits == 4 || bits == 8))
            throw "corrupted PCX";
        // With a row sink the rows go to it one at a time.
        CxRowSink* const sink = info.rowSink;
        if (!CheckDecodeSize(width, height, sink != nullptr))
            return false;
        // Sizes in 64 bits: the coded data of a crafted header must not wrap.
        const uint64_t rowBytes = uint64_t(planes) * bytesPerLine;
        const uint64_t total = uint64_t(height) * rowBytes;
        if (total >= kMaxDataBytes)
            throw static_cast<const char*>(kCxErrorTooLarge);
        if (total > CxDecodeBudget())
            throw static_cast<const char*>(kCxErrorOverBudget);
        const bool trueColour = bits == 8 && (planes == 3 || planes == 4);
        // With a sink the image is a single row, overwritten for each line and handed over. Four
        // 1-bit planes combine into one 4-bit index per pixel.
        if (!Allocate(width, sink ? 1 : height, trueColour ? 24 : (planes == 4 && bits == 1) ? 4 : bits, CXIMAGE_FORMAT_PCX))
            throw "Can't allocate memory";
        // The header's resolution as it stands; pixels per metre keep their defaults.
        info.dpiX = GetLE16(h + 12);
        info.dpiY = GetLE16(h + 14);
        if (planes == 4 && trueColour && !CreateAlphaPlane())
            throw "Can't allocate memory";
        if (Cancelled())
            throw "Cancelled";

        // The 256-colour palette follows the coded rows.
        uint8_t palette[256 * 3] = {};
        // The header has room for 16 triplets (48 bytes); the entries after them stay black unless
        // the palette behind the data replaces them.
        std::memcpy(palette, h + 16, 48);
        auto readPalette = [&](ByteReader& in) {
            if (bits == 8 && planes == 1) {
                if (in.Get() != kPaletteSignature)
                    throw "bad color map signature";
                // A short palette keeps black entries.
                for (uint8_t& entry : palette) {
                    const int32_t c = in.Get();
                    if (c < 0)
                        break;
                    entry = uint8_t(c);
                }
            } else if (bits == 1 && planes == 1) {
                // One 1-bit plane is shown as black for 0 and white for 1, whatever the header's
                // palette says.
                std::memset(palette, 0, 6);
                std::memset(palette + 3, 255, 3);
            }
            SetPaletteTriplets(palette, ColorsUsed());
        };
        // Streamed rows need it first: the runs are passed over to find it.
        const int64_t dataStart = file->Tell();
        if (sink) {
            ByteReader ahead(file);
            // Decoding all `total` bytes to nowhere leaves `ahead` exactly at the palette. It has
            // buffered past the rows by then, so the file must go back to dataStart before the
            // real pass.
            RunDecoder(ahead, total).Fill(nullptr, size_t(total));
            readPalette(ahead);
            if (!SeekAbsolute(file, dataStart) || !sink->Begin(int32_t(width), int32_t(height)))
                throw "corrupted PCX";
        }

        // Plane rows shorter than the width leave their last pixels at 0.
        ByteReader in(file);
        RunDecoder runs(in, total);
        const size_t w = size_t(width);
        std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
        // Eight indices per byte is the most that any accepted pixel size unpacks to, reached at 1
        // bit.
        std::vector<uint8_t> indices(bytesPerLine * 8, 0);
        for (int64_t i = 0; i < height; ++i) {
            if (Cancelled())
                throw "Cancelled";
            runs.Fill(line.data(), line.size());
            const int32_t y = sink ? 0 : int32_t(height - 1 - i);
            if (trueColour) {
                const size_t n = std::min(w, bytesPerLine);
                uint8_t* row = Row(y);
                // The line holds all red bytes, then all green, all blue and, with four planes,
                // all alpha. Each plane is bytesPerLine long, which may be more or less than the
                // width, hence the smaller of the two as the limit.
                for (size_t x = 0; x < n; ++x) {
                    row[3 * x] = line[2 * bytesPerLine + x];
                    row[3 * x + 1] = line[bytesPerLine + x];
                    row[3 * x + 2] = line[x];
                    if (planes == 4)
                        alphaPlane[size_t(y) * w + x] = line[3 * bytesPerLine + x];
                }
            } else {
                // PlanesToIndices only sets bits, so indices left from the previous line would
                // show through.
                std::fill(indices.begin(), indices.end(), 0);
                if (planes == 1)
                    PackedToIndices(line.data(), bytesPerLine, bits, indices.data());
                else
                    PlanesToIndices(line.data(), bytesPerLine, planes, bits, indices.data(), indices.size());
                // Past the plane rows every index is 0, as the rows already are.
                for (size_t x = 0; x < std::min(w, bytesPerLine * 8); ++x)
                    PutPixelIndex(int32_t(x), y, indices[x]);
            }
            if (sink && !sink->TakeRow(*this, 0, int32_t(i)))
                throw "Cancelled";
        }
        // This must use `in`, whose buffer may already hold the palette bytes.
        if (!sink)
            readPalette(in);
        return true;
    });
}

// One plane of packed pixels: high bits first.
void CxImagePCX::PackedToIndices(const uint8_t* source, size_t bytes, uint32_t bits, uint8_t* indices) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return;
    // With 2 bits the shifts are 6, 4, 2, 0, so the byte B4 gives 2, 3, 1, 0.
    const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
    for (size_t i = 0; i < bytes; ++i)
        for (uint32_t k = 0; k < perByte; ++k)
            *indices++ = uint8_t((source[i] >> (8 - bits * (k + 1))) & mask);
}

// Bit p of each index from plane p, most significant bit first.
void CxImagePCX::PlanesToIndices(const uint8_t* source, size_t bytesPerLine, uint32_t planes, uint32_t bits,
                                 uint8_t* indices, size_t count) {
    if (planes > 4)
        throw "Can't handle more than 4 planes";
    // Layouts such as two planes of 8 bits pass the header checks and are refused here.
    if (bits != 1)
        throw "Can't handle more than 1 bit per pixel";
    // A pixel whose bits in planes 0 to 3 are 1, 0, 1, 0 gets index 1 + 4 = 5. The caller must
    // have cleared the indices.
    for (uint32_t p = 0; p < planes; ++p)
        for (size_t x = 0; x < bytesPerLine * 8 && x < count; ++x)
            if ((source[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1)
                indices[x] |= uint8_t(1u << p);
}

void CxImagePCX::PackPixel(CxMemFile& out, PackState& s, int value) {
    // A changed value writes out the run before it, and the negative end marks differ from every
    // byte, so they flush the last run too. The values 5, 5, 200, -1 give C2 05 C1 C8: a lone 200
    // needs a count because it would read as a lead byte itself.
    if (value != s.last && s.count) {
        if (s.count == 1 && s.last < 0xC0) {
            Put(out, uint8_t(s.last));
        } else {
            Put(out, uint8_t(0xC0 | s.count));
            Put(out, uint8_t(s.last));
        }
        s.count = 0;
    }
    if (value == s.last && s.count == kMaxRun) {
        Put(out, 0xFF);
        Put(out, uint8_t(s.last));
        s.count = 0;
    }
    if (value == -2)
        Put(out, 0);
    // After an end mark this leaves a false run of one in the state, so each plane row must start
    // with a new PackState.
    s.last = value & 0xFF;
    ++s.count;
}

void CxImagePCX::PackPlaneRow(CxMemFile& out, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count;) {
        size_t n = 1;
        while (i + n < count && n < size_t(kMaxRun) && bytes[i + n] == bytes[i])
            ++n;
        // A lone byte of 0xC0 or more is written as a run of one, since it would otherwise be
        // taken for a count.
        if (n > 1 || bytes[i] >= 0xC0)
            Put(out, uint8_t(0xC0 | n));
        Put(out, bytes[i]);
        i += n;
    }
}

// Gathers bit `plane` of each index into packed bytes, leftmost pixel in the high bit: x = 9 lands
// in byte 1 as 0x40. `bytes` must have room for the whole width; any padding stays 0. `invert`
// swaps 0 and 1 and so suits only two-colour images.
void CxImagePCX::PixelsToPlane(int32_t y, uint32_t plane, bool invert, uint8_t* bytes, size_t count) const {
    std::memset(bytes, 0, count);
    for (int32_t x = 0; x < Width(); ++x) {
        uint8_t index = PixelIndexAt(x, y);
        if (invert)
            index = uint8_t(1 - index);
        if ((index >> plane) & 1)
            bytes[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
}

bool CxImagePCX::Encode(CxFile* file) {
    if (!file || !pixelBlock)
        return false;
    if (Width() > 0xFFFF || Height() > 0xFFFF) {
        SetError("Image too large for PCX");
        return false;
    }
    return RunCodecBody(*this, [&] {
        const int32_t width = Width(), height = Height();
        const bool packed = Bits() <= 4;
        const bool sixteen = ColorsUsed() == 16;
        const uint32_t planes = packed ? (sixteen ? 4 : 1) : ColorsUsed() ? 1 : alphaPlane ? 4 : 3;
        size_t bytesPerLine = packed ? size_t(width + 7) / 8 : size_t(width);
        // Plane rows are padded to an even length: 17 one-bit pixels take 3 bytes and are stored
        // as 4.
        bytesPerLine += bytesPerLine & 1;

        uint8_t h[kPcxHeaderSize] = {};
        h[0] = 10;
        h[1] = 5;
        h[2] = 1;
        h[3] = packed ? 1 : 8;
        PutLE16(h + 8, uint16_t(width - 1));
        PutLE16(h + 10, uint16_t(height - 1));
        PutLE16(h + 12, uint16_t(info.dpiX));
        PutLE16(h + 14, uint16_t(info.dpiY));
        if (packed) {
            for (uint32_t i = 0; i < (sixteen ? 16u : 2u); ++i) {
                const CxRgbQuad c = sixteen ? PaletteEntryAt(i) : CxRgbQuad{uint8_t(i * 255), uint8_t(i * 255),
                                                                            uint8_t(i * 255), 0};
                h[16 + 3 * i] = c.red;
                h[17 + 3 * i] = c.green;
                h[18 + 3 * i] = c.blue;
            }
        }
        h[65] = uint8_t(planes);
        PutLE16(h + 66, uint16_t(bytesPerLine));
        if (file->Write(h, sizeof h, 1) != 1)
            throw "cannot write PCX header";

        CxMemFile out;
        if (!out.Open())
            throw "Can't allocate memory";
        // Rows coded pixel by pixel hold only `width` values, so an odd width needs the pad byte
        // to match bytesPerLine. Packed rows already include their padding.
        const int rowEnd = (width & 1) ? -2 : -1;
        if (packed) {
            // The darker colour is written as 0, black.
            const CxRgbQuad zero = PaletteEntryAt(0), one = PaletteEntryAt(1);
            // A reader that takes 0 as black and 1 as white, as Decode does, then keeps light and
            // dark the right way round.
            const bool invert = Bits() == 1 && CompareLuminance(&zero, &one) > 0;
            std::vector<uint8_t> plane(bytesPerLine);
            for (int32_t y = height - 1; y >= 0; --y)
                for (uint32_t p = 0; p < planes; ++p) {
                    PixelsToPlane(y, p, invert, plane.data(), plane.size());
                    PackPlaneRow(out, plane.data(), plane.size());
                }
        } else {
            for (int32_t y = height - 1; y >= 0; --y) {
                const uint8_t* row = Row(y);
                for (uint32_t p = 0; p < planes; ++p) {
                    PackState state;
                    for (int32_t x = 0; x < width; ++x) {
                        int value;
                        // Palette images give their index; the others go out as red, green, blue
                        // from the stored B, G, R, so plane 0 takes byte 2 of each pixel, with
                        // alpha as the fourth plane.
                        if (ColorsUsed())
                            value = row[x];
                        else if (p < 3)
                            value = row[3 * x + 2 - p];
                        else
                            value = alphaPlane[size_t(y) * size_t(width) + size_t(x)];
                        PackPixel(out, state, value);
                    }
                    PackPixel(out, state, rowEnd);
                }
            }
            if (ColorsUsed()) {
                Put(out, kPaletteSignature);
                // All 256 entries are written however many colours are in use, 769 bytes with the
                // signature.
                for (uint32_t i = 0; i < 256; ++i) {
                    const CxRgbQuad c = PaletteEntryAt(i);
                    Put(out, c.red);
                    Put(out, c.green);
                    Put(out, c.blue);
                }
            }
        }
        const int32_t size = out.Size();
        if (size > 0 && file->Write(out.GetBuffer(false), size_t(size), 1) != 1)
            throw "Can't write PCX file";
        return true;
    });
}
