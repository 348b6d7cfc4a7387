#include "imagecore/codecs/CxImageGIF.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxGifPalette.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kMaxCodes = 4096;
constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;

// The image data of one frame: sub-blocks of 1-255 bytes ended by an empty
// one. The end of the stream and the empty block both end the data.
class SubBlocks {
public:
    explicit SubBlocks(CxFile* file) : file_(file) {}

    int32_t Next() {
        if (pos_ == fill_) {
            if (ended_)
                return -1;
            const int32_t n = file_->GetC();
            if (n <= 0) {
                ended_ = true;
                return -1;
            }
            fill_ = file_->Read(block_, 1, size_t(n));
            pos_ = 0;
            if (fill_ < size_t(n))
                ended_ = true;  // the stream ended inside the block
            if (fill_ == 0)
                return -1;
        }
        return block_[pos_++];
    }

    // Leaves the stream after the data's empty block.
    void SkipRest() {
        pos_ = fill_;
        while (!ended_) {
            const int32_t n = file_->GetC();
            if (n <= 0 || !file_->Seek(n, 1))
                ended_ = true;
        }
    }

private:
    CxFile* file_;
    uint8_t block_[255];
    size_t pos_ = 0, fill_ = 0;
    bool ended_ = false;
};

void SkipSubBlocks(CxFile* file) { SubBlocks(file).SkipRest(); }

// A stray byte between blocks is skipped, as other readers skip it (some
// writers leave a zero after a frame's data); a run of them far longer than
// any writer leaves is no gap between blocks but the zeros of a preallocated
// or sparse tail, erased flash or a carved file's foreign bytes, and ends the
// blocks there.
constexpr int32_t kMaxStrayRun = 64;

// The introducer of the next block, or -1 where the blocks end: at the end of
// the stream, or after a run of stray bytes too long for a gap.
int32_t NextBlock(CxFile* file) {
    for (int32_t stray = 0; stray <= kMaxStrayRun; ++stray) {
        const int32_t block = file->GetC();
        if (block < 0 || block == kExtension || block == kImage || block == kTrailer)
            return block;
    }
    return -1;
}

// No LZW code is wider than 12 bits nor stands for more pixels than the
// 4096 entries of the table, so a byte of data gives at most 4096 * 8 / 12
// pixels. A picture larger than its data could fill is refused before it is
// allocated: a small file would otherwise cost the time and memory of the
// size it claims.
constexpr uint64_t kMaxPixelsPerByte = 4096 * 8 / 12 + 1;
const char kGifErrorTooLittleData[] = "GIF image larger than its data";
// LZW codes are at most 12 bits, so the literal codes at most 11.
constexpr int32_t kMaxMinCodeSize = 11;
const char kGifErrorCodeSize[] = "GIF image data has an LZW code size the format does not allow";
const char kGifDamageShortData[] = "GIF image data ends before the picture's last row";
const char kGifDamageCutShort[] = "Premature end of GIF file";

// The bytes of the frame's data (code size and sub-blocks) from here; the
// stream is left where it was.
int64_t FrameDataBytes(CxFile* file) {
    const int32_t start = file->Tell();
    if (file->GetC() >= 0)
        SkipSubBlocks(file);
    const int64_t bytes = int64_t(file->Tell()) - start;
    file->Seek(start, 0);
    return bytes;
}

}  // namespace

// Rows of a frame in file order, interlaced or not, counted from the top.
// With a row sink the image is one row high, and each row goes to the sink as
// it completes (an interlaced frame's in the order of its passes).
class GifRowWriter {
public:
    GifRowWriter(CxImage& image, bool interlaced, CxRowSink* sink = nullptr, int32_t height = 0)
        : image_(image), interlaced_(interlaced), sink_(sink),
          height_(sink ? height : std::max(image.Height(), 0)), written_(size_t(height_), 0) {}

    // Whether the data reached row y, counted from the top.
    bool Written(int32_t y) const { return written_[size_t(y)] != 0; }
    // Whether it reached every pixel of every row.
    bool Complete() const {
        return !partial_ && std::find(written_.begin(), written_.end(), 0) == written_.end();
    }

