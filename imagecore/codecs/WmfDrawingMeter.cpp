#include "imagecore/codecs/WmfDrawingMeter.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The work, in units of one pixel of a solid fill on the picture (two to four
// nanoseconds). The bound (a quarter to half a second) is twice what the
// codec's bound on records x pixels lets solid fills paint.
constexpr uint64_t kMaxDrawingWork = 1ull << 27;
constexpr double kCallWork = 256;       // the library's own cost of one call
constexpr double kPointWork = 32;       // one point of a line or polygon
constexpr double kLineWork = 32;        // one line set out (its thickness from an arc tangent)
constexpr double kStrokeWork = 12;      // one pixel of a pen's length, per pixel of its width squared
constexpr double kRowWork = 8;          // one row of a polygon's fill: its crossings gathered and sorted
constexpr double kEdgeWork = 0.5;       // one edge of a polygon, tested on one row of its fill
// An edge crossing a row: sorted, and half a span set out, whose first pixel
// on a large picture is as a rule a cache miss.
constexpr double kCrossWork = 32;
constexpr double kTileWork = 2;         // one pixel of a patterned fill, looked up in the pattern
constexpr double kPatternWork = 3;      // one pixel of a pattern, copied for every fill
constexpr double kClipTestWork = 0.1;   // one rectangle of the clip, tested for one pixel set on the picture
constexpr double kClipRectWork = 128;   // one rectangle of a new clip: combined anew, handed over and kept
constexpr double kHeldBlockWork = 0.5;  // one block the library holds, looked at to find another
constexpr double kTextWork = 1024;      // a string's length squared: each character measures the string anew
constexpr double kCharWork = 6144;      // one character's glyph, loaded and placed
constexpr double kGlyphWork = 8;        // one pixel of a glyph's height squared
constexpr double kBitmapWork = 4;       // one pixel of a bitmap's place, or of the bitmap
// The device sets an arc out in steps of a degree; a pie's fill is one
// triangle from the centre per step.
constexpr double kArcSteps = 361;
constexpr uint32_t kEllipsePointsMax = 720;

// Brush styles: none, and the two the device fills from a pattern (a hatch of
// 8 x 8 pixels, a bitmap).
constexpr uint16_t kBrushNull = 1, kBrushHatched = 2, kBrushDibPattern = 5;

// A drawing function of the device's table.
template <typename Call>
using Slot = void (*wmfFunctionReference::*)(wmfAPI*, Call*);

// Where a shape's points lie, in pixels, and how the device fills it row by
// row: every edge tested on every row, each row an edge crosses sorted and
// spanned.
struct Outline {
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    double points = 0, crossings = 0, length = 0, fan = 0;

    // One closed ring of points (or an open line with `closed` false).
    void Add(const WmfDeviceScale& s, const wmfD_Coord* pt, uint32_t count, bool closed) {
        points += count;
        const double x0 = count ? s.X(pt[0].x) : 0, y0 = count ? s.Y(pt[0].y) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const double x = s.X(pt[i].x), y = s.Y(pt[i].y);
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
            if (i == 0 && !closed)
                continue;
            const uint32_t j = i > 0 ? i - 1 : count - 1;
            const double px = s.X(pt[j].x), py = s.Y(pt[j].y);
            crossings += std::fabs(y - py);
            length += std::hypot(x - px, y - py) + 1;
            // The triangles from the first point cover every pixel of the fill.
            fan += std::fabs((px - x0) * (y - y0) - (x - x0) * (py - y0)) / 2;
        }
    }
    double Rows() const { return points > 0 ? maxY - minY + 1 : 0; }
    double Box() const { return points > 0 ? (maxX - minX + 1) * Rows() : 0; }
};

}  // namespace

// The device's calls, each weighed before the library's own runs.
struct WmfMeteredDevice {
    static WmfDrawingMeter& Of(wmfAPI* api) { return *static_cast<WmfDrawingMeter*>(api->user_data); }

    // The part of a pixel rectangle on the picture (one pixel at least).
    static double OnPicture(const WmfDrawingMeter& m, double left, double top, double right, double bottom) {
        const WmfDeviceScale& s = m.scale_;
        const auto span = [](double a, double b, double limit) {
            return std::clamp(std::max(a, b), 0.0, limit) - std::clamp(std::min(a, b), 0.0, limit) + 1;
        };
        return span(left, right, s.width) * span(top, bottom, s.height);
    }
    static double OnPicture(const WmfDrawingMeter& m, const Outline& o) {
        return OnPicture(m, o.minX, o.minY, o.maxX, o.maxY);
    }

