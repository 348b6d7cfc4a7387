#include "imagecore/codecs/CxImageWMF.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/ipa.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/codecs/WmfDrawingMeter.h"
#include "platform/ByteOrder.h"

const char kCxErrorEmfNoRenderer[] = "Can't draw EMF: no enhanced metafile renderer on this system";
const char kCxErrorWmfNoLibrary[] = "Can't draw WMF: the metafile library (libwmf) is missing";
const char kCxErrorWmfTooMuchWork[] = "WMF too large: its drawing is too much work";
const char kCxErrorWmfUndrawable[] = "Can't draw WMF: it holds a shape the metafile library cannot draw";
// The library reads its fonts as it scans a metafile: without them (or when it
// cannot start) every file fails, which is no fault of the file's.
const char kCxErrorWmfNoFonts[] = "Can't draw WMF: the metafile library (libwmf) could not start or read its fonts";

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr int64_t kScreenDpi = 96;
constexpr int64_t kMaxSide = 4000;
constexpr size_t kPlaceableBytes = 22;
constexpr size_t kMetaHeaderBytes = 18;
// The window colour the picture is drawn over (B, G, R).
constexpr uint8_t kWindowColour[3] = {255, 255, 255};
// Any record may paint the whole picture: records x pixels stays within this,
// the picture drawn smaller when a file holds very many records (half what
// the drawing meter allows).
constexpr uint64_t kMaxPaintedPixels = 1ull << 26;

int32_t GetLE16Signed(const uint8_t* p) { return int16_t(GetLE16(p)); }

// The library keeps state of its own (fonts, colour tables) that is not
// known to be safe across threads: one metafile is drawn at a time.
std::mutex& WmfLock() {
    static std::mutex lock;
    return lock;
}

// The allocator the library is given: every block counted against a limit
// (a huge claimed object or bitmap fails as an allocation, which the library
// reports) and every block still held freed when the drawing ends. The
// library looks through all the blocks it holds to free or move one: the
// meter weighs that, and once its bound is passed no block is given, which
// ends a scan that nothing else stops.
class WmfArena {
public:
    explicit WmfArena(uint64_t limit) : limit_(limit) {}
    ~WmfArena() {
        for (Block* b = head_; b;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }
    void Meter(WmfDrawingMeter* meter) {
        meter_ = meter;
        Counted();
    }
    static void* Malloc(void* context, size_t size) { return static_cast<WmfArena*>(context)->Take(size); }
    // Moved in place where the heap can (the drawing's file grows 4 KiB at a
    // time: copied whole each time, a large picture would cost its square).
    static void* Realloc(void* context, void* memory, size_t size) {
        auto* arena = static_cast<WmfArena*>(context);
        if (!memory)
            return arena->Take(size);
        arena->Searched();
        Block* old = BlockOf(memory);
        if (size > old->size && !arena->Fits(size - old->size))
            return nullptr;
        arena->Unlink(old);
        const size_t oldSize = old->size;
        auto* b = static_cast<Block*>(std::realloc(old, sizeof(Block) + std::max<size_t>(size, 1)));
        if (!b) {
            arena->Link(old);
            return nullptr;
        }
        b->size = size;
        arena->Link(b);
        arena->used_ = arena->used_ - oldSize + size;
        return b + 1;
    }
    static void Free(void* context, void* memory) {
        if (!memory)
            return;
        auto* arena = static_cast<WmfArena*>(context);
        arena->Searched();
        arena->Give(BlockOf(memory));
    }

private:
    struct alignas(16) Block {
        Block* prev;
        Block* next;
        size_t size;
    };
    static Block* BlockOf(void* memory) { return static_cast<Block*>(memory) - 1; }
    void Searched() {
        if (meter_)
            meter_->ChargeHeldSearch();
    }
    void Counted() {
        if (meter_)
            meter_->Holding(blocks_);
    }
    bool Fits(size_t more) const { return more <= limit_ && used_ <= limit_ - more && !(meter_ && meter_->Over()); }
    void Link(Block* b) {
        b->prev = nullptr;
        b->next = head_;
        if (head_)
            head_->prev = b;
        head_ = b;
    }
    void Unlink(Block* b) {
        (b->prev ? b->prev->next : head_) = b->next;
        if (b->next)
            b->next->prev = b->prev;
    }
    void* Take(size_t size) {
        if (!Fits(size))
            return nullptr;
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + std::max<size_t>(size, 1)));
        if (!b)
            return nullptr;
        b->size = size;
        Link(b);
        used_ += size;
        ++blocks_;
        Counted();
        return b + 1;
    }
    void Give(Block* b) {
        Unlink(b);
        used_ -= b->size;
        --blocks_;
        Counted();
        std::free(b);
    }

    uint64_t limit_;
    uint64_t used_ = 0;
    uint64_t blocks_ = 0;
    Block* head_ = nullptr;
    WmfDrawingMeter* meter_ = nullptr;
};