    // False once the frame has all its rows.
    bool Put(const uint8_t* line, int32_t length) {
        const int32_t height = height_;
        if (height <= 0 || pass_ >= 4 || position_ >= height)
            return false;
        if (image_.Cancelled())
            throw "Cancelled";
        const int32_t y = sink_ ? 0 : height - 1 - position_;
        written_[size_t(position_)] = 1;
        partial_ = partial_ || length < image_.Width();
        const int32_t n = std::min(length, image_.Width());
        // The one row of a streamed frame held the row before: the pixels the
        // data did not reach are of index 0, as in a whole frame.
        if (sink_ && n < image_.Width())
            std::memset(image_.Row(0), 0, image_.info.effWidth);
        // Packed whole bytes at a time; the bits past the last pixel of a
        // byte lie past the row's end, or were 0 in its fresh or cleared row.
        uint8_t* row = image_.Row(y);
        if (image_.Bits() == 8) {
            std::memcpy(row, line, size_t(n));
        } else if (image_.Bits() == 4 && image_.ColorsUsed()) {
            for (int32_t x = 0; x < n; x += 2)
                row[x >> 1] = uint8_t((line[x] & 0x0F) << 4 | (x + 1 < n ? line[x + 1] & 0x0F : 0));
        } else if (image_.Bits() == 1 && image_.ColorsUsed()) {
            for (int32_t x = 0; x < n; x += 8) {
                uint8_t byte = 0;
                for (int32_t k = 0; k < 8 && x + k < n; ++k)
                    byte = uint8_t(byte | (line[x + k] & 1) << (7 - k));
                row[x >> 3] = byte;
            }
        }
        if (sink_ && !sink_->TakeRow(image_, 0, position_))
            throw "Cancelled";
        if (!interlaced_) {
            ++position_;
            return true;
        }
        static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        position_ += kStep[pass_];
        while (position_ >= height && ++pass_ < 4)
            position_ = kStart[pass_];  // a pass whose first row is outside is skipped
        return true;
    }

    // The rows the data did not reach, of index 0 as a whole frame has them.
    void FeedRest() {
        std::memset(image_.Row(0), 0, image_.info.effWidth);
        for (int32_t y = 0; y < height_; ++y)
            if (!Written(y) && !sink_->TakeRow(image_, 0, y))
                throw "Cancelled";
    }

private:
    CxImage& image_;
    bool interlaced_;
    CxRowSink* sink_;
    int32_t height_;
    int32_t position_ = 0;
    int32_t pass_ = 0;
    bool partial_ = false;  // a row the data ended in
    std::vector<uint8_t> written_;
};

