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
#include <optional>
#include <vector>

#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxMemFile.h"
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

// The drawing work a metafile may ask for, in units of one pixel of a
// rectangle's fill (a nanosecond or two): the library's drawing of a wide
// pen costs its width squared at every pixel of its length, a polygon's fill
// looks at every edge on every row, a text costs its length squared and its
// glyphs their height squared, a bitmap is read whole and scaled over its
// place. Each call of the drawing device is weighed from its own arguments
// before it runs, so one record of a small file cannot cost minutes; a
// drawing over the bound (about a second) is stopped and refused, the same
// for every run. Twice what the bound on records x pixels lets fills paint.
constexpr uint64_t kMaxDrawingWork = 1ull << 29;
constexpr double kCallWork = 256;   // the library's own cost of one call
constexpr double kPointWork = 32;   // one point of a line or polygon
constexpr double kEdgeWork = 32;    // one edge of a polygon on one row of its fill
constexpr double kStrokeWork = 12;  // one pixel of a pen's length, per pixel of its width squared
constexpr double kTextWork = 1024;  // a string's length squared: each character measures the string anew
constexpr double kCharWork = 6144;  // one character's glyph, loaded and placed
constexpr double kGlyphWork = 8;    // one pixel of a glyph's height squared
constexpr double kBitmapWork = 4;   // one pixel of a bitmap's place, or of the bitmap
constexpr uint32_t kEllipsePointsMax = 720;

// Device units (the library's points) become picture pixels.
struct DeviceScale {
    double x0 = 0, y0 = 0, sx = 1, sy = 1, width = 0, height = 0;
    double X(float x) const { return (double(x) - x0) * sx; }
    double Y(float y) const { return (double(y) - y0) * sy; }
    // The part of a device rectangle on the picture, in pixels (one at least).
    double Area(double xa, double ya, double xb, double yb) const {
        const double left = std::clamp(std::min(X(float(xa)), X(float(xb))), 0.0, width);
        const double right = std::clamp(std::max(X(float(xa)), X(float(xb))), 0.0, width);
        const double top = std::clamp(std::min(Y(float(ya)), Y(float(yb))), 0.0, height);
        const double bottom = std::clamp(std::max(Y(float(ya)), Y(float(yb))), 0.0, height);
        return (right - left + 1) * (bottom - top + 1);
    }
    double Rows(double ya, double yb) const {
        return std::clamp(std::max(Y(float(ya)), Y(float(yb))), 0.0, height) -
               std::clamp(std::min(Y(float(ya)), Y(float(yb))), 0.0, height) + 1;
    }
    // A length along a line, at most a few times round the picture: the
    // library clips what runs far outside.
    double Length(wmfD_Coord a, wmfD_Coord b) const {
        const double l = std::hypot(X(a.x) - X(b.x), Y(a.y) - Y(b.y));
        return std::min(l, 4 * (width + height)) + 1;
    }
};

// A drawing function of the device's table.
template <typename Call>
using Slot = void (*wmfFunctionReference::*)(wmfAPI*, Call*);