    // Pixels set on the picture, each tested against the clip.
    static double Clipped(const WmfDrawingMeter& m, double onPicture) {
        return onPicture * m.clipRects_ * kClipTestWork;
    }

    // A fill of `pixels` (its whole extent; `onPicture` of them on the
    // picture) with the brush of `dc`; none without a brush, unless `always`.
    static double Fill(const WmfDrawingMeter& m, const wmfDC* dc, double pixels, double onPicture,
                       bool always = false) {
        const wmfBrush* brush = dc ? dc->brush : nullptr;
        if (!always && (!brush || brush->lbStyle == kBrushNull))
            return 0;
        double setup = 0;
        if (brush && brush->lbStyle == kBrushHatched)
            setup = 8 * 8 * kPatternWork;
        else if (brush && brush->lbStyle == kBrushDibPattern && brush->bmp.data)
            setup = double(brush->bmp.width) * brush->bmp.height * kPatternWork;
        const double perPixel = setup > 0 ? kTileWork : 1;
        return setup + pixels * perPixel + Clipped(m, std::min(onPicture, pixels));
    }

    static double PenPixels(const WmfDrawingMeter& m, const wmfDC* dc) {
        if (!dc || !dc->pen || (dc->pen->lopnStyle & 0x0F) == 5)  // PS_NULL
            return 0;
        return std::max(1.0, std::fabs(dc->pen->width) * std::max(m.scale_.sx, m.scale_.sy));
    }
    // `lines` lines of `length` pixels in all: a pen is drawn as a square of
    // its width at every pixel of its length, off the picture too.
    static double Lines(const WmfDrawingMeter& m, const wmfDC* dc, double lines, double length) {
        const double width = PenPixels(m, dc);
        if (width == 0)
            return 0;
        return lines * kLineWork + length * width * width * (kStrokeWork + m.clipRects_ * kClipTestWork);
    }
    static double Length(const WmfDrawingMeter& m, wmfD_Coord a, wmfD_Coord b) {
        const WmfDeviceScale& s = m.scale_;
        return std::hypot(s.X(a.x) - s.X(b.x), s.Y(a.y) - s.Y(b.y)) + 1;
    }

    // A polygon's fill, row by row, and its outline.
    static double Polygon(const WmfDrawingMeter& m, const wmfDC* dc, const Outline& o) {
        const double rows = o.Rows();
        const double pixels = std::min(o.Box(), o.fan) + o.crossings / 2;
        return kCallWork + o.points * kPointWork + rows * (kRowWork + o.points * kEdgeWork) +
               o.crossings * kCrossWork + Fill(m, dc, pixels, OnPicture(m, o)) + Lines(m, dc, o.points, o.length);
    }

    // A box's width and height in pixels, whole.
    static void Extent(const WmfDrawingMeter& m, wmfD_Coord tl, wmfD_Coord br, double& w, double& h) {
        w = std::fabs(m.scale_.X(br.x) - m.scale_.X(tl.x));
        h = std::fabs(m.scale_.Y(br.y) - m.scale_.Y(tl.y));
    }
    static double OnPicture(const WmfDrawingMeter& m, wmfD_Coord tl, wmfD_Coord br) {
        return OnPicture(m, m.scale_.X(tl.x), m.scale_.Y(tl.y), m.scale_.X(br.x), m.scale_.Y(br.y));
    }
    // The outline of an arc in steps of a degree round its box.
    static double ArcOutline(const WmfDrawingMeter& m, const wmfDC* dc, double w, double h) {
        return Lines(m, dc, kArcSteps, 2 * (w + h) + kArcSteps);
    }
    // The degrees a pie's fill steps through, as the device counts them from
    // the ends' angles (the whole round when they meet).
    static double PieSteps(const wmfDrawArc_t* a) {
        const double first = std::atan2(a->start.y, a->start.x) * 180 / M_PI;
        const double last = std::atan2(a->end.y, a->end.x) * 180 / M_PI;
        if (!std::isfinite(first) || !std::isfinite(last))
            return kArcSteps;
        int s = int(first), e = int(last);
        if (s < 0) {
            s += 360;
            e += 360;
        }
        if (e < s)
            e += 360;
        if (s % 360 == e % 360)
            return kArcSteps;
        s %= 360;
        e = e > 360 ? e % 360 : e;
        while (e < s)
            e += 360;
        return s == e ? kArcSteps : e - s + 1;
    }
    // A pie's fill: a triangle from the centre for each step, each at most as
    // many rows high as the half box; a chord's: one triangle of the box's
    // height.
    static double ArcFill(const WmfDrawingMeter& m, const wmfDrawArc_t* a, bool pie) {
        double w = 0, h = 0;
        Extent(m, a->TL, a->BR, w, h);
        const double rows = pie ? PieSteps(a) * (h / 2 + 1) : h + 1;
        return kCallWork + kArcSteps * kPointWork + rows * (kRowWork + 3 * kEdgeWork + 2 * kCrossWork) +
               Fill(m, a->dc, (w + 1) * (h + 1), OnPicture(m, a->TL, a->BR)) + ArcOutline(m, a->dc, w, h) +
               Lines(m, a->dc, 2, w + h);
    }