namespace {

// The LZW data of one frame into its rows. Ends at the end code, at the end
// of the data, when the rows are full, or at a code the table cannot hold.
// False, with the data skipped, for a minimum code size no code fits (a
// literal of more than 8 bits keeps its low byte, as a palette index can
// only be).
bool DecodeLzw(CxFile* file, GifRowWriter& rows, int32_t lineLength) {
    const int32_t minSize = file->GetC();
    SubBlocks data(file);
    if (minSize < 2 || minSize > kMaxMinCodeSize) {
        if (minSize >= 0)
            data.SkipRest();
        return minSize < 0;  // no data at all: the frame's rows stay as they are
    }
    struct Tables {
        uint16_t prefix[kMaxCodes];
        uint8_t suffix[kMaxCodes];
        uint8_t stack[kMaxCodes + 1];
    };
    auto t = std::make_unique<Tables>();
    std::vector<uint8_t> line(size_t(lineLength) + 1);
    int32_t lineFill = 0;

    const uint32_t clear = 1u << minSize, end = clear + 1, firstFree = clear + 2;
    uint32_t codeSize = uint32_t(minSize) + 1, limit = 1u << codeSize, next = firstFree;
    int32_t previous = -1;
    uint8_t first = 0;
    uint32_t bits = 0, held = 0;
    for (;;) {
        while (held < codeSize) {
            const int32_t byte = data.Next();
            if (byte < 0) {
                rows.Put(line.data(), lineFill);
                data.SkipRest();
                return true;
            }
            bits |= uint32_t(byte) << held;
            held += 8;
        }
        uint32_t code = bits & ((1u << codeSize) - 1);
        bits >>= codeSize;
        held -= codeSize;

        if (code == clear) {
            codeSize = uint32_t(minSize) + 1;
            limit = 1u << codeSize;
            next = firstFree;
            previous = -1;
            continue;
        }
        if (code == end)
            break;
        size_t top = 0;
        if (previous < 0) {
            if (code >= next)
                code = 0;
            first = uint8_t(code);
            t->stack[top++] = first;
        } else {
            if (code > next)
                break;  // not in the table: the data is damaged
            uint32_t walk = code;
            if (code == next) {
                t->stack[top++] = first;
                walk = uint32_t(previous);
            }
            // Entries only point at lower codes, so the walk ends.
            while (walk >= firstFree) {
                t->stack[top++] = t->suffix[walk];
                walk = t->prefix[walk];
            }
            first = uint8_t(walk);
            t->stack[top++] = first;
            if (next < limit) {
                t->prefix[next] = uint16_t(previous);
                t->suffix[next] = first;
                ++next;
                if (next == limit && codeSize < 12) {
                    ++codeSize;
                    limit <<= 1;
                }
            }
        }
        previous = int32_t(code);
        while (top > 0) {
            line[size_t(lineFill++)] = t->stack[--top];
            if (lineFill == lineLength) {
                lineFill = 0;
                if (!rows.Put(line.data(), lineLength)) {
                    data.SkipRest();
                    return true;
                }
            }
        }
    }
    if (lineFill)
        rows.Put(line.data(), lineFill);
    data.SkipRest();
    return true;
}

void Put(CxFile* file, const void* data, size_t bytes) {
    if (bytes && file->Write(data, bytes, 1) != 1)
        throw "Can't write GIF file";
}

void PutByte(CxFile* file, uint8_t byte) { Put(file, &byte, 1); }

void PutWord(CxFile* file, uint32_t value) {
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    Put(file, b, 2);
}

// A table entry as the file holds it: red, green, blue.
void PutColour(CxFile* file, CxRgbQuad c) {
    const uint8_t rgb[3] = {c.red, c.green, c.blue};
    Put(file, rgb, 3);
}

}  // namespace

// --- decoder -----------------------------------------------------------------

// A size CheckDecodeSize took, against the bytes of data that are to fill it.
bool CxImageGIF::CheckFillable(int32_t width, int32_t height, int64_t dataBytes) {
    if (uint64_t(width) * uint64_t(height) <= uint64_t(std::max<int64_t>(dataBytes, 0)) * kMaxPixelsPerByte)
        return true;
    SetError(kGifErrorTooLittleData);
    return false;
}