class DrawingMeter {
public:
    DrawingMeter(const DeviceScale& scale, const wmfFunctionReference& device) : scale_(scale), device_(device) {}
    // The device of the drawing: the library's own, each call weighed first.
    static void Install(wmfAPI* api, DrawingMeter* meter);
    bool Over() const { return over_; }

private:
    // The meter of the drawing, which the library carries in its user data.
    static DrawingMeter* Of(wmfAPI* api) { return static_cast<DrawingMeter*>(api->user_data); }
    bool Charge(double work) {
        if (over_ || !(work + double(used_) <= double(kMaxDrawingWork))) {
            over_ = true;
            return false;
        }
        used_ += uint64_t(work);
        return true;
    }
    double PenPixels(const wmfDC* dc) const {
        if (!dc || !dc->pen || (dc->pen->lopnStyle & 0x0F) == 5)  // PS_NULL
            return 0;
        return std::max(1.0, std::fabs(dc->pen->width) * std::max(scale_.sx, scale_.sy));
    }
    // A pen is drawn as a square of its width at every pixel of its length.
    double Stroke(const wmfDC* dc, double length) const {
        const double width = PenPixels(dc);
        return length * width * width * kStrokeWork;
    }
    double Points(const wmfD_Coord* pt, uint32_t count, const wmfDC* dc, bool closed, double& minX, double& minY,
                  double& maxX, double& maxY) const {
        double work = count * kPointWork;
        for (uint32_t i = 0; i < count; ++i) {
            minX = std::min(minX, double(pt[i].x));
            minY = std::min(minY, double(pt[i].y));
            maxX = std::max(maxX, double(pt[i].x));
            maxY = std::max(maxY, double(pt[i].y));
            if (i > 0 || closed)
                work += Stroke(dc, scale_.Length(pt[i], pt[i > 0 ? i - 1 : count - 1]));
        }
        return work;
    }
    double Shape(const wmfDC* dc, wmfD_Coord tl, wmfD_Coord br) const {
        const double w = std::fabs(scale_.X(br.x) - scale_.X(tl.x)), h = std::fabs(scale_.Y(br.y) - scale_.Y(tl.y));
        const double outline = std::min(2 * (w + h), 8 * (scale_.width + scale_.height)) + 1;
        return kCallWork + scale_.Area(tl.x, tl.y, br.x, br.y) + Stroke(dc, outline);
    }
    // The library fills a pie or chord over its whole box, the part off the
    // picture too: a box far larger than the picture costs its full area.
    double FilledArc(const wmfDC* dc, wmfD_Coord tl, wmfD_Coord br) const {
        const double w = std::fabs(scale_.X(br.x) - scale_.X(tl.x)), h = std::fabs(scale_.Y(br.y) - scale_.Y(tl.y));
        return Shape(dc, tl, br) + (w + 1) * (h + 1);
    }
    double Polygon(const wmfDC* dc, const wmfD_Coord* pt, uint32_t count) const {
        double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        double work = kCallWork + Points(pt, count, dc, true, minX, minY, maxX, maxY);
        if (count > 0)
            work += scale_.Area(minX, minY, maxX, maxY) + scale_.Rows(minY, maxY) * count * kEdgeWork;
        return work;
    }