    template <typename Call>
    static void Pass(wmfAPI* api, Call* call, Slot<Call> slot, double work) {
        WmfDrawingMeter& m = Of(api);
        if (m.Charge(work))
            (m.device_.*slot)(api, call);
    }
    static void DrawPie(wmfAPI* api, wmfDrawArc_t* a) {
        Pass(api, a, &wmfFunctionReference::draw_pie, ArcFill(Of(api), a, true));
    }
    static void DrawChord(wmfAPI* api, wmfDrawArc_t* a) {
        Pass(api, a, &wmfFunctionReference::draw_chord, ArcFill(Of(api), a, false));
    }
    static void DrawArcOnly(wmfAPI* api, wmfDrawArc_t* a) {
        double w = 0, h = 0;
        Extent(Of(api), a->TL, a->BR, w, h);
        Pass(api, a, &wmfFunctionReference::draw_arc, kCallWork + ArcOutline(Of(api), a->dc, w, h));
    }
    static void DrawRectangle(wmfAPI* api, wmfDrawRectangle_t* r) {
        const WmfDrawingMeter& m = Of(api);
        double w = 0, h = 0;
        Extent(m, r->TL, r->BR, w, h);
        Pass(api, r, &wmfFunctionReference::draw_rectangle,
             kCallWork + Fill(m, r->dc, (w + 1) * (h + 1), OnPicture(m, r->TL, r->BR)) +
                 Lines(m, r->dc, 4, 2 * (w + h)));
    }
    // An ellipse the library's device draws as its outline alone: with a
    // brush it is drawn as the polygon of its outline, which the device fills.
    static void DrawEllipse(wmfAPI* api, wmfDrawArc_t* arc) {
        WmfDrawingMeter& m = Of(api);
        if (!arc->dc || !arc->dc->brush || arc->dc->brush->lbStyle == kBrushNull || !m.device_.draw_polygon) {
            double w = 0, h = 0;
            Extent(m, arc->TL, arc->BR, w, h);
            if (m.Charge(kCallWork + ArcOutline(m, arc->dc, w, h)))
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
        Outline o;
        o.Add(m.scale_, points, count, true);
        wmfPolyLine_t polygon{arc->dc, points, uint16_t(count)};
        if (m.Charge(Polygon(m, arc->dc, o)))
            m.device_.draw_polygon(api, &polygon);
    }
    static void DrawLine(wmfAPI* api, wmfDrawLine_t* l) {
        const WmfDrawingMeter& m = Of(api);
        Pass(api, l, &wmfFunctionReference::draw_line, kCallWork + Lines(m, l->dc, 1, Length(m, l->from, l->to)));
    }
    static void PolyLine(wmfAPI* api, wmfPolyLine_t* poly) {
        const WmfDrawingMeter& m = Of(api);
        Outline o;
        o.Add(m.scale_, poly->pt, poly->count, false);
        Pass(api, poly, &wmfFunctionReference::poly_line,
             kCallWork + o.points * kPointWork + Lines(m, poly->dc, o.points, o.length));
    }
    static void DrawPolygon(wmfAPI* api, wmfPolyLine_t* poly) {
        const WmfDrawingMeter& m = Of(api);
        Outline o;
        o.Add(m.scale_, poly->pt, poly->count, true);
        Pass(api, poly, &wmfFunctionReference::draw_polygon, Polygon(m, poly->dc, o));
    }
    // The polygons are filled together: every edge on every row.
    static void DrawPolyPolygon(wmfAPI* api, wmfPolyPoly_t* poly) {
        const WmfDrawingMeter& m = Of(api);
        Outline o;
        for (uint32_t i = 0; i < poly->npoly; ++i)
            o.Add(m.scale_, poly->pt[i], poly->count[i], true);
        Pass(api, poly, &wmfFunctionReference::draw_polypolygon, Polygon(m, poly->dc, o));
    }
    static void DrawText(wmfAPI* api, wmfDrawText_t* text) {
        const WmfDrawingMeter& m = Of(api);
        const double height = std::fabs(text->font_height) * std::max(m.scale_.sx, m.scale_.sy) + 1;
        const double chars = text->str ? double(std::strlen(text->str)) : 0;
        const double box = OnPicture(m, text->bbox.TL, text->bbox.BR);
        Pass(api, text, &wmfFunctionReference::draw_text,
             kCallWork + chars * chars * kTextWork + chars * (kCharWork + height * height * kGlyphWork) + box +
                 Clipped(m, box));
    }
    static void DrawBitmap(wmfAPI* api, wmfBMP_Draw_t* b) {
        const WmfDrawingMeter& m = Of(api);
        // The device sets every pixel of the bitmap's place, off the picture too.
        const double w = b->crop.w * std::fabs(b->pixel_width) * m.scale_.sx + 2;
        const double h = b->crop.h * std::fabs(b->pixel_height) * m.scale_.sy + 2;
        const double x = m.scale_.X(b->pt.x), y = m.scale_.Y(b->pt.y);
        // A bitmap the library could not read is not drawn.
        const double work = b->bmp.data ? (w * h + double(b->bmp.width) * b->bmp.height) * kBitmapWork +
                                              Clipped(m, OnPicture(m, x, y, x + w, y + h))
                                        : 0;
        Pass(api, b, &wmfFunctionReference::bmp_draw, kCallWork + work);
    }
    static void ReadBitmap(wmfAPI* api, wmfBMP_Read_t* b) {
        // The bitmap's header gives its size before the library makes room for it.
        double pixels = 0;
        if (b->buffer && b->length >= 12) {
            const uint32_t header = plat::GetLE32(b->buffer);
            const bool old = header == 12;
            if (old || b->length >= 16)
                pixels = old ? double(plat::GetLE16(b->buffer + 4)) * plat::GetLE16(b->buffer + 6)
                             : std::fabs(double(int32_t(plat::GetLE32(b->buffer + 4)))) *
                                   std::fabs(double(int32_t(plat::GetLE32(b->buffer + 8))));
        }
        // One larger than the library's memory fails there at once.
        Pass(api, b, &wmfFunctionReference::bmp_read,
             kCallWork + std::min(pixels, double(kWmfLibraryBytes)) * kBitmapWork);
    }
    static void Flood(wmfAPI* api, wmfFlood_t* flood, Slot<wmfFlood_t> fill) {
        const WmfDrawingMeter& m = Of(api);
        const double picture = (m.scale_.width + 1) * (m.scale_.height + 1);
        Pass(api, flood, fill, kCallWork + picture * kBitmapWork + Clipped(m, picture));
    }
    static void FloodInterior(wmfAPI* api, wmfFlood_t* f) { Flood(api, f, &wmfFunctionReference::flood_interior); }
    static void FloodExterior(wmfAPI* api, wmfFlood_t* f) { Flood(api, f, &wmfFunctionReference::flood_exterior); }
    static void DrawPixel(wmfAPI* api, wmfDrawPixel_t* p) {
        Pass(api, p, &wmfFunctionReference::draw_pixel, kCallWork);
    }
    static void RopDraw(wmfAPI* api, wmfROP_Draw_t* r) {
        const WmfDrawingMeter& m = Of(api);
        double w = 0, h = 0;
        Extent(m, r->TL, r->BR, w, h);
        Pass(api, r, &wmfFunctionReference::rop_draw,
             kCallWork + Fill(m, r->dc, (w + 1) * (h + 1), OnPicture(m, r->TL, r->BR), true));
    }
    // A region's rectangles filled, or framed by four fills each.
    static void Region(wmfAPI* api, wmfPolyRectangle_t* r, Slot<wmfPolyRectangle_t> draw, bool frame) {
        const WmfDrawingMeter& m = Of(api);
        const double fw = std::fabs(r->width) * m.scale_.sx + 1, fh = std::fabs(r->height) * m.scale_.sy + 1;
        double work = kCallWork;
        for (unsigned i = 0; i < r->count; ++i) {
            double w = 0, h = 0;
            Extent(m, r->TL[i], r->BR[i], w, h);
            const double pixels = frame ? 2 * (w + 2 * fw + 1) * fh + 2 * (h + 2 * fh + 1) * fw : (w + 1) * (h + 1);
            work += kPointWork + Fill(m, r->dc, pixels, OnPicture(m, r->TL[i], r->BR[i]));
        }
        Pass(api, r, draw, work);
    }
    static void RegionFrame(wmfAPI* api, wmfPolyRectangle_t* r) {
        Region(api, r, &wmfFunctionReference::region_frame, true);
    }
    static void RegionPaint(wmfAPI* api, wmfPolyRectangle_t* r) {
        Region(api, r, &wmfFunctionReference::region_paint, false);
    }
    // A new clip: its rectangles are combined and kept, and every pixel set on
    // the picture from here on is tested against them. The lists the library
    // hands over are freed after the call; empty ones it never made, and it
    // looks for them through every block it holds all the same.
    static void RegionClip(wmfAPI* api, wmfPolyRectangle_t* r) {
        WmfDrawingMeter& m = Of(api);
        const double emptyLists = r->count == 0 ? 2 * double(m.held_) * kHeldBlockWork : 0;
        if (!m.Charge(kCallWork + double(r->count) * kClipRectWork + emptyLists))
            return;
        m.device_.region_clip(api, r);
        m.clipRects_ = r->count;
    }
    // A bitmap left unread above has nothing to free.
    static void FreeBitmap(wmfAPI* api, wmfBMP* b) {
        if (b && b->data)
            Of(api).device_.bmp_free(api, b);
    }
    // Asked between the records of a drawing: over the bound, it stops.
    static int Status(void* context, float) { return static_cast<WmfDrawingMeter*>(context)->over_ ? 1 : 0; }
};

WmfDrawingMeter::WmfDrawingMeter(wmfAPI* api) : api_(api) {
    api->status.context = this;
    api->status.function = &WmfMeteredDevice::Status;
}

void WmfDrawingMeter::MeterDevice(const WmfDeviceScale& scale) {
    scale_ = scale;
    api_->user_data = this;
    auto* f = static_cast<wmfFunctionReference*>(api_->function_reference);
    device_ = *f;
    const auto wrap = [](auto& slot, auto metered) {
        if (slot)
            slot = metered;
    };
    using D = WmfMeteredDevice;
    wrap(f->flood_interior, &D::FloodInterior);
    wrap(f->flood_exterior, &D::FloodExterior);
    wrap(f->draw_pixel, &D::DrawPixel);
    wrap(f->draw_pie, &D::DrawPie);
    wrap(f->draw_chord, &D::DrawChord);
    wrap(f->draw_arc, &D::DrawArcOnly);
    wrap(f->draw_ellipse, &D::DrawEllipse);
    wrap(f->draw_line, &D::DrawLine);
    wrap(f->poly_line, &D::PolyLine);
    wrap(f->draw_polygon, &D::DrawPolygon);
    wrap(f->draw_polypolygon, &D::DrawPolyPolygon);
    wrap(f->draw_rectangle, &D::DrawRectangle);
    wrap(f->rop_draw, &D::RopDraw);
    wrap(f->bmp_draw, &D::DrawBitmap);
    wrap(f->bmp_read, &D::ReadBitmap);
    wrap(f->bmp_free, &D::FreeBitmap);
    wrap(f->draw_text, &D::DrawText);
    wrap(f->region_frame, &D::RegionFrame);
    wrap(f->region_paint, &D::RegionPaint);
    wrap(f->region_clip, &D::RegionClip);
}

void WmfDrawingMeter::ChargeHeldSearch() { Charge(double(held_) * kHeldBlockWork); }

bool WmfDrawingMeter::Charge(double work) {
    if (over_ || !(work + double(used_) <= double(kMaxDrawingWork))) {
        over_ = true;
        return false;
    }
    used_ += uint64_t(work);
    return true;
}