bool CxImageGIF::Decode(CxFile* file) {
    if (!file)
        return false;
    return RunCodecBody(*this, [&] {
        uint8_t screen[13];
        if (file->Read(screen, 1, sizeof screen) != sizeof screen || std::memcmp(screen, "GIF8", 4) != 0)
            return false;
        const int32_t screenWidth = GetLE16(screen + 6), screenHeight = GetLE16(screen + 8);
        uint8_t table[256 * 3] = {};
        uint32_t tableSize = 0;
        int trueColour = 0;
        if (screen[10] & 0x80) {
            tableSize = 2u << (screen[10] & 7);
            file->Read(table, 3, tableSize);
        } else {
            trueColour = 1;
        }
        int64_t imageDataBytes = 0;  // of every frame: comments and other blocks fill no pixel
        bool trailer = false;        // the file ends as a whole one does
        info.frameCount = CountFrames(file, &imageDataBytes, &trailer);
        if (info.frameIndex < 0 || info.frameIndex >= info.frameCount)
            return false;

        std::unique_ptr<CxImage> canvas;
        int32_t firstTransparent = -1;
        CxRowSink* const sink = info.rowSink;
        bool streams = false;
        for (int32_t i = 0;;) {
            const int32_t block = NextBlock(file);
            if (block < 0 || block == kTrailer)
                break;
            if (Cancelled())
                return false;
            if (block == kExtension) {
                if (!ReadExtension(file))
                    break;
                continue;
            }

            uint8_t d[9];
            if (file->Read(d, 1, sizeof d) != sizeof d)
                break;
            const int32_t left = GetLE16(d), top = GetLE16(d + 2);
            const int32_t width = GetLE16(d + 4), height = GetLE16(d + 6);
            // A first image of another size than the screen in both
            // directions, with no global table, is a tile of a true-colour
            // picture; so is one that differs in one direction only when
            // more images follow to tile the rest. A lone image of another
            // width or height alone is a picture of its own size.
            const bool widthDiffers = width != screenWidth, heightDiffers = height != screenHeight;
            if (i == 0 && ((widthDiffers && heightDiffers) ||
                           ((widthDiffers || heightDiffers) && info.frameCount > 1)))
                ++trueColour;
            if (d[8] & 0x80) {
                tableSize = 2u << (d[8] & 7);
                std::memset(table, 0, sizeof table);
                file->Read(table, 3, tableSize);
            }
            const uint32_t bits = tableSize <= 2 ? 1 : tableSize <= 16 ? 4 : 8;
            std::unique_ptr<CxImage> previous;
            if (i > 0 && disposalMethod == 1 && trueColour < 2) {
                previous = std::make_unique<CxImage>(CXIMAGE_FORMAT_GIF);
                previous->CopyFrom(*this, true, true);
            }
            if (i == 0)
                firstTransparent = info.transparentIndex;

            const bool wanted = trueColour >= 2 || i == info.frameIndex;
            // The first frame of a plain picture streams to the row sink; the
            // others (later frames, tiles) decode whole within its cap.
            streams = sink && i == 0 && info.frameIndex == 0 && trueColour < 2;
            // The tiles' own data covers the canvas: a file refused for that is
            // unreadable whatever the cap of a thumbnail.
            if (trueColour >= 2 && !canvas &&
                (!CheckDecodeSize(screenWidth, screenHeight) ||
                 !CheckFillable(screenWidth, screenHeight, imageDataBytes)))
                return false;
            if (sink && !streams &&
                !WholeFitsRowSink(std::max(width, screenWidth), std::max(height, screenHeight), 4))
                return false;
            if (streams && height > kCxMaxDecodeSide) {
                SetError(kCxErrorTooLarge);
                return false;
            }
            std::unique_ptr<GifRowWriter> rows;
            if (!CheckDecodeSize(width, height, streams) || !CheckFillable(width, height, FrameDataBytes(file)) ||
                !Allocate(width, streams ? 1 : height, bits, CXIMAGE_FORMAT_GIF)) {
                if (wanted && trueColour < 2)
                    return false;
                file->GetC();  // the minimum code size
                SkipSubBlocks(file);
            } else {
                if (tableSize) {
                    uint8_t red[256], green[256], blue[256];
                    bool white = false;
                    for (uint32_t k = 0; k < 256; ++k) {
                        red[k] = table[3 * k];
                        green[k] = table[3 * k + 1];
                        blue[k] = table[3 * k + 2];
                        white |= k < tableSize && red[k] == 255 && green[k] == 255 && blue[k] == 255;
                    }
                    if (info.transparentIndex != -1) {
                        for (uint32_t k = tableSize; k < 256; ++k)
                            red[k] = green[k] = blue[k] = 255;
                        if (!white)
                            red[255] = green[255] = blue[255] = 255;
                    }
                    SetPaletteChannels(info.transparentIndex != -1 ? 256 : tableSize, red, green, blue);
                }
                if (streams && !sink->Begin(width, height))
                    throw "Cancelled";
                rows = std::make_unique<GifRowWriter>(*this, (d[8] & 0x40) != 0, streams ? sink : nullptr, height);
                // A frame passed over may be undrawn; the one asked for may not.
                if (!DecodeLzw(file, *rows, width) && wanted) {
                    SetError(kGifErrorCodeSize);
                    return false;
                }
                // Rows the data did not reach load black, and the picture
                // is marked damaged, as a cut file of the other formats is.
                if (wanted && !rows->Complete())
                    MarkDamaged(kGifDamageShortData);
                if (streams)
                    rows->FeedRest();
            }
            if (Cancelled())
                return false;
            if (previous && previous->IsValid() && rows) {
                MixFrame(*previous, *rows, left, top);
                previous->info.transparentIndex = firstTransparent;
                TakeOver(*previous);
            }
            if (trueColour >= 2) {
                info.frameIndex = info.frameCount - 1;
                if (!canvas) {
                    canvas = std::make_unique<CxImage>(screenWidth, screenHeight);
                    if (!canvas->IsValid())
                        throw "Can't allocate memory";
                }
                // Rows the data did not reach are left as the canvas has them.
                for (int32_t y = 0; rows && y < Height(); ++y)
                    for (int32_t x = 0; x < Width() && rows->Written(y); ++x)
                        canvas->PutPixelEntry(left + x, screenHeight - 1 - (top + y),
                                              PixelColorAt(x, Height() - 1 - y));
            }
            if (i == info.frameIndex)
                break;
            ++i;
        }

        // A file whose blocks end before its trailer is cut short: a frame
        // or a tile of it may be missing.
        if (!trailer)
            MarkDamaged(kGifDamageCutShort);
        if (trueColour >= 2 && canvas) {
            if (control_.flags & 1) {
                canvas->info.transparentColor = PaletteEntryAt(uint32_t(info.transparentIndex));
                canvas->info.transparentIndex = 0;
            }
            const CxImageInfo kept = info;
            TakeOver(*canvas);
            info.formatCode = CXIMAGE_FORMAT_GIF;
            info.frameIndex = kept.frameIndex;
            info.frameCount = kept.frameCount;
            info.frameDelay = kept.frameDelay;
            std::memcpy(info.damage, kept.damage, sizeof info.damage);
        }
        info.rowSink = sink;  // the canvas's info came without it
        return streams || FeedRowSink();
    });
}