// The window a metafile sets for itself: its first origin and extent, and
// whether it changes the mapping beyond them (a mapping mode, a viewport, a
// turned window), which the library then follows in ways of its own.
struct MetaWindow {
    bool hasOrigin = false, hasExtent = false, ownMapping = false;
    int32_t originX = 0, originY = 0, extentX = 0, extentY = 0;
};

// The library counts a poly-polygon's points, with two more per polygon to
// close it, in 16 bits: a larger total wraps and its drawing writes past the
// block it allocated. A record whose counts claim more points than it holds
// is refused as well.
constexpr uint64_t kMaxPolyPolygonPoints = 0xFFFF;

bool PolyPolygonDrawable(const uint8_t* params, uint64_t paramWords) {
    if (paramWords < 1)
        return false;
    const uint64_t polygons = GetLE16(params);
    if (1 + polygons > paramWords)
        return false;
    uint64_t points = 0;
    for (uint64_t i = 0; i < polygons; ++i)
        points += GetLE16(params + 2 + 2 * i);
    return points + 2 * polygons <= kMaxPolyPolygonPoints && 1 + polygons + 2 * points <= paramWords;
}

// The records of a standard metafile (its 18-byte header first) walked up to
// the end record: every record at least 3 words long and inside the bytes,
// none longer than the header's largest record. The bytes up to the end of
// that record; 0 when the walk fails, with `undrawable` set when a record is
// one the library cannot draw safely. `records` counts them.
size_t MetafileLength(const uint8_t* meta, size_t size, uint64_t& records, MetaWindow& window, bool& undrawable) {
    records = 0;
    window = {};
    undrawable = false;
    if (size < kMetaHeaderBytes)
        return 0;
    const uint32_t headerWords = GetLE16(meta + 2);
    const uint64_t maxRecord = GetLE32(meta + 12);
    if ((GetLE16(meta) != 1 && GetLE16(meta) != 2) || headerWords != 9 || maxRecord < 3 || maxRecord * 2 > size)
        return 0;
    size_t at = kMetaHeaderBytes;
    while (at + 6 <= size) {
        const uint64_t words = GetLE32(meta + at);
        const uint16_t function = GetLE16(meta + at + 4);
        if (words < 3 || words > maxRecord || words * 2 > size - at)
            return 0;
        const uint8_t* params = meta + at + 6;
        // The first of a pair (y, x) the file gives.
        const auto first = [params, words](bool& seen, int32_t& x, int32_t& y) {
            if (!seen && words >= 5) {
                seen = true;
                y = GetLE16Signed(params);
                x = GetLE16Signed(params + 2);
            }
        };
        switch (function) {
        case 0x020B:  // SETWINDOWORG y, x
            first(window.hasOrigin, window.originX, window.originY);
            break;
        case 0x020C:  // SETWINDOWEXT y, x
            first(window.hasExtent, window.extentX, window.extentY);
            // A turned window (a negative extent) the library does not turn.
            window.ownMapping |= window.hasExtent && (window.extentX <= 0 || window.extentY <= 0);
            break;
        case 0x0103: case 0x020D: case 0x020E: case 0x020F: case 0x0211: case 0x0410: case 0x0412:
            // A mapping mode (even the text mode sizes units anew there),
            // viewport origin or extent, offsets, scales.
            window.ownMapping = true;
            break;
        case 0x0538:  // POLYPOLYGON
            if (!PolyPolygonDrawable(params, words - 3)) {
                undrawable = true;
                return 0;
            }
            break;
        default:
            break;
        }
        at += size_t(words) * 2;
        ++records;
        if (function == 0)
            return at;
    }
    return 0;
}

// The length of the PNG file the library wrote into its memory buffer: up to
// the end of its IEND chunk. The library keeps no length of its own; the
// bytes are its, not the file's.
size_t DrawnPngLength(const uint8_t* png) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!png || std::memcmp(png, kSignature, 8) != 0)
        return 0;
    size_t at = 8;
    for (;;) {
        const uint32_t length = plat::GetBE32(png + at);
        if (length > (1u << 30))
            return 0;
        const bool end = std::memcmp(png + at + 4, "IEND", 4) == 0;
        at += 12 + size_t(length);
        if (end)
            return at;
    }
}

}  // namespace

