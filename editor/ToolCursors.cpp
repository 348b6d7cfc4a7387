/*
 * Draws the program's own mouse cursors from strokes on a small grid and finds the cursor for a
 * tool's number. ToolCursor turns the number into a system shape or a resource number, and
 * ProgramCursor makes the resource's cursor at the first request and keeps it in a static table.
 * The drawing code sets white marks in a CursorMarks, and MakeCursor then derives the rim and both
 * bit masks from them. All marks must therefore be set before MakeCursor runs.
 */
#include "editor/ToolCursors.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Cursor.h"

namespace {

constexpr int kSide = 32;

// The white marks of a cursor; the rim is added around them.
struct CursorMarks {
    std::array<bool, kSide * kSide> on{};

    // Points off the grid are dropped, so strokes may run over the edge without wrapping into the
    // next row.
    void Set(int x, int y) {
        if (x >= 0 && y >= 0 && x < kSide && y < kSide)
            on[size_t(y * kSide + x)] = true;
    }
    bool At(int x, int y) const { return x >= 0 && y >= 0 && x < kSide && y < kSide && on[size_t(y * kSide + x)]; }
    // Bresenham's line with both ends included, in any direction; err decides whether x, y or both
    // advance. From (0, 0) to (3, 1) it sets (0, 0), (1, 0), (2, 1) and (3, 1).
    void Line(int x0, int y0, int x1, int y1) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Set(x0, y0);
            if (x0 == x1 && y0 == y1)
                return;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    void Circle(int cx, int cy, int r) {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x) {
                // The band r * r - r to r * r + r is close to (r - 0.5)² to (r + 0.5)², a ring
                // about one pixel thick. For r = 4 it is 12 to 20: (3, 3) with 18 is in, (3, 1)
                // with 10 is out.
                const int d = x * x + y * y;
                if (d <= r * r + r && d >= r * r - r)
                    Set(cx + x, cy + y);
            }
    }
    // The arms stop two pixels short of the centre. The rim reaches only one pixel inward, so the
    // centre pixel stays transparent and shows the picture under the hot spot.
    void Cross(int x, int y, int arm) {
        Line(x - arm, y, x - 2, y);
        Line(x + 2, y, x + arm, y);
        Line(x, y - arm, x, y - 2);
        Line(x, y + 2, x, y + arm);
    }
    void Plus(int x, int y) {
        Line(x - 3, y, x + 3, y);
        Line(x, y - 3, x, y + 3);
    }
    void Minus(int x, int y) { Line(x - 3, y, x + 3, y); }
    void Arrow(int x0, int y0, int x1, int y1) {
        Line(x0, y0, x1, y1);
        // The direction is reduced to signs, and both head strokes run back from the tip at 45
        // degrees to the shaft. A tip at (26, 26) reached diagonally gets strokes to (20, 26) and
        // (26, 20).
        const int dx = (x1 > x0) - (x1 < x0), dy = (y1 > y0) - (y1 < y0);
        Line(x1, y1, x1 - 3 * dx - 3 * dy, y1 - 3 * dy + 3 * dx);
        Line(x1, y1, x1 - 3 * dx + 3 * dy, y1 - 3 * dy - 3 * dx);
    }
};

std::unique_ptr<plat::CCursor> MakeCursor(const CursorMarks& marks, int hotX, int hotY) {
    uint8_t andMask[kSide * kSide / 8], xorMask[kSide * kSide / 8];
    // An AND bit of 1 with an XOR bit of 0 keeps the screen, so the cursor starts fully
    // transparent. Clearing the AND bit gives black, and setting the XOR bit as well gives white.
    std::memset(andMask, 0xFF, sizeof andMask);
    std::memset(xorMask, 0, sizeof xorMask);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const bool white = marks.At(x, y);
            bool rim = false;
            // A pixel without a mark becomes rim when one of its eight neighbours is marked.
            for (int dy = -1; dy <= 1 && !white && !rim; ++dy)
                for (int dx = -1; dx <= 1 && !rim; ++dx)
                    rim = marks.At(x + dx, y + dy);
            if (!white && !rim)
                continue;
            // Rows take four bytes, with the leftmost pixel in the highest bit: (9, 25) is byte
            // 101, bit 0x40.
            const size_t byte = size_t(y * (kSide / 8) + x / 8);
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            andMask[byte] &= uint8_t(~bit);
            if (white)
                xorMask[byte] |= bit;
        }
    return plat::CCursor::CreateMonochrome(kSide, kSide, hotX, hotY, andMask, xorMask);
}