// The frames up to the trailer or where the blocks end, the bytes of their
// image data, and whether the trailer was met; the stream and the decoder's
// state are left as they were.
int32_t CxImageGIF::CountFrames(CxFile* file, int64_t* imageDataBytes, bool* trailer) {
    const int32_t start = file->Tell();
    int32_t count = 0;
    *imageDataBytes = 0;
    *trailer = false;
    for (;;) {
        const int32_t block = NextBlock(file);
        *trailer = block == kTrailer;
        if (block < 0 || block == kTrailer)
            break;
        if (block == kExtension) {
            if (file->GetC() < 0)
                break;
            SkipSubBlocks(file);
        } else if (block == kImage) {
            uint8_t d[9];
            if (file->Read(d, 1, sizeof d) != sizeof d)
                break;
            if ((d[8] & 0x80) && !file->Seek(int32_t(3u * (2u << (d[8] & 7))), 1))
                break;
            const int32_t data = file->Tell();
            if (file->GetC() < 0)
                break;
            SkipSubBlocks(file);
            *imageDataBytes += std::max<int64_t>(int64_t(file->Tell()) - data, 0);
            ++count;
        }
    }
    file->Seek(start, 0);
    return count;
}

bool CxImageGIF::ReadExtension(CxFile* file) {
    const int32_t label = file->GetC();
    if (label < 0)
        return false;
    // Each block is a chain of sub-blocks ended by an empty one; a chain may
    // be empty at once, its first length byte the end.
    bool valid = true, ended = false;
    if (label == 0xF9) {
        const int32_t size = file->GetC();
        uint8_t b[4];
        ended = size == 0;
        valid = ended || (size == 4 && file->Read(b, 1, 4) == 4);
        if (valid && !ended) {
            control_ = Control{b[0], GetLE16(b + 1), b[3]};
            if (b[0] & 1)
                info.transparentIndex = b[3];
            info.frameDelay = control_.delay;
            disposalMethod = (b[0] >> 2) & 7;
        }
    } else if (label == 0xFE) {
        const int32_t n = file->GetC();
        valid = n >= 0 && file->Read(comment, 1, size_t(n)) == size_t(n);
        ended = n == 0;
        if (valid)
            comment[n] = 0;
    } else if (label == 0xFF) {
        // The loop count is a 3-byte sub-block after the 11-byte identifier;
        // other applications' blocks (XMP, colour profiles) are skipped whole.
        uint8_t id[255], sub[255];
        const int32_t idSize = file->GetC();
        valid = idSize >= 0 && file->Read(id, 1, size_t(idSize)) == size_t(idSize);
        ended = idSize == 0;
        if (valid && idSize == 11) {
            const int32_t n = file->GetC();
            valid = n >= 0 && file->Read(sub, 1, size_t(n)) == size_t(n);
            ended = n == 0;
            if (valid && n == 3)
                loopCount = sub[1] | (sub[2] << 8);
        }
    }
    if (!valid)
        return false;
    if (!ended)
        SkipSubBlocks(file);
    return true;
}

