#include "imagecore/codecs/CxImageWMF.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/ByteOrder.h"

const char kCxErrorEmfNoRenderer[] = "Can't draw EMF: no enhanced metafile renderer on this system";
const char kCxErrorWmfNoLibrary[] = "Can't draw WMF: the metafile library (libwmf) is missing";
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
// The library's buffers beside the picture: far more than any metafile's
// objects and records need, far less than a picture.
constexpr uint64_t kLibraryBytes = 64ull << 20;
// Any record may paint the whole picture: records x pixels stays within this,
// the picture drawn smaller when a file holds very many records.
constexpr uint64_t kMaxPaintedPixels = 1ull << 28;

int32_t GetLE16Signed(const uint8_t* p) { return int16_t(GetLE16(p)); }

// The library keeps state of its own (fonts, colour tables) that is not
// known to be safe across threads: one metafile is drawn at a time.
std::mutex& WmfLock() {
    static std::mutex lock;
    return lock;
}

// The allocator the library is given: every block counted against a limit
// (a huge claimed object or bitmap fails as an allocation, which the library
// reports) and every block still held freed when the drawing ends.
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
    static void* Malloc(void* context, size_t size) { return static_cast<WmfArena*>(context)->Take(size); }
    static void* Realloc(void* context, void* memory, size_t size) {
        auto* arena = static_cast<WmfArena*>(context);
        if (!memory)
            return arena->Take(size);
        Block* old = BlockOf(memory);
        void* fresh = arena->Take(size);
        if (!fresh)
            return nullptr;
        std::memcpy(fresh, memory, std::min(size, old->size));
        arena->Give(old);
        return fresh;
    }
    static void Free(void* context, void* memory) {
        if (memory)
            static_cast<WmfArena*>(context)->Give(BlockOf(memory));
    }

private:
    struct alignas(16) Block {
        Block* prev;
        Block* next;
        size_t size;
    };
    static Block* BlockOf(void* memory) { return static_cast<Block*>(memory) - 1; }
    void* Take(size_t size) {
        if (size > limit_ || used_ > limit_ - size)
            return nullptr;
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + std::max<size_t>(size, 1)));
        if (!b)
            return nullptr;
        b->prev = nullptr;
        b->next = head_;
        b->size = size;
        if (head_)
            head_->prev = b;
        head_ = b;
        used_ += size;
        return b + 1;
    }
    void Give(Block* b) {
        (b->prev ? b->prev->next : head_) = b->next;
        if (b->next)
            b->next->prev = b->prev;
        used_ -= b->size;
        std::free(b);
    }

    uint64_t limit_;
    uint64_t used_ = 0;
    Block* head_ = nullptr;
};

// The records of a standard metafile (its 18-byte header first) walked up to
// the end record: every record at least 3 words long and inside the bytes,
// none longer than the header's largest record. The bytes up to the end of
// that record; 0 when the walk fails. `records` counts them.
size_t MetafileLength(const uint8_t* meta, size_t size, uint64_t& records) {
    records = 0;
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
    if (bytes.size() >= kPlaceableBytes && GetLE32(bytes.data()) == kPlaceableKey) {
        const uint8_t* placeable = bytes.data();
        uint16_t check = 0;
        for (int i = 0; i < 10; ++i)
            check ^= GetLE16(placeable + 2 * i);
        const int64_t unitsPerInch = GetLE16(placeable + 14);
        const uint8_t* meta = placeable + kPlaceableBytes;
        const size_t metaSize = bytes.size() - kPlaceableBytes;
        if (check != GetLE16(placeable + 20) || unitsPerInch < 1 || unitsPerInch > 2540 ||
            metaSize < kMetaHeaderBytes || (GetLE16(meta) != 1 && GetLE16(meta) != 2) ||
            uint64_t(GetLE32(meta + 6)) * 2 > bytes.size()) {
            SetError("corrupted WMF");
            return false;
        }
        width = int64_t(GetLE16Signed(placeable + 10) - GetLE16Signed(placeable + 6)) * kScreenDpi / unitsPerInch;
        height = int64_t(GetLE16Signed(placeable + 12) - GetLE16Signed(placeable + 8)) * kScreenDpi / unitsPerInch;
        metaOffset = kPlaceableBytes;
    } else if (bytes.size() >= 44 && GetLE32(bytes.data()) == 1 && GetLE32(bytes.data() + 40) == kEmfSignature) {
        SetError(kCxErrorEmfNoRenderer);
        return false;
    }
    uint64_t records = 0;
    const size_t metaLength = MetafileLength(bytes.data() + metaOffset, bytes.size() - metaOffset, records);
    if (metaLength == 0) {
        SetError("corrupted WMF");
        return false;
    }
    bytes.resize(metaOffset + metaLength);
    if (info.escape) {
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
    WmfArena arena(kLibraryBytes);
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
    // From bytes in memory, the only file the library opens is a font's.
    if (const wmf_error_t scanned = wmf_scan(api, 0, &box); scanned != wmf_E_None) {
        SetError(scanned == wmf_E_BadFile ? kCxErrorWmfNoFonts : "corrupted WMF");
        return false;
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
    if (width <= 0 || height <= 0 || !(box.BR.x > box.TL.x) || !(box.BR.y > box.TL.y)) {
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
    const wmf_error_t played = wmf_play(api, 0, &box);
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
    if (info.escape) {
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