    // An ellipse the library's device draws as its outline alone: with a
    // brush it is drawn as the polygon of its outline, which the device fills.
    static void DrawEllipse(wmfAPI* api, wmfDrawArc_t* arc) {
        DrawingMeter& m = *Of(api);
        if (!m.Charge(m.Shape(arc->dc, arc->TL, arc->BR)))
            return;
        if (!arc->dc || !arc->dc->brush || arc->dc->brush->lbStyle == 1 || !m.device_.draw_polygon) {  // BS_NULL
            m.device_.draw_ellipse(api, arc);
            return;
        }
        const double cx = (double(arc->TL.x) + arc->BR.x) / 2, cy = (double(arc->TL.y) + arc->BR.y) / 2;
        const double rx = std::fabs(double(arc->BR.x) - arc->TL.x) / 2;
        const double ry = std::fabs(double(arc->BR.y) - arc->TL.y) / 2;
        const double radius = std::max(rx * m.scale_.sx, ry * m.scale_.sy);
        const uint32_t count = std::clamp<uint32_t>(uint32_t(std::min(4 * radius, 1e6)), 16, kEllipsePointsMax);
        wmfD_Coord points[kEllipsePointsMax];
        for (uint32_t i = 0; i < count; ++i) {
            const double a = 2 * M_PI * i / count;
            points[i] = {float(cx + rx * std::cos(a)), float(cy + ry * std::sin(a))};
        }
        wmfPolyLine_t polygon{arc->dc, points, uint16_t(count)};
        m.device_.draw_polygon(api, &polygon);
    }
    // The device's own call when its work fits.
    template <typename Call>
    static void Pass(wmfAPI* api, Call* call, Slot<Call> slot, double work) {
        DrawingMeter& m = *Of(api);
        if (m.Charge(work))
            (m.device_.*slot)(api, call);
    }
    static void DrawPie(wmfAPI* api, wmfDrawArc_t* a) {
        Pass(api, a, &wmfFunctionReference::draw_pie, Of(api)->FilledArc(a->dc, a->TL, a->BR));
    }
    static void DrawChord(wmfAPI* api, wmfDrawArc_t* a) {
        Pass(api, a, &wmfFunctionReference::draw_chord, Of(api)->FilledArc(a->dc, a->TL, a->BR));
    }
    static void DrawArcOnly(wmfAPI* api, wmfDrawArc_t* a) {
        Pass(api, a, &wmfFunctionReference::draw_arc, Of(api)->Shape(a->dc, a->TL, a->BR));
    }
    static void DrawRectangle(wmfAPI* api, wmfDrawRectangle_t* r) {
        Pass(api, r, &wmfFunctionReference::draw_rectangle, Of(api)->Shape(r->dc, r->TL, r->BR));
    }
    static void DrawLine(wmfAPI* api, wmfDrawLine_t* l) {
        const DrawingMeter& m = *Of(api);
        Pass(api, l, &wmfFunctionReference::draw_line, kCallWork + m.Stroke(l->dc, m.scale_.Length(l->from, l->to)));
    }
    static void PolyLine(wmfAPI* api, wmfPolyLine_t* poly) {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        Pass(api, poly, &wmfFunctionReference::poly_line,
             kCallWork + Of(api)->Points(poly->pt, poly->count, poly->dc, false, minX, minY, maxX, maxY));
    }
    static void DrawPolygon(wmfAPI* api, wmfPolyLine_t* poly) {
        Pass(api, poly, &wmfFunctionReference::draw_polygon, Of(api)->Polygon(poly->dc, poly->pt, poly->count));
    }
    static void DrawPolyPolygon(wmfAPI* api, wmfPolyPoly_t* poly) {
        const DrawingMeter& m = *Of(api);
        double work = kCallWork, minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        double points = 0;
        for (uint32_t i = 0; i < poly->npoly; ++i) {
            work += m.Points(poly->pt[i], poly->count[i], poly->dc, true, minX, minY, maxX, maxY);
            points += poly->count[i];
        }
        // The polygons are filled together: every edge on every row.
        if (points > 0)
            work += m.scale_.Area(minX, minY, maxX, maxY) + m.scale_.Rows(minY, maxY) * points * kEdgeWork;
        Pass(api, poly, &wmfFunctionReference::draw_polypolygon, work);
    }
    static void DrawText(wmfAPI* api, wmfDrawText_t* text) {
        const DrawingMeter& m = *Of(api);
        const double height = std::fabs(text->font_height) * std::max(m.scale_.sx, m.scale_.sy) + 1;
        const double chars = text->str ? double(std::strlen(text->str)) : 0;
        const double box = m.scale_.Area(text->bbox.TL.x, text->bbox.TL.y, text->bbox.BR.x, text->bbox.BR.y);
        Pass(api, text, &wmfFunctionReference::draw_text,
             kCallWork + chars * chars * kTextWork + chars * (kCharWork + height * height * kGlyphWork) + box);
    }
    static void DrawBitmap(wmfAPI* api, wmfBMP_Draw_t* b) {
        const DrawingMeter& m = *Of(api);
        const double w = b->crop.w * std::fabs(b->pixel_width) * m.scale_.sx;
        const double h = b->crop.h * std::fabs(b->pixel_height) * m.scale_.sy;
        const double place = std::min(w, 4 * m.scale_.width + 1) * std::min(h, 4 * m.scale_.height + 1);
        // A bitmap the library could not read is not drawn.
        const double work = b->bmp.data ? (place + double(b->bmp.width) * b->bmp.height) * kBitmapWork : 0;
        Pass(api, b, &wmfFunctionReference::bmp_draw, kCallWork + work);
    }
    static void ReadBitmap(wmfAPI* api, wmfBMP_Read_t* b) {
        // The bitmap's header gives its size before the library makes room for it.
        double pixels = 0;
        if (b->buffer && b->length >= 12) {
            const uint32_t header = GetLE32(b->buffer);
            const bool old = header == 12;
            if (old || b->length >= 16)
                pixels = old ? double(GetLE16(b->buffer + 4)) * GetLE16(b->buffer + 6)
                             : std::fabs(double(int32_t(GetLE32(b->buffer + 4)))) *
                                   std::fabs(double(int32_t(GetLE32(b->buffer + 8))));
        }
        // One larger than the library's memory fails there at once.
        Pass(api, b, &wmfFunctionReference::bmp_read,
             kCallWork + std::min(pixels, double(kLibraryBytes)) * kBitmapWork);
    }
    static void Flood(wmfAPI* api, wmfFlood_t* flood, Slot<wmfFlood_t> fill) {
        const DeviceScale& s = Of(api)->scale_;
        Pass(api, flood, fill, kCallWork + (s.width + 1) * (s.height + 1) * kBitmapWork);
    }
    static void FloodInterior(wmfAPI* api, wmfFlood_t* f) { Flood(api, f, &wmfFunctionReference::flood_interior); }
    static void FloodExterior(wmfAPI* api, wmfFlood_t* f) { Flood(api, f, &wmfFunctionReference::flood_exterior); }
    static void DrawPixel(wmfAPI* api, wmfDrawPixel_t* p) {
        Pass(api, p, &wmfFunctionReference::draw_pixel, kCallWork);
    }
    static void RopDraw(wmfAPI* api, wmfROP_Draw_t* r) {
        const DeviceScale& s = Of(api)->scale_;
        Pass(api, r, &wmfFunctionReference::rop_draw, kCallWork + s.Area(r->TL.x, r->TL.y, r->BR.x, r->BR.y));
    }
    static void Region(wmfAPI* api, wmfPolyRectangle_t* r, Slot<wmfPolyRectangle_t> draw) {
        const DrawingMeter& m = *Of(api);
        const double frame = std::fabs(r->width) * m.scale_.sx + std::fabs(r->height) * m.scale_.sy + 1;
        double work = kCallWork;
        for (unsigned i = 0; i < r->count; ++i)
            work += kPointWork + m.scale_.Area(r->TL[i].x, r->TL[i].y, r->BR[i].x, r->BR[i].y) +
                    2 * (std::fabs(m.scale_.X(r->BR[i].x) - m.scale_.X(r->TL[i].x)) +
                         std::fabs(m.scale_.Y(r->BR[i].y) - m.scale_.Y(r->TL[i].y))) * frame;
        Pass(api, r, draw, work);
    }
    static void RegionFrame(wmfAPI* api, wmfPolyRectangle_t* r) { Region(api, r, &wmfFunctionReference::region_frame); }
    static void RegionPaint(wmfAPI* api, wmfPolyRectangle_t* r) { Region(api, r, &wmfFunctionReference::region_paint); }
    static void RegionClip(wmfAPI* api, wmfPolyRectangle_t* r) { Region(api, r, &wmfFunctionReference::region_clip); }
    // A bitmap left unread above has nothing to free.
    static void FreeBitmap(wmfAPI* api, wmfBMP* b) {
        if (b && b->data)
            Of(api)->device_.bmp_free(api, b);
    }
    // Asked between records: a drawing over its bound stops playing.
    static int Status(void* context, float) { return static_cast<DrawingMeter*>(context)->over_ ? 1 : 0; }