// This frame's rows painted at (left, top) from the top-left onto the
// previous one; its transparent pixels let the previous show through.
void CxImageGIF::MixFrame(CxImage& previous, const GifRowWriter& rows, int32_t left, int32_t top) const {
    for (int32_t y = 0; y < Height(); ++y)
        for (int32_t x = 0; x < Width() && rows.Written(y); ++x) {
            const uint8_t index = PixelIndexAt(x, Height() - 1 - y);
            if (info.transparentIndex != -1 && index == uint8_t(info.transparentIndex))
                continue;
            previous.PutPixelIndex(left + x, previous.Height() - 1 - (top + y), index);
        }
}

// --- encoder -----------------------------------------------------------------

bool CxImageGIF::Encode(CxFile* file) {
    if (!file) {
        SetError("Can't open GIF for writing");
        return false;
    }
    if (!pixelBlock)
        return false;
    if (Width() > 0xFFFF || Height() > 0xFFFF) {
        SetError("Image too large for GIF");
        return false;
    }
    return RunCodecBody(*this, [&] {
        if (Bits() > 8) {
            EncodeTrueColour(file);
            return true;
        }
        WriteHeader(file);
        WriteControlExtension(file, info.transparentIndex, info.frameDelay);
        WriteImage(file, *this);
        WriteComment(file);
        PutByte(file, kTrailer);
        return true;
    });
}

void CxImageGIF::WriteHeader(CxFile* file) const {
    Put(file, "GIF89a", 6);
    PutWord(file, uint32_t(Width()));
    PutWord(file, uint32_t(Height()));
    const uint32_t bits = Bits();
    PutByte(file, ColorsUsed() ? uint8_t(0x80 | ((bits - 1) << 5) | (bits - 1)) : 0x11);
    PutByte(file, 0);
    PutByte(file, 0);
    for (uint32_t i = 0; i < ColorsUsed(); ++i)
        PutColour(file, PaletteEntryAt(i));
}

void CxImageGIF::WriteControlExtension(CxFile* file, int32_t transparentIndex, uint32_t delay) const {
    const uint8_t b[4] = {kExtension, 0xF9, 4, uint8_t(((disposalMethod & 7) << 2) | (transparentIndex != -1 ? 1 : 0))};
    Put(file, b, 4);
    PutWord(file, delay);
    PutByte(file, uint8_t(transparentIndex));
    PutByte(file, 0);
}

// A palette image under the header's table.
void CxImageGIF::WriteImage(CxFile* file, const CxImage& image) const {
    PutByte(file, kImage);
    PutWord(file, uint32_t(image.info.offsetX));
    PutWord(file, uint32_t(image.info.offsetY));
    PutWord(file, uint32_t(image.Width()));
    PutWord(file, uint32_t(image.Height()));
    PutByte(file, 0x00);
    // The pixels from the top row down, left to right.
    const int32_t width = image.Width(), height = image.Height();
    int32_t x = 0, y = height - 1;
    WritePixels(file, image.Bits(), [&]() -> int {
        if (y < 0)
            return -1;
        const int index = image.PixelIndexAt(x, y);
        if (++x == width) {
            x = 0;
            --y;
        }
        return index;
    });
}

void CxImageGIF::WritePixels(CxFile* file, uint32_t bits, const std::function<int()>& next) const {
    const uint32_t codeSize = std::max(bits, 2u);
    PutByte(file, uint8_t(codeSize));
    CxGifRunCoder(file).CompressRuns(codeSize + 1, next);
    PutByte(file, 0);
}

void CxImageGIF::WriteComment(CxFile* file) const {
    const size_t n = strnlen(comment, 255);
    if (n == 0)
        return;
    const uint8_t b[3] = {kExtension, 0xFE, uint8_t(n)};
    Put(file, b, 3);
    Put(file, comment, n);
    PutByte(file, 0);
}