// The selection cursors (145 to 148): a cross at (9, 25) and, above right,
// the mode: a new area, add, subtract, intersect.
std::unique_ptr<plat::CCursor> SelectionCursor(int mode) {
    CursorMarks m;
    m.Cross(9, 25, 6);
    // Every second pixel is set, and the rim blackens the gaps, which makes a dashed black and
    // white frame.
    for (int x = 17; x <= 27; x += 2) {
        m.Set(x, 4);
        m.Set(x, 14);
    }
    for (int y = 4; y <= 14; y += 2) {
        m.Set(17, y);
        m.Set(27, y);
    }
    if (mode == 1)
        m.Plus(22, 9);
    else if (mode == 2)
        m.Minus(22, 9);
    else if (mode == 3)
        m.Line(20, 7, 24, 11), m.Line(24, 7, 20, 11);
    return MakeCursor(m, 9, 25);
}

// The paint cursors (193 to 195): a cross at (10, 18) with a mark above right.
std::unique_ptr<plat::CCursor> PaintCursor(int mark) {
    CursorMarks m;
    m.Cross(10, 18, 6);
    if (mark == 0)
        m.Circle(22, 8, 4);
    else if (mark == 1)
        m.Plus(22, 8);
    else
        m.Minus(22, 8);
    return MakeCursor(m, 10, 18);
}

std::unique_ptr<plat::CCursor> MakeProgramCursor(int32_t resource) {
    CursorMarks m;
    switch (resource) {
    case 145: case 146: case 147: case 148: return SelectionCursor(resource - 145);
    case 193: case 194: case 195: return PaintCursor(resource - 193);
    case 149:  // move: four arrows
        m.Arrow(16, 16, 16, 4), m.Arrow(16, 16, 16, 28), m.Arrow(16, 16, 4, 16), m.Arrow(16, 16, 28, 16);
        return MakeCursor(m, 16, 16);
    case 188:  // a ring with its centre
        m.Circle(16, 16, 9), m.Set(16, 16);
        return MakeCursor(m, 16, 16);
    case 196:  // rotate: an arc with its arrow head
        // Steps of 3 degrees at radius 9 move less than half a pixel, so the arc has no gaps. Rows
        // grow downward, hence the subtracted sine: the arc runs from the right over the top and
        // the left to the bottom, where the head sits.
        for (int a = 0; a < 270; a += 3) {
            const double r = a * 3.14159265358979 / 180;
            m.Set(16 + int(9 * std::cos(r) + 0.5), 16 - int(9 * std::sin(r) + 0.5));
        }
        m.Line(16, 25, 12, 21), m.Line(16, 25, 12, 29);
        return MakeCursor(m, 16, 16);
    case 197:  // scale: a diagonal double arrow
        m.Arrow(16, 16, 6, 6), m.Arrow(16, 16, 26, 26);
        return MakeCursor(m, 16, 16);
    case 198:  // skew: a horizontal double arrow over a slanted line
        m.Arrow(16, 10, 6, 10), m.Arrow(16, 10, 26, 10), m.Line(10, 26, 22, 16);
        return MakeCursor(m, 16, 10);
    case 199:  // a fine cross with a centre dot
        m.Cross(16, 16, 8), m.Set(16, 16);
        return MakeCursor(m, 16, 16);
    default: return nullptr;
    }
}

}  // namespace

const plat::CCursor* ProgramCursor(int32_t resource) {
    // A resource number must be here as well as in the switch of MakeProgramCursor, or it is never
    // made.
    static constexpr int32_t kResources[] = {145, 146, 147, 148, 149, 188, 193, 194, 195, 196, 197, 198, 199};
    static std::unique_ptr<plat::CCursor> made[std::size(kResources)];
    for (size_t i = 0; i < std::size(kResources); ++i)
        if (kResources[i] == resource) {
            // A cursor that could not be made leaves its slot null, so the next request tries
            // again.
            if (!made[i])
                made[i] = MakeProgramCursor(resource);
            return made[i].get();
        }
    return nullptr;
}

const plat::CCursor* ToolCursor(int32_t n) {
    // Negative entries are system shapes, stored with the sign turned; positive ones are resource
    // numbers. Number 4 gives the system's size-all shape, number 10 resource 149.
    static constexpr int32_t kByNumber[21] = {
        145, 146, 147, 148, -plat::IDC_SIZEALL, -plat::IDC_SIZENWSE, -plat::IDC_SIZENESW, -plat::IDC_SIZENS,
        -plat::IDC_SIZEWE, -plat::IDC_HAND, 149, 188, -plat::IDC_IBEAM, 193, 194, 195, 196, 197, 198,
        -plat::IDC_CROSS, 199};
    if (n < 0 || n > 20)
        return plat::CCursor::System(plat::IDC_ARROW);
    const int32_t v = kByNumber[n];
    if (v < 0)
        return plat::CCursor::System(-v);
    const plat::CCursor* own = ProgramCursor(v);
    return own ? own : plat::CCursor::System(plat::IDC_ARROW);
}
