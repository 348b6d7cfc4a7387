/*
 * Holds a picture as one block laid out like a Windows DIB: header, colour table, then rows padded
 * to four bytes; the alpha and selection planes are blocks of their own with a byte a pixel.
 * SetGeometry checks the sizes, Allocate makes the zeroed block from them, and the pixel and
 * palette calls work inside it, doing nothing or giving a default without one. An image may borrow
 * another's storage, marked by info.ghostOf, and then does not free it. The checks near the end
 * let decoders refuse sizes beyond a memory budget, notice a stop and pass finished rows to a
 * sink.
 */
#include "imagecore/codecs/CxImage.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxFile.h"
#include "platform/Memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kCxErrorTooLarge[] = "Image too large";
const char kCxErrorUnsupported[] = "Unsupported operation for this format";
const char kCxErrorRowsFailed[] = "Can't make the picture's rows";
const char kCxErrorOverBudget[] = "Not enough memory to decode this image";
const char kCxErrorShortData[] = "Image larger than its file's data";

namespace {

constexpr uint64_t kMaxBlockBytes = uint64_t(1) << 31;  // a block must stay below 2^31 bytes

// Only 1, 4, 8 and 24 bits are stored, so 2 becomes 4, and 16 or 32 becomes 24.
uint32_t NormalisedBits(uint32_t bits) {
    if (bits <= 1) return 1;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    return 24;
}

// Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes.
uint64_t RowBytes(uint64_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

// Zero means that no lower budget was set. Relaxed order is enough, as the number guards no other
// data.
std::atomic<uint64_t> loweredBudget{0};

// Half the machine's memory, or 2 GiB when its size is not known. The environment can only lower
// it: with a 4096 MiB budget, 512 is taken while 5000, 0 or text that is no number is ignored.
uint64_t DefaultBudget() {
    uint64_t budget = plat::PhysicalMemoryBytes() / 2;
    if (budget == 0)
        budget = uint64_t(1) << 31;
    const char* mib = std::getenv("ORBISCA_DECODE_BUDGET_MIB");
    const uint64_t lowered = mib ? std::strtoull(mib, nullptr, 10) : 0;
    if (lowered > 0 && lowered < (budget >> 20))
        budget = lowered << 20;
    return budget;
}

// An inch is 254 tenths of a millimetre, so 72 dpi gives 2834.6, rounded to 2835. The clamp comes
// before the cast because converting a double outside the int32_t range is undefined.
int32_t PixelsPerMetre(int32_t dpi) {
    double ppm = std::floor(dpi * 10000.0 / 254.0 + 0.5);
    return int32_t(std::clamp(ppm, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

CxImage::CxImage(uint32_t format) { Initialise(format); }

CxImage::CxImage(int64_t width, int64_t height) {
    Initialise(CXIMAGE_FORMAT_GIF);
    Allocate(width, height, 24, CXIMAGE_FORMAT_GIF);
}

// A copy made this way takes the size, palette and alpha plane but neither the pixels, which stay
// zero, nor the selection.
CxImage::CxImage(const CxImage& source) {
    Initialise(source.info.formatCode);
    CopyFrom(source, false, false);
}

CxImage::~CxImage() { Release(); }

// Overwrites the storage pointers without freeing them, so it is for an image that owns nothing
// yet.
void CxImage::Initialise(uint32_t format) {
    pixelBlock = nullptr;
    selectionPlane = nullptr;
    alphaPlane = nullptr;
    std::memset(&header, 0, sizeof header);
    header.biSize = sizeof(BITMAPINFOHEADER);
    std::memset(&info, 0, sizeof info);
    info.formatCode = format;
    info.quality = 75;
    info.alphaMax = 255;
    info.transparentIndex = -1;
    info.enabled = true;
    info.standardSubsampling = 1;
    info.jpegQuantTable = nullptr;
    SetDpiX(72);
    SetDpiY(72);
}

// A ghost returns with its pointers untouched, since the blocks belong to the image it borrowed
// from; DropStorage is the call that also clears a ghost's pointers.
void CxImage::Release() {
    if (info.ghostOf)
        return;
    std::free(selectionPlane);
    std::free(alphaPlane);
    std::free(pixelBlock);
    selectionPlane = nullptr;
    alphaPlane = nullptr;
    pixelBlock = nullptr;
}

// Frees what this image owns; a ghost only forgets what it borrowed.
void CxImage::DropStorage() {
    if (info.ghostOf) {
        info.ghostOf = nullptr;
    } else {
        std::free(selectionPlane);
        std::free(alphaPlane);
        std::free(pixelBlock);
    }
    selectionPlane = nullptr;
    alphaPlane = nullptr;
    pixelBlock = nullptr;
}

// Fills in the header and row size but allocates nothing. On failure the width, height and image
// size are zero, so later loops over the rows do not run.
bool CxImage::SetGeometry(int64_t width, int64_t height, uint32_t bits, uint32_t format) {
    bits = NormalisedBits(bits);
    uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    info.formatCode = format;
    info.pixelRows = nullptr;
    info.effWidth = 0;

    // Sizes in 64 bits: a crafted header must not wrap the block size.
    bool valid = width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX;
    uint64_t effWidth = valid ? RowBytes(uint64_t(width), bits) : 0;
    uint64_t imageSize = effWidth * uint64_t(valid ? height : 0);
    // Header, table and rows count together against the limit, which is why TotalSize can add them
    // in 32 bits. Even the largest sides at 24 bits stay below 2^64 here.
    uint64_t total = sizeof(BITMAPINFOHEADER) + 4ull * colours + imageSize;
    if (!valid || total >= kMaxBlockBytes) {
        header.biWidth = 0;
        header.biHeight = 0;
        header.biSizeImage = 0;
        return false;
    }

    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = int32_t(width);
    header.biHeight = int32_t(height);
    header.biPlanes = 1;
    header.biBitCount = uint16_t(bits);
    header.biCompression = BI_RGB;
    header.biClrImportant = 0;
    header.biClrUsed = colours;
    header.biSizeImage = uint32_t(imageSize);
    info.effWidth = uint32_t(effWidth);
    return true;
}

// The old storage goes first, so a failed call leaves the image without pixels rather than with
// its former ones. When only the memory is lacking, the header still holds the new size: test the
// block, not the width.
void* CxImage::Allocate(int64_t width, int64_t height, uint32_t bits, uint32_t format) {
    DropStorage();
    if (!SetGeometry(width, height, bits, format))
        return nullptr;
    const uint64_t total = TotalSize();

    // Zeroed as a whole: rows a short file does not fill hold no stale memory.
    pixelBlock = std::calloc(1, size_t(total));
    if (!pixelBlock)
        return nullptr;
    AdviseLargePixelBlock(pixelBlock, uint64_t(total));
    // DropStorage has already freed the plane; this call is for the selection box, which must be
    // reset to the new size.
    DeleteSelection();
    // The block starts with the header as it stands now; a later SetDpiX or SetDpiY changes the
    // member and not this copy.
    std::memcpy(pixelBlock, &header, sizeof header);
    info.pixelRows = PixelBits();
    return pixelBlock;
}

uint8_t* CxImage::PixelBits() const {
    if (!pixelBlock)
        return nullptr;
    return static_cast<uint8_t*>(pixelBlock) + header.biSize + PaletteBytes();
}

uint32_t CxImage::TotalSize() const { return header.biSize + PaletteBytes() + header.biSizeImage; }

bool CxImage::Contains(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < header.biWidth && y < header.biHeight;
}

void CxImage::CopyFrom(const CxImage& source, bool copyPixels, bool copySelection) {
    if (&source == this)
        return;
    DropStorage();  // before the info is replaced: a ghost must only forget what it borrowed
    info = source.info;
    info.ghostOf = nullptr;  // the copy owns what it allocates
    if (!Allocate(source.header.biWidth, source.header.biHeight, source.header.biBitCount,
                  source.info.formatCode))
        return;
    // Copying the whole block brings the palette with it. Without the pixels the table is copied
    // alone, and the count of 256 is cut to the entries this image has.
    if (copyPixels && source.pixelBlock)
        std::memcpy(pixelBlock, source.pixelBlock, std::min(TotalSize(), source.TotalSize()));
    else
        SetPaletteEntries(source.PaletteTable(), 256);
    // The planes have no row padding, so a pixel's byte is at y * width + x. If memory for a plane
    // runs out, the copy simply goes without it.
    size_t planeBytes = size_t(header.biWidth) * size_t(header.biHeight);
    if (copySelection && source.selectionPlane) {
        selectionPlane = static_cast<uint8_t*>(std::malloc(planeBytes));
        if (selectionPlane)
            std::memcpy(selectionPlane, source.selectionPlane, planeBytes);
    }
    if (source.alphaPlane) {
        alphaPlane = static_cast<uint8_t*>(std::malloc(planeBytes));
        if (alphaPlane)
            std::memcpy(alphaPlane, source.alphaPlane, planeBytes);
    }
}

// Takes the settings only, and only into an image that has no pixels yet. The row pointer and row
// size describe the source's block, so they are cleared.
void CxImage::CopyInfoFrom(const CxImage& source) {
    if (pixelBlock || &source == this)
        return;
    info = source.info;
    info.ghostOf = nullptr;
    info.pixelRows = nullptr;
    info.effWidth = 0;
}

// Header, info block and the three storage pointers of another image.
void CxImage::AdoptStorage(CxImage& source) {
    DropStorage();
    header = source.header;
    info = source.info;
    pixelBlock = source.pixelBlock;
    selectionPlane = source.selectionPlane;
    alphaPlane = source.alphaPlane;
}

// Moves the storage: the source is emptied so that just one image frees the blocks. If the source
// was a ghost, its ghostOf comes along and this image becomes a ghost of the same owner.
void CxImage::TakeOver(CxImage& source) {
    if (&source == this)
        return;
    AdoptStorage(source);
    std::memset(&source.header, 0, sizeof source.header);
    std::memset(&source.info, 0, sizeof source.info);
    source.pixelBlock = nullptr;
    source.selectionPlane = nullptr;
    source.alphaPlane = nullptr;
}

void CxImage::ShareFrom(CxImage& source) {
    if (&source == this)
        return;
    AdoptStorage(source);
    // Both images now point at the same blocks, so a write through one shows in the other, and the
    // source must keep its storage for as long as the ghost uses it.
    info.ghostOf = &source;
}

// --- pixels -----------------------------------------------------------------

uint8_t CxImage::PixelIndexAt(int32_t x, int32_t y) const {
    if (!pixelBlock || header.biClrUsed == 0)
        return 0;
    // Outside the picture the answer is the transparent index, if there is one, so a reader past
    // the edge sees background.
    if (!Contains(x, y))
        return info.transparentIndex != -1 ? uint8_t(info.transparentIndex) : 0;
    const uint8_t* row = Row(y);
    switch (header.biBitCount) {
    case 8: return row[x];
    case 4: {
        uint8_t b = row[x >> 1];
        // The left pixel of a pair is in the high half: of a byte 0x3A, even x gives 3 and odd x
        // gives 10.
        return (x & 1) ? (b & 0x0F) : (b >> 4);
    }
    // The leftmost pixel is the top bit: x = 10 lies in byte 1, shifted down by 7 - 2 = 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    default: return 0;
    }
}

void CxImage::PutPixelIndex(int32_t x, int32_t y, uint8_t index) {
    if (!pixelBlock || header.biClrUsed == 0 || !Contains(x, y))
        return;
    uint8_t* row = Row(y);
    switch (header.biBitCount) {
    case 8: row[x] = index; break;
    case 4: {
        uint8_t& b = row[x >> 1];
        if (x & 1)
            b = uint8_t((b & 0xF0) | (index & 0x0F));
        else
            b = uint8_t((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    case 1: {
        uint8_t& b = row[x >> 3];
        uint8_t mask = uint8_t(0x80 >> (x & 7));
        b = (index & 1) ? uint8_t(b | mask) : uint8_t(b & ~mask);
        break;
    }
    default: break;
    }
}

CxRgbQuad CxImage::PixelColorAt(int32_t x, int32_t y) const {
    CxRgbQuad rgb = info.transparentColor;
    if (!pixelBlock || !Contains(x, y)) {
        if (info.transparentIndex != -1 && header.biBitCount < 24)
            return PaletteEntryAt(uint32_t(info.transparentIndex));
        return rgb;
    }
    if (header.biClrUsed)
        return PaletteEntryAt(PixelIndexAt(x, y));
    const uint8_t* p = Row(y) + size_t(x) * 3;
    rgb.blue = p[0];
    rgb.green = p[1];
    rgb.red = p[2];
    return rgb;
}

void CxImage::PutPixelEntry(int32_t x, int32_t y, CxRgbQuad entry) {
    if (!pixelBlock || !Contains(x, y))
        return;
    // An image with a palette cannot store the colour itself and takes the closest entry, which
    // costs a search of the table for each pixel put.
    if (header.biClrUsed) {
        PutPixelIndex(x, y, NearestPaletteIndex(entry));
        return;
    }
    uint8_t* p = Row(y) + size_t(x) * 3;
    p[0] = entry.blue;
    p[1] = entry.green;
    p[2] = entry.red;
}

uint8_t CxImage::NearestPaletteIndex(CxRgbQuad entry) const {
    const CxRgbQuad* pal = PaletteTable();
    if (!pal)
        return 0;
    // The greatest possible distance is 3 * 255 * 255 = 195075, so the first entry always beats
    // this start value. Among equally near entries the lowest index wins.
    long best = 200000;
    uint8_t bestIndex = 0;
    for (uint32_t j = 0; j < header.biClrUsed; ++j) {
        long dg = long(pal[j].green) - entry.green;
        long db = long(pal[j].blue) - entry.blue;
        long dr = long(pal[j].red) - entry.red;
        long distance = dg * dg + db * db + dr * dr;
        if (distance == 0)
            return uint8_t(j);
        if (distance < best) {
            best = distance;
            bestIndex = uint8_t(j);
        }
    }
    return bestIndex;
}

// --- palette ----------------------------------------------------------------

CxRgbQuad* CxImage::PaletteTable() const {
    if (!pixelBlock || header.biClrUsed == 0)
        return nullptr;
    return reinterpret_cast<CxRgbQuad*>(static_cast<uint8_t*>(pixelBlock) + header.biSize);
}

CxRgbQuad CxImage::PaletteEntryAt(uint32_t index) const {
    const CxRgbQuad* pal = PaletteTable();
    if (!pal || index >= header.biClrUsed)
        return CxRgbQuad{0, 0, 0, 0};
    return pal[index];
}

bool CxImage::PaletteRgbAt(uint32_t index, uint8_t* red, uint8_t* green, uint8_t* blue) const {
    const CxRgbQuad* pal = PaletteTable();
    if (!pal || index >= header.biClrUsed)
        return false;
    if (red) *red = pal[index].red;
    if (green) *green = pal[index].green;
    if (blue) *blue = pal[index].blue;
    return true;
}

// Sets the entry's reserved byte to 0, whereas PutPaletteEntry stores the one it is given;
// PaletteHasAlpha looks at that byte.
void CxImage::PutPaletteRgb(uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    CxRgbQuad* pal = PaletteTable();
    if (pal && index < header.biClrUsed)
        pal[index] = CxRgbQuad{blue, green, red, 0};
}

void CxImage::PutPaletteEntry(uint32_t index, CxRgbQuad entry) {
    CxRgbQuad* pal = PaletteTable();
    if (pal && index < header.biClrUsed)
        pal[index] = entry;
}

void CxImage::SetPaletteEntries(const CxRgbQuad* entries, uint32_t count) {
    CxRgbQuad* pal = PaletteTable();
    if (!pal || !entries)
        return;
    std::memcpy(pal, entries, std::min(count, header.biClrUsed) * sizeof(CxRgbQuad));
}

void CxImage::SetPaletteTriplets(const uint8_t* triplets, uint32_t count) {
    CxRgbQuad* pal = PaletteTable();
    if (!pal || !triplets)
        return;
    uint32_t n = std::min(count, header.biClrUsed);
    // Only the three colours are written; each entry keeps its reserved byte.
    for (uint32_t i = 0; i < n; ++i) {
        pal[i].red = triplets[3 * i];
        pal[i].green = triplets[3 * i + 1];
        pal[i].blue = triplets[3 * i + 2];
    }
}

void CxImage::SetPaletteChannels(uint32_t count, const uint8_t* red, const uint8_t* green,
                                 const uint8_t* blue) {
    CxRgbQuad* pal = PaletteTable();
    if (!pal || !red)
        return;
    // A missing channel repeats the one before it, so red alone makes a grey table. The order
    // matters: blue falls back to green after green has been settled.
    if (!green) green = red;
    if (!blue) blue = green;
    uint32_t n = std::min(count, header.biClrUsed);
    for (uint32_t i = 0; i < n; ++i) {
        pal[i].red = red[i];
        pal[i].green = green[i];
        pal[i].blue = blue[i];
    }
}

void CxImage::SetGreyPalette() {
    CxRgbQuad* pal = PaletteTable();
    if (!pal || header.biClrUsed < 2)
        return;
    // Spreads the greys evenly from 0 to 255: 16 entries give a step of 17, and the last is 15 *
    // 17 = 255. With fewer than two entries the division would be by zero, hence the test above.
    uint32_t step = 255 / (header.biClrUsed - 1);
    for (uint32_t i = 0; i < header.biClrUsed; ++i) {
        uint8_t v = uint8_t(i * step);
        pal[i].blue = pal[i].green = pal[i].red = v;
    }
}

bool CxImage::HasGreyRamp() const {
    const CxRgbQuad* pal = PaletteTable();
    if (!pal)
        return false;
    // Each entry must equal its own index, so that indices can be read as grey values. The
    // 16-entry table of SetGreyPalette, 0, 17, 34 and so on, therefore does not count.
    for (uint32_t i = 0; i < header.biClrUsed; ++i)
        if (pal[i].blue != i || pal[i].green != i || pal[i].red != i)
            return false;
    return true;
}

bool CxImage::PaletteHasAlpha() const {
    const CxRgbQuad* pal = PaletteTable();
    if (!pal)
        return false;
    for (uint32_t i = 0; i < header.biClrUsed; ++i)
        if (pal[i].reserved != 0)
            return true;
    return false;
}

void CxImage::SwapWithIndexZero(uint8_t k) {
    CxRgbQuad* pal = PaletteTable();
    if (!pal || k == 0 || k >= header.biClrUsed)
        return;
    std::swap(pal[0], pal[k]);
    // The pixels trade the two indices just as the table did, so the picture looks the same. This
    // visits every pixel.
    for (int32_t y = 0; y < header.biHeight; ++y)
        for (int32_t x = 0; x < header.biWidth; ++x) {
            uint8_t i = PixelIndexAt(x, y);
            if (i == 0)
                PutPixelIndex(x, y, k);
            else if (i == k)
                PutPixelIndex(x, y, 0);
        }
}

CxRgbQuad CxImage::TransparentColorOf() const {
    if (header.biBitCount < 24 && info.transparentIndex != -1)
        return PaletteEntryAt(uint32_t(info.transparentIndex));
    return info.transparentColor;
}

int CxImage::ColorKind() const {
    if (alphaPlane)
        return 4;
    return header.biBitCount <= 8 ? 1 : 2;
}

void CxImage::SwapRedBlue(uint8_t* buffer, int64_t length) const {
    if (!buffer || header.biClrUsed)
        return;
    if (length > int64_t(info.effWidth))
        length = info.effWidth;
    // Whole triples only: the last one never reaches past the length.
    for (int64_t i = 0; i + 2 < length; i += 3)
        std::swap(buffer[i], buffer[i + 2]);
}

// --- alpha and selection ----------------------------------------------------

uint8_t* CxImage::CreateAlphaPlane() {
    // Any earlier plane is lost, even if the new one cannot be made. The new plane is all 0, fully
    // transparent, until it is filled.
    std::free(alphaPlane);
    alphaPlane = nullptr;
    if (header.biWidth <= 0 || header.biHeight <= 0)
        return nullptr;
    alphaPlane = static_cast<uint8_t*>(std::calloc(size_t(header.biWidth), size_t(header.biHeight)));
    return alphaPlane;
}

void CxImage::DeleteAlphaPlane() {
    std::free(alphaPlane);
    alphaPlane = nullptr;
}

void CxImage::FillAlphaOpaque() {
    if (alphaPlane)
        std::memset(alphaPlane, 255, size_t(header.biWidth) * size_t(header.biHeight));
}

void CxImage::PutAlpha(int32_t x, int32_t y, uint8_t value) {
    if (alphaPlane && Contains(x, y))
        alphaPlane[size_t(y) * header.biWidth + x] = value;
}

// Without a plane the answer is 0, the same as for a fully transparent pixel, so a caller must
// find out first whether there is a plane.
uint8_t CxImage::AlphaAt(int32_t x, int32_t y) const {
    if (!alphaPlane || !Contains(x, y))
        return 0;
    return alphaPlane[size_t(y) * header.biWidth + x];
}

bool CxImage::FlipAlphaPlane() {
    if (!alphaPlane)
        return false;
    size_t w = size_t(header.biWidth), h = size_t(header.biHeight);
    // The rows are turned over into a second plane, so running out of memory leaves the old one
    // whole. Of 3 rows, row 0 goes to row 2.
    auto* plane = static_cast<uint8_t*>(std::malloc(w * h));
    if (!plane)
        return false;
    for (size_t y = 0; y < h; ++y)
        std::memcpy(plane + (h - 1 - y) * w, alphaPlane + y * w, w);
    std::free(alphaPlane);
    alphaPlane = plane;
    return true;
}

bool CxImage::MirrorAlphaPlane() {
    if (!alphaPlane)
        return false;
    size_t w = size_t(header.biWidth), h = size_t(header.biHeight);
    auto* plane = static_cast<uint8_t*>(std::malloc(w * h));
    if (!plane)
        return false;
    for (size_t y = 0; y < h; ++y)
        std::reverse_copy(alphaPlane + y * w, alphaPlane + (y + 1) * w, plane + y * w);
    std::free(alphaPlane);
    alphaPlane = plane;
    return true;
}

void CxImage::DeleteSelection() {
    std::free(selectionPlane);
    selectionPlane = nullptr;
    info.selectionBox = CxSelectionBox{header.biWidth, 0, 0, header.biHeight};
}

void CxImage::SetDpiX(int32_t dpi) {
    // The dpi is kept beside the header's pixels per metre because the rounded value there does
    // not hold it exactly.
    info.dpiX = dpi;
    header.biXPelsPerMeter = PixelsPerMetre(dpi);
}

void CxImage::SetDpiY(int32_t dpi) {
    info.dpiY = dpi;
    header.biYPelsPerMeter = PixelsPerMetre(dpi);
}

namespace {
// One channel of a packed pixel: where its mask starts and how many bits it
// spans (a mask with a gap spans it too).
struct BitField {
    uint32_t mask = 0;
    int shift = 0, bits = 0;

    // The mask 0x7C00 gives shift 10 and 5 bits. A zero mask leaves bits at 0, which marks the
    // channel as absent.
    explicit BitField(uint32_t m) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            bits = 32 - std::countl_zero(m) - shift;
        }
    }
    uint32_t Value(uint32_t pixel) const { return (pixel & mask) >> shift; }
    // Narrow fields move up to the top of the byte with zeros below, so 31 of 5 bits becomes 248;
    // wide ones keep their top 8 bits.
    uint8_t Colour(uint32_t pixel) const {
        if (!bits)
            return 0;
        return uint8_t(bits <= 8 ? Value(pixel) << (8 - bits) : Value(pixel) >> (bits - 8));
    }
    // Alpha is scaled instead, so that a full field means fully opaque: 31 of 5 bits gives (31 *
    // 255 + 15) / 31 = 255. The field must have at least one bit, or top would be a zero divisor;
    // withAlpha in UnpackBitFields sees to that.
    uint8_t Alpha(uint32_t pixel) const {
        if (bits > 8)
            return uint8_t(Value(pixel) >> (bits - 8));
        const uint32_t top = (1u << bits) - 1;
        return uint8_t((Value(pixel) * 255 + top / 2) / top);
    }
};
}  // namespace

void CxImage::UnpackBitFields(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                              uint32_t blueMask, uint32_t bits, uint32_t alphaMask) {
    if (!pixelBlock || !source || header.biBitCount != 24 || (bits != 16 && bits != 32))
        return;
    // With no colour masks at all, the usual layouts hold: 5 bits a channel in 16-bit pixels, 8
    // bits a channel in 32-bit ones.
    if (!redMask && !greenMask && !blueMask) {
        redMask = bits == 16 ? 0x7C00 : 0x00FF0000;
        greenMask = bits == 16 ? 0x03E0 : 0x0000FF00;
        blueMask = bits == 16 ? 0x001F : 0x000000FF;
    }
    // Mask bits above a 16-bit pixel could never match, but would widen the field and shift its
    // values wrongly, so they are cut off.
    const uint32_t word = bits == 16 ? 0xFFFF : 0xFFFFFFFF;
    const BitField red(redMask & word), green(greenMask & word), blue(blueMask & word), alpha(alphaMask & word);
    const bool withAlpha = alphaPlane && alpha.bits;
    const int64_t width = header.biWidth, height = header.biHeight;
    // Source rows are padded to four bytes as well: 5 pixels of 16 bits take 3 * 4 = 12 bytes.
    const size_t stride = bits == 16 ? size_t((width + 1) / 2) * 4 : size_t(width) * 4;
    // Runs from the last pixel back to the first. When 16-bit data lies at the start of the rows,
    // three bytes are written for every two read, and going forwards would overwrite pixels still
    // to be read: pixel 0 fills bytes 0 to 2, while pixel 1 is read from bytes 2 and 3.
    for (int64_t y = height - 1; y >= 0; --y) {
        const uint8_t* src = source + size_t(y) * stride;
        uint8_t* dst = Row(int32_t(y));
        for (int64_t x = width - 1; x >= 0; --x) {
            const uint32_t pixel = bits == 16 ? GetLE16(src + 2 * x) : GetLE32(src + 4 * x);
            // Read before written: the source may lie under the rows.
            dst[3 * x] = blue.Colour(pixel);
            dst[3 * x + 1] = green.Colour(pixel);
            dst[3 * x + 2] = red.Colour(pixel);
            if (withAlpha)
                PutAlpha(int32_t(x), int32_t(y), alpha.Alpha(pixel));
        }
    }
}

// The first report stays and later ones are dropped, unlike SetError, where the latest text
// replaces the one before. Text too long for the field is cut.
void CxImage::MarkDamaged(const char* text) {
    if (!info.damage[0])
        std::snprintf(info.damage, sizeof info.damage, "%s", text ? text : "");
}

void CxImage::SetError(const char* text) {
    if (!text)
        text = "";
    size_t n = std::min(std::strlen(text), sizeof info.lastError - 1);
    std::memcpy(info.lastError, text, n);
    info.lastError[n] = 0;
}

// The default is worked out once, at the first call, so the environment variable has no effect
// after that. SetCxDecodeBudget works at any time but can only lower the result; 0 brings the
// default back.
uint64_t CxDecodeBudget() {
    static const uint64_t byDefault = DefaultBudget();
    const uint64_t lowered = loweredBudget.load(std::memory_order_relaxed);
    return lowered > 0 && lowered < byDefault ? lowered : byDefault;
}

void SetCxDecodeBudget(uint64_t bytes) { loweredBudget.store(bytes, std::memory_order_relaxed); }

// Meant to run before memory is allocated. A picture of 4000 by 3000 needs 48,000,000 bytes of
// budget, but only 16,000 when streamed. The signs are tested first, since a negative side cast to
// unsigned would turn huge.
bool CxImage::CheckDecodeSize(int64_t width, int64_t height, bool streamed) {
    if (width <= 0 || height <= 0) {
        SetError("Invalid image size");
        return false;
    }
    if (width > kCxMaxDecodeSide || height > kCxMaxDecodeSide) {
        SetError(kCxErrorTooLarge);
        return false;
    }
    // Four bytes a pixel: the record every decode ends in (one row of it when
    // the rows stream into a receiver).
    if (uint64_t(width) * uint64_t(streamed ? 1 : height) * 4 > CxDecodeBudget()) {
        SetError(kCxErrorOverBudget);
        return false;
    }
    return true;
}

// A file that ends early still loads, its missing rows black, so that most of
// a cut-off download can be seen. One whose data holds fewer than an eighth
// (filledFraction) of its rows is refused before the picture is allocated:
// otherwise a few bytes would cost the time and memory of any size their
// header claims. The rows allocated then stay within eight times the file's
// bytes; small pictures are never refused on this ground.
bool CxImage::CheckDataFills(uint64_t rowBytes, int64_t dataBytes, uint64_t filledFraction) {
    constexpr uint64_t kAlwaysAllowed = 64 << 10;
    // With 20,000 bytes of data and a fraction of 8, rows of up to 160,000 bytes pass. A negative
    // data size counts as none, which leaves just the 64 KiB allowance.
    if (rowBytes <= kAlwaysAllowed || rowBytes <= uint64_t(std::max<int64_t>(dataBytes, 0)) * filledFraction)
        return true;
    SetError(kCxErrorShortData);
    return false;
}

bool CxImage::Cancelled() const { return info.escape || CxStopRequested(); }

// The signal points at this image's own flag, so it must not outlive the image. The stop flag is
// the calling thread's, so ask on the thread that runs the decode, not on a helper.
CxCancel CxImage::CancelSignal() const { return {&info.escape, CxThreadStop()}; }

// For a decode that must hold the whole picture although a sink takes its rows: the full size then
// has to fit the budget. Without a sink there is nothing to check here.
bool CxImage::WholeFitsRowSink(int64_t width, int64_t height, uint32_t bytesPerPixel) {
    if (!info.rowSink || uint64_t(std::max<int64_t>(width, 0)) * uint64_t(std::max<int64_t>(height, 0)) *
                                 bytesPerPixel <= CxDecodeBudget())
        return true;
    SetError(kCxErrorTooLarge);
    return false;
}

// The sink decides for itself whether the work is too much; without one the answer is yes.
bool CxImage::CheckSinkWork(uint64_t rowBytes) {
    if (!info.rowSink || info.rowSink->TakesWork(rowBytes))
        return true;
    SetError(kCxErrorTooLarge);
    return false;
}

bool CxImage::FeedRowSink() {
    CxRowSink* sink = info.rowSink;
    if (!sink)
        return true;
    const int32_t h = Height();
    if (!sink->Begin(Width(), h))
        return false;
    // Rows are stored from the bottom up and the sink gets them from the top down: of 3 rows,
    // stored row 2 goes first, as row 0. A stop or a refusal by the sink ends the feed with false.
    for (int32_t y = 0; y < h; ++y)
        if (Cancelled() || !sink->TakeRow(*this, h - 1 - y, y))
            return false;
    return true;
}

// A comparison in the form qsort takes, for entries with blue, green and red in their first three
// bytes; it puts dark before light. The weights add up to 100, so pure red counts 76 and pure blue
// 28. Colours of equal rounded brightness compare as equal, and qsort promises no order among
// them.
int CompareLuminance(const void* a, const void* b) {
    const uint8_t* ca = static_cast<const uint8_t*>(a);
    const uint8_t* cb = static_cast<const uint8_t*>(b);
    int la = (ca[1] * 59 + ca[2] * 30 + ca[0] * 11) / 100;
    int lb = (cb[1] * 59 + cb[2] * 30 + cb[0] * 11) / 100;
    if (la == lb)
        return 0;
    return lb < la ? 1 : -1;
}