// 24-bit pictures as one image of at most 256 colours: readers take a file
// of many images as frames of an animation, and most show only the first.
// The table is the picture's own colours where they fit, else a chosen one
// the pixels are dithered to (CxGifPalette).
void CxImageGIF::EncodeTrueColour(CxFile* file) {
    CxGifPalette palette;
    if (!palette.Choose(*this))
        throw "Can't allocate memory";
    const std::vector<CxRgbQuad>& colours = palette.Colours();
    const uint32_t bits = palette.TableBits();
    Put(file, "GIF89a", 6);
    PutWord(file, uint32_t(Width()));
    PutWord(file, uint32_t(Height()));
    PutByte(file, uint8_t(0xF0 | (bits - 1)));  // global table of 8-bit colours
    PutByte(file, 0);
    PutByte(file, 0);
    for (uint32_t i = 0; i < (1u << bits); ++i)
        PutColour(file, i < colours.size() ? colours[i] : CxRgbQuad{0, 0, 0, 0});
    WriteControlExtension(file, palette.TransparentIndex(), info.frameDelay);
    PutByte(file, kImage);
    PutWord(file, 0);
    PutWord(file, 0);
    PutWord(file, uint32_t(Width()));
    PutWord(file, uint32_t(Height()));
    PutByte(file, 0x00);
    const uint8_t* row = nullptr;
    int32_t x = Width();
    WritePixels(file, bits, [&]() -> int {
        if (x == Width()) {
            if (!(row = palette.NextRow()))
                return -1;
            x = 0;
        }
        return row[x++];
    });
    WriteComment(file);
    PutByte(file, kTrailer);
}

// --- run-length coder --------------------------------------------------------

void CxGifRunCoder::CompressRuns(uint32_t b0, const std::function<int()>& next) {
    b0_ = b0;
    clearCode_ = 1u << (b0 - 1);
    endCode_ = clearCode_ + 1;
    runBase_ = clearCode_ + 2;
    increaseInitial_ = clearCode_ - 1;
    clearInitial_ = b0 > 3 ? clearCode_ - 2 : 9;
    maxCodes_ = 4093 - clearCode_;
    runLength_ = 0;
    RunClear();
    bitBuffer_ = bitCount_ = blockFill_ = 0;
    RunOutput(clearCode_);
    for (;;) {
        const int p = next();
        if (runLength_ > 0 && p != runPixel_)
            RunFlush();
        if (p < 0)
            break;
        if (runLength_ > 0 && p == runPixel_) {
            ++runLength_;
        } else {
            runPixel_ = p;
            runLength_ = 1;
        }
    }
    RunOutput(endCode_);
    RunOutputFlush();
}

void CxGifRunCoder::RunClear() {
    codeWidth_ = b0_;
    increaseThreshold_ = increaseInitial_;
    clearThreshold_ = clearInitial_;
    codeCount_ = 0;
    tableMax_ = 0;
    justCleared_ = true;
}

void CxGifRunCoder::EmitClear() {
    RunOutput(clearCode_);
    RunClear();
}

void CxGifRunCoder::RunOutputPlain(uint32_t code) {
    justCleared_ = false;
    RunOutput(code);
    ++codeCount_;
    if (codeCount_ >= increaseThreshold_) {
        ++codeWidth_;
        increaseThreshold_ += 1u << (codeWidth_ - 1);
    }
    if (codeCount_ >= clearThreshold_)
        EmitClear();
}

void CxGifRunCoder::RunFlush() {
    if (runLength_ == 1)
        RunOutputPlain(uint32_t(runPixel_));
    else if (justCleared_)
        RunFlushFromClear(runLength_);
    else if (tableMax_ < 2 || tablePixel_ != runPixel_)
        RunFlushClearOrRepeat(runLength_);
    else
        RunFlushWithTable(runLength_);
    runLength_ = 0;
}

