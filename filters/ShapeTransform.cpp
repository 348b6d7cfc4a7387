#include "filters/ShapeTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/PolygonMask.h"

namespace {

constexpr double kParallel = 0.0001;
constexpr double kFarPoint = 100000;
constexpr double kSmallestSpread = 0.05;

// int(v + 0.5) that cannot overflow; a value that is not a number is no point.
int32_t RoundPoint(double v) {
    if (std::isnan(v))
        return kNoPoint;
    return int32_t(std::clamp(v + 0.5, -2147483647.0, 2147483647.0));
}

EdgeLine LineThrough(double xa, double ya, double xb, double yb) {
    return {yb - ya, xa - xb, -(ya * (xa - xb) + xa * (yb - ya))};
}

// Crossing of two lines, or (kNoPoint, kNoPoint) when they are (nearly)
// parallel or the first is (nearly) level.
void Crossing(const EdgeLine& d, const EdgeLine& e, int32_t* x, int32_t* y) {
    const double den = d.a * e.b - d.b * e.a;
    if (std::fabs(den) < kParallel || std::fabs(d.a) < kParallel) {
        *x = *y = kNoPoint;
        return;
    }
    const double cy = (d.c * e.a - e.c * d.a) / den;
    *x = RoundPoint((d.b * cy + d.c) / -d.a);
    *y = RoundPoint(cy);
}

double Distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// The spread measure between two distances p, q from a vanishing point whose
// far ends lie c apart; not a number for a negative radicand.
double Spread(double p, double q, double c) { return std::acos(std::sqrt((p * p + q * q - c * c) / (2 * p * q))); }

// The crossing of two opposite edges, used when it is not far away and the
// edges spread enough; (ox, oy) is P0 and (fx, fy) the far end of P0's edge
// between them.
void FindVanishingPoint(const EdgeLine& d, const EdgeLine& e, double ox, double oy, double fx, double fy,
                        VanishingPoint* v) {
    Crossing(d, e, &v->x, &v->y);
    v->used = !(v->x > kFarPoint || v->y > kFarPoint);
    if (!v->used)
        return;
    v->distance = Distance(ox, oy, v->x, v->y);
    v->theta = Spread(v->distance, Distance(fx, fy, v->x, v->y), Distance(ox, oy, fx, fy));
    v->used = v->theta >= kSmallestSpread;
}

// Where (x, y) lies between the two edges of an axis, 0 .. 1 before the
// exponent: its angle around the vanishing point (`least` where that is not
// positive) as a share of the whole spread, or, for parallel edges, its
// distance from the first edge as a share of both distances.
double AxisShare(const VanishingPoint& v, double x, double y, double ox, double oy, double first, double second,
                 double least) {
    if (!v.used)
        return first / (second + first);
    const double k = Spread(v.distance, Distance(x, y, v.x, v.y), Distance(x, y, ox, oy));
    return (k > 0 ? k : least) / v.theta;
}

}  // namespace

int32_t CShapeTransform::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params, BlockLayout::kSizeWord))
        return 0;
    return Transform(m_pSource, m_pTarget, &m_params);
}

int32_t CShapeTransform::Transform(const Bitmap64* source, Bitmap64* target, const ShapeTransformParams* block) {
    if (!target || !CopyParameterBlock(&m_params, sizeof m_params, block, kParamsInMemory, BlockLayout::kSizeWord))
        return 0;
    if (m_params.targetWidth < 1 || m_params.targetHeight < 1 ||
        !target->Create(uint32_t(m_params.targetWidth), uint32_t(m_params.targetHeight)))
        return 0;
    std::memset(target->pixels, 0, target->byteSize);
    if (!source || !source->HasPixels() || m_params.sampleStep == 0 || !PrepareMapping())
        return 0;
    return Render(source, target);
}

int32_t CShapeTransform::PrepareMapping() {
    const double x0 = X(0), y0 = Y(0), x1 = X(1), y1 = Y(1), x2 = X(2), y2 = Y(2), x3 = X(3), y3 = Y(3);
    m_top = LineThrough(x0, y0, x1, y1);
    m_right = LineThrough(x1, y1, x3, y3);
    m_bottom = LineThrough(x3, y3, x2, y2);
    m_left = LineThrough(x2, y2, x0, y0);

    const double den = (x0 - x3) * (y2 - y1) - (y3 - y0) * (x1 - x2);
    const double c12 = -(y1 * (x1 - x2) + x1 * (y2 - y1));
    const double c03 = -(y0 * (x0 - x3) + x0 * (y3 - y0));
    m_crossX = m_crossY = kNoPoint;
    if (std::fabs(den) >= kParallel && std::fabs(y2 - y1) >= kParallel) {
        const double cy = ((y3 - y0) * c12 - c03 * (y2 - y1)) / den;
        m_crossX = RoundPoint((cy * (x1 - x2) + c12) / -(y2 - y1));
        m_crossY = RoundPoint(cy);
    }
    if (m_crossX < 0 || m_crossX >= m_params.targetWidth || m_crossY < 0 || m_crossY >= m_params.targetHeight)
        return 0;
    const double mx = m_crossX, my = m_crossY;

    FindVanishingPoint(m_top, m_bottom, x0, y0, x2, y2, &m_v1);
    const double t = PointLineDistance(mx, my, x0, y0, x1, y1);
    const double b = PointLineDistance(mx, my, x3, y3, x2, y2);
    if (!m_v1.used && !(t * b >= 0))
        return 0;
    m_exponentY = std::log(0.5) / std::log(AxisShare(m_v1, mx, my, x0, y0, t, b, 0.01));
    FindVanishingPoint(m_right, m_left, x0, y0, x1, y1, &m_v2);
    const double l = PointLineDistance(mx, my, x0, y0, x2, y2);
    const double r = PointLineDistance(mx, my, x3, y3, x1, y1);
    if (!m_v2.used && !(l * r >= 0))
        return 0;
    m_exponentX = std::log(0.5) / std::log(AxisShare(m_v2, mx, my, x0, y0, l, r, 0.01));
    // A degenerate quadrilateral (a corner on the crossing) gives no usable power.
    return std::isfinite(m_exponentX) && std::isfinite(m_exponentY) ? 1 : 0;
}