bool CxImageWMF::Decode(CxFile* file) {
    if (!file) {
        SetError("Null stream");
        return false;
    }
    const int32_t start = file->Tell();
    const int32_t end = file->Size();
    if (start < 0 || end < start) {
        SetError("corrupted WMF");
        return false;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(end - start));
    } catch (const std::bad_alloc&) {
        SetError("Can't allocate memory");
        return false;
    }
    if (!bytes.empty() && file->Read(bytes.data(), bytes.size(), 1) != 1) {
        SetError("corrupted WMF");
        return false;
    }

    int64_t width = 0, height = 0;
    size_t metaOffset = 0;
    // The placeable header's box (left, top, right, bottom) and units per inch.
    int32_t frame[4] = {};
    int64_t unitsPerInch = 0;
    if (bytes.size() >= kPlaceableBytes && GetLE32(bytes.data()) == kPlaceableKey) {
        const uint8_t* placeable = bytes.data();
        uint16_t check = 0;
        for (int i = 0; i < 10; ++i)
            check ^= GetLE16(placeable + 2 * i);
        unitsPerInch = GetLE16(placeable + 14);
        for (int i = 0; i < 4; ++i)
            frame[i] = GetLE16Signed(placeable + 6 + 2 * i);
        const uint8_t* meta = placeable + kPlaceableBytes;
        const size_t metaSize = bytes.size() - kPlaceableBytes;
        if (check != GetLE16(placeable + 20) || unitsPerInch < 1 || unitsPerInch > 2540 ||
            metaSize < kMetaHeaderBytes || (GetLE16(meta) != 1 && GetLE16(meta) != 2) ||
            uint64_t(GetLE32(meta + 6)) * 2 > bytes.size()) {
            SetError("corrupted WMF");
            return false;
        }
        width = int64_t(frame[2] - frame[0]) * kScreenDpi / unitsPerInch;
        height = int64_t(frame[3] - frame[1]) * kScreenDpi / unitsPerInch;
        metaOffset = kPlaceableBytes;
    } else if (bytes.size() >= 44 && GetLE32(bytes.data()) == 1 && GetLE32(bytes.data() + 40) == kEmfSignature) {
        SetError(kCxErrorEmfNoRenderer);
        return false;
    }
    uint64_t records = 0;
    MetaWindow window;
    bool undrawable = false;
    const size_t metaLength =
        MetafileLength(bytes.data() + metaOffset, bytes.size() - metaOffset, records, window, undrawable);
    if (metaLength == 0) {
        SetError(undrawable ? kCxErrorWmfUndrawable : "corrupted WMF");
        return false;
    }
    bytes.resize(metaOffset + metaLength);
    if (Cancelled()) {
        SetError("Cancelled");
        return false;
    }
    if (metaOffset != 0 && (width <= 0 || height <= 0)) {
        SetError("empty WMF");
        return false;
    }

    if (!WmfLibraryPresent()) {
        SetError(kCxErrorWmfNoLibrary);
        return false;
    }
    std::lock_guard<std::mutex> one(WmfLock());
    WmfArena arena(kWmfLibraryBytes);
    wmfAPI_Options options{};
    options.context = &arena;
    options.malloc = &WmfArena::Malloc;
    options.realloc = &WmfArena::Realloc;
    options.free = &WmfArena::Free;
    options.function = wmf_gd_function;
    const unsigned long flags =
        WMF_OPT_ALLOC | WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmfAPI* api = nullptr;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None || !api) {
        if (api)
            wmf_api_destroy(api);
        SetError(kCxErrorWmfNoFonts);
        return false;
    }
    // The meter outlives the library's state: closing it may still call the
    // device (to free bitmaps) and free blocks.
    WmfDrawingMeter meter(api);
    arena.Meter(&meter);
    // Every exit below destroys the library's state.
    struct Session {
        wmfAPI* api;
        bool open = false;
        ~Session() {
            if (open)
                wmf_mem_close(api);
            wmf_api_destroy(api);
        }
    } session{api};

    wmfD_Rect box{};
    if (wmf_mem_open(api, bytes.data(), long(bytes.size())) != wmf_E_None) {
        SetError("corrupted WMF");
        return false;
    }
    session.open = true;
    const wmf_error_t scanned = wmf_scan(api, 0, &box);
    if (meter.Over()) {
        SetError(kCxErrorWmfTooMuchWork);
        return false;
    }
    // From bytes in memory, the only file the library opens is a font's.
    if (scanned != wmf_E_None) {
        SetError(scanned == wmf_E_BadFile ? kCxErrorWmfNoFonts : "corrupted WMF");
        return false;
    }
    // Nothing drawn at all: an empty picture.
    const bool anything = box.BR.x > box.TL.x && box.BR.y > box.TL.y;
    if (anything && metaOffset != 0 && !window.ownMapping) {
        // The picture is the header's box, and the window the file sets
        // (the box itself when it sets none) covers it, as the file means its
        // shapes to lie. The library's device units are points from the
        // window's origin (0 when the file sets none), one logical unit being
        // 1/unitsPerInch of an inch; it takes no scale from the window's extent.
        const double point = 72.0 / double(unitsPerInch);
        const double originX = window.hasOrigin ? window.originX : 0, originY = window.hasOrigin ? window.originY : 0;
        const double left = window.hasOrigin ? window.originX : frame[0];
        const double top = window.hasOrigin ? window.originY : frame[1];
        const double across = window.hasExtent ? window.extentX : frame[2] - frame[0];
        const double down = window.hasExtent ? window.extentY : frame[3] - frame[1];
        box.TL = {float((left - originX) * point), float((top - originY) * point)};
        box.BR = {float((left - originX + across) * point), float((top - originY + down) * point)};
    }
    if (metaOffset == 0) {
        // No placeable header: the library's own measure of the records.
        unsigned int w = 0, h = 0;
        if (wmf_display_size(api, &w, &h, double(kScreenDpi), double(kScreenDpi)) != wmf_E_None) {
            SetError("corrupted WMF");
            return false;
        }
        width = w;
        height = h;
    }
    if (width <= 0 || height <= 0 || !anything) {
        SetError("empty WMF");
        return false;
    }
    if (width > kMaxSide) {
        height = std::max<int64_t>(1, height * kMaxSide / width);
        width = kMaxSide;
    }
    if (height > kMaxSide) {
        width = std::max<int64_t>(1, width * kMaxSide / height);
        height = kMaxSide;
    }
    if (uint64_t(width) * uint64_t(height) * records > kMaxPaintedPixels) {
        const double scale = std::sqrt(double(kMaxPaintedPixels) / (double(width) * double(height) * double(records)));
        width = std::max<int64_t>(1, int64_t(double(width) * scale));
        height = std::max<int64_t>(1, int64_t(double(height) * scale));
    }
    // The library's 32-bit drawing and the 24-bit picture within the budget.
    const uint64_t perPixel = 4 + 3;
    if (uint64_t(width) * uint64_t(height) * perPixel > CxDecodeBudget()) {
        SetError(kCxErrorOverBudget);
        return false;
    }

    // Drawn into a PNG in the library's memory: that way the library frees
    // its drawing itself (it offers no call to free one handed out).
    auto* device = static_cast<wmf_gd_t*>(api->device_data);
    device->type = wmf_gd_png;
    device->flags |= WMF_GD_OUTPUT_MEMORY;
    device->width = unsigned(width);
    device->height = unsigned(height);
    device->bbox = box;
    WmfDeviceScale scale;
    scale.x0 = box.TL.x;
    scale.y0 = box.TL.y;
    scale.width = double(width);
    scale.height = double(height);
    scale.sx = double(width) / (double(box.BR.x) - box.TL.x);
    scale.sy = double(height) / (double(box.BR.y) - box.TL.y);
    meter.MeterDevice(scale);
    const wmf_error_t played = wmf_play(api, 0, &box);
    if (meter.Over()) {
        SetError(kCxErrorWmfTooMuchWork);
        return false;
    }
    const auto* png = reinterpret_cast<uint8_t*>(device->memory);
    const size_t pngLength = played == wmf_E_None ? DrawnPngLength(png) : 0;
    if (pngLength == 0) {
        SetError(played == wmf_E_BadFile ? kCxErrorWmfNoFonts : "corrupted WMF");
        return false;
    }
    CxImage drawn(CXIMAGE_FORMAT_PNG);
    CxMemFile stream(const_cast<uint8_t*>(png), uint32_t(pngLength));
    if (!drawn.DecodeAs(&stream, CXIMAGE_FORMAT_PNG) || drawn.Width() != width || drawn.Height() != height) {
        SetError("corrupted WMF");
        return false;
    }
    if (Cancelled()) {
        SetError("Cancelled");
        return false;
    }
    if (!Allocate(width, height, 24, CXIMAGE_FORMAT_WMF)) {
        SetError("Can't allocate memory");
        return false;
    }
    // The drawing over the window colour.
    const bool alpha = drawn.HasAlpha();
    for (int32_t y = 0; y < int32_t(height); ++y) {
        uint8_t* target = Row(y);
        for (int32_t x = 0; x < int32_t(width); ++x, target += 3) {
            const CxRgbQuad c = drawn.PixelColorAt(x, y);
            const uint32_t a = alpha ? drawn.AlphaAt(x, y) : 255;
            const uint8_t bgr[3] = {c.blue, c.green, c.red};
            for (int k = 0; k < 3; ++k)
                target[k] = uint8_t((bgr[k] * a + kWindowColour[k] * (255 - a) + 127) / 255);
        }
    }
    info.dpiX = info.dpiY = int32_t(kScreenDpi);
    return true;
}

bool CxImageWMF::Encode(CxFile*) {
    SetError("Save WMF not supported");
    return false;
}