// Right after a clear every run code the decoder adds is the next longer run.
void CxGifRunCoder::RunFlushFromClear(uint32_t count) {
    clearThreshold_ = maxCodes_;
    tablePixel_ = runPixel_;
    uint32_t n = 1;
    while (count > 0) {
        if (n == 1) {
            tableMax_ = 1;
            RunOutputPlain(uint32_t(runPixel_));
            --count;
        } else if (count >= n) {
            tableMax_ = n;
            RunOutputPlain(runBase_ + n - 2);
            count -= n;
        } else if (count == 1) {
            ++tableMax_;
            RunOutputPlain(uint32_t(runPixel_));
            count = 0;
        } else {
            ++tableMax_;
            RunOutputPlain(runBase_ + count - 2);
            count = 0;
        }
        n = codeCount_ == 0 ? 1 : n + 1;
    }
    RunResetClear();
}

void CxGifRunCoder::RunResetClear() {
    clearThreshold_ = clearInitial_;
    if (codeCount_ >= clearThreshold_)
        EmitClear();
}

void CxGifRunCoder::RunFlushWithTable(uint32_t count) {
    uint32_t reps = count / tableMax_;
    uint32_t left = count % tableMax_;
    uint32_t extra = left ? 1 : 0;
    if (codeCount_ + reps + extra > maxCodes_) {
        reps = maxCodes_ - codeCount_;
        left = count - reps * tableMax_;
        extra = 1 + RunTriangleCost(left, maxCodes_);
    }
    if (1 + RunTriangleCost(count, maxCodes_) < reps + extra) {
        EmitClear();
        RunFlushFromClear(count);
        return;
    }
    clearThreshold_ = maxCodes_;
    for (uint32_t i = 0; i < reps; ++i)
        RunOutputPlain(runBase_ + tableMax_ - 2);
    if (left) {
        if (justCleared_)
            RunFlushFromClear(left);
        else if (left == 1)
            RunOutputPlain(uint32_t(runPixel_));
        else
            RunOutputPlain(runBase_ + left - 2);
    }
    RunResetClear();
}

void CxGifRunCoder::RunFlushClearOrRepeat(uint32_t count) {
    if (1 + RunTriangleCost(count, maxCodes_) < count) {
        EmitClear();
        RunFlushFromClear(count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        RunOutputPlain(uint32_t(runPixel_));
}

uint32_t CxGifRunCoder::RunTriangleCost(uint32_t count, uint32_t m) {
    const uint32_t per = m * (m + 1) / 2;
    uint32_t cost = 0;
    while (count >= per) {
        cost += m;
        count -= per;
    }
    if (count > 0) {
        uint32_t n = IntegerSqrt(count);
        while (n * (n + 1) >= 2 * count)
            --n;
        while (n * (n + 1) < 2 * count)
            ++n;
        cost += n;
    }
    return cost;
}

uint32_t CxGifRunCoder::IntegerSqrt(uint32_t x) {
    if (x < 2)
        return x;
    uint32_t r = 1;
    for (uint32_t v = x; v; v >>= 2)
        r <<= 1;
    for (;;) {
        const uint32_t v = (x / r + r) / 2;
        if (v == r || v == r + 1)
            return r;
        r = v;
    }
}

void CxGifRunCoder::RunOutput(uint32_t code) {
    if (log_)
        log_->push_back(uint16_t(code));
    bitBuffer_ |= code << bitCount_;
    bitCount_ += codeWidth_;
    while (bitCount_ >= 8) {
        RunBlockOut(uint8_t(bitBuffer_));
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
}

void CxGifRunCoder::RunBlockOut(uint8_t byte) {
    block_[blockFill_++] = byte;
    if (blockFill_ == 255)
        RunWriteBlock();
}

void CxGifRunCoder::RunBlockFlush() {
    if (blockFill_)
        RunWriteBlock();
}

void CxGifRunCoder::RunWriteBlock() {
    const uint8_t length = uint8_t(blockFill_);
    if (out_->Write(&length, 1, 1) != 1 || out_->Write(block_, blockFill_, 1) != 1)
        throw "Can't write GIF file";
    blockFill_ = 0;
}

void CxGifRunCoder::RunOutputFlush() {
    if (bitCount_ > 0)
        RunBlockOut(uint8_t(bitBuffer_));
    bitBuffer_ = bitCount_ = 0;
    RunBlockFlush();
}