void CShapeTransform::MapPoint(double x, double y, const Bitmap64* source, bool nearest, uint16_t out[4]) const {
    std::memset(out, 0, 4 * sizeof(uint16_t));
    if (!source || !source->HasPixels())
        return;
    const double x0 = X(0), y0 = Y(0), x1 = X(1), y1 = Y(1), x2 = X(2), y2 = Y(2), x3 = X(3), y3 = Y(3);
    const double t = PointLineDistance(x, y, x0, y0, x1, y1);
    const double b = PointLineDistance(x, y, x3, y3, x2, y2);
    const double l = PointLineDistance(x, y, x0, y0, x2, y2);
    const double r = PointLineDistance(x, y, x3, y3, x1, y1);
    if (!(t * b >= 0) || !(l * r >= 0))
        return;
    const int64_t ws = source->width, hs = source->height;
    double sx = std::pow(AxisShare(m_v2, x, y, x0, y0, l, r, 0), m_exponentX) * double(ws);
    double sy = std::pow(AxisShare(m_v1, x, y, x0, y0, t, b, 0), m_exponentY) * double(hs);
    // The source is at most 2^31 bytes, so anything beyond this is outside.
    if (!(std::fabs(sx) < 1.0e9 && std::fabs(sy) < 1.0e9))
        return;
    auto pixel = [&](int64_t px, int64_t py) { return source->pixels + (uint64_t(py) * uint64_t(ws) + uint64_t(px)) * 4; };
    if (nearest) {
        const int64_t px = int64_t(sx + 0.5), py = int64_t(sy + 0.5);
        if (px >= 0 && py >= 0 && px < ws && py < hs)
            std::memcpy(out, pixel(px, py), 4 * sizeof(uint16_t));
        return;
    }
    // Clamped so that a one-pixel-wide or -high source still reads inside;
    // the fraction may then pass 256 near the far edges, hence the clamp of
    // the result.
    const int64_t ix = std::clamp<int64_t>(int64_t(sx), 0, std::max<int64_t>(ws - 2, 0));
    const int64_t iy = std::clamp<int64_t>(int64_t(sy), 0, std::max<int64_t>(hs - 2, 0));
    const int64_t ix1 = std::min(ix + 1, ws - 1), iy1 = std::min(iy + 1, hs - 1);
    const int64_t fx = int64_t((sx - double(ix)) * 256), fy = int64_t((sy - double(iy)) * 256);
    const uint16_t* p00 = pixel(ix, iy);
    const uint16_t* p10 = pixel(ix1, iy);
    const uint16_t* p01 = pixel(ix, iy1);
    const uint16_t* p11 = pixel(ix1, iy1);
    for (int c = 0; c < 4; ++c) {
        const int64_t top = (int64_t(p00[c]) * (256 - fx) + int64_t(p10[c]) * fx) >> 8;
        const int64_t bottom = (int64_t(p01[c]) * (256 - fx) + int64_t(p11[c]) * fx) >> 8;
        out[c] = uint16_t(std::clamp<int64_t>((bottom * fy + top * (256 - fy)) >> 8, 0, 65535));
    }
}

int32_t CShapeTransform::Render(const Bitmap64* source, Bitmap64* target) {
    const uint32_t n = m_params.sampleStep;
    if (n == 0 || !target || !target->HasPixels())
        return 0;
    const uint32_t w = target->width, h = target->height;
    for (uint32_t y = 0; y < h; ++y) {
        if (n == 1 && y % 100 == 0)
            SetProgress(int32_t(uint64_t(100) * y / h));
        uint16_t* out = target->Row(y);
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            if (x % n != 0 || y % n != 0) {
                std::memcpy(out, target->Row(n * (y / n)) + size_t(n * (x / n)) * 4, 4 * sizeof(uint16_t));
            } else if (n == 1) {
                uint32_t sum[4] = {};
                static constexpr double kOffsets[4][2] = {{0, 0}, {0.25, 0}, {0, 0.25}, {0.25, 0.25}};
                for (const auto& o : kOffsets) {
                    uint16_t s[4];
                    MapPoint(x + o[0], y + o[1], source, false, s);
                    for (int c = 0; c < 4; ++c)
                        sum[c] += s[c];
                }
                for (int c = 0; c < 4; ++c)
                    out[c] = uint16_t(sum[c] >> 2);
            } else {
                MapPoint(x, y, source, true, out);
            }
        }
    }
    return 1;
}