    DeviceScale scale_;
    wmfFunctionReference device_;
    uint64_t used_ = 0;
    bool over_ = false;
};

void DrawingMeter::Install(wmfAPI* api, DrawingMeter* meter) {
    api->user_data = meter;
    auto* f = static_cast<wmfFunctionReference*>(api->function_reference);
    const auto wrap = [](auto& slot, auto metered) {
        if (slot)
            slot = metered;
    };
    wrap(f->flood_interior, &FloodInterior);
    wrap(f->flood_exterior, &FloodExterior);
    wrap(f->draw_pixel, &DrawPixel);
    wrap(f->draw_pie, &DrawPie);
    wrap(f->draw_chord, &DrawChord);
    wrap(f->draw_arc, &DrawArcOnly);
    wrap(f->draw_ellipse, &DrawEllipse);
    wrap(f->draw_line, &DrawLine);
    wrap(f->poly_line, &PolyLine);
    wrap(f->draw_polygon, &DrawPolygon);
    wrap(f->draw_polypolygon, &DrawPolyPolygon);
    wrap(f->draw_rectangle, &DrawRectangle);
    wrap(f->rop_draw, &RopDraw);
    wrap(f->bmp_draw, &DrawBitmap);
    wrap(f->bmp_read, &ReadBitmap);
    wrap(f->bmp_free, &FreeBitmap);
    wrap(f->draw_text, &DrawText);
    wrap(f->region_frame, &RegionFrame);
    wrap(f->region_paint, &RegionPaint);
    wrap(f->region_clip, &RegionClip);
    api->status.context = meter;
    api->status.function = &Status;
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
    // The drawing's meter outlives the library's state: closing it may still
    // call the device (to free bitmaps).
    std::optional<DrawingMeter> meter;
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
    DeviceScale scale;
    scale.x0 = box.TL.x;
    scale.y0 = box.TL.y;
    scale.width = double(width);
    scale.height = double(height);
    scale.sx = double(width) / (double(box.BR.x) - box.TL.x);
    scale.sy = double(height) / (double(box.BR.y) - box.TL.y);
    meter.emplace(scale, *static_cast<wmfFunctionReference*>(api->function_reference));
    DrawingMeter::Install(api, &*meter);
    const wmf_error_t played = wmf_play(api, 0, &box);
    if (meter->Over()) {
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
