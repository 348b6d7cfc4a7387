// The colour range's mask, its edge weight and its preview.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editor/ColorRangeTool.h"
#include "filters/ColorBalance.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "imagecore/Resample.h"

// Computes a byte of weight for each canvas pixel from the current layer's hue, tone and edges,
// and draws the preview from it. BuildColorRangeMask prepares a hue table and four tone
// thresholds, runs RangeValue over the layer's pixels and, if asked, lets ApplyEdgeWeight scale
// the result. LimitToSelection and RenderColorRangePreview then work on the finished mask. Layer
// pixels are read only inside the rectangle from BoxOf, so a layer may hang over the canvas edge.
// Bands write only their own rows and so need no lock among themselves.
const ColorRangePreset kColorRangePresets[7] = {
    {u"R", 1, u"Red", {7712, 15904, 24096, 32288}, 20000, false},
    {u"Y", 2, u"Yellow", {8000, 15904, 24096, 26000}, 8912, false},
    {u"G", 3, u"Green", {7712, 15904, 24096, 32288}, 63776, false},
    {u"C", 4, u"Cyan", {7712, 15904, 24096, 32288}, 52768, false},
    {u"B", 5, u"Blue", {7712, 15904, 24096, 32288}, 42016, false},
    {u"M", 6, u"Magenta", {7712, 15904, 24096, 32288}, 31008, false},
    {u"S", 7, u"selSkin", {14563, 16803, 24925, 29966}, 18204, true},
};

namespace colorrange {

// The canvas rectangle the layer covers (right and bottom exclusive); empty
// when it covers nothing.
struct LayerBox {
    int64_t left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
};

// Clips the layer to the canvas, in 64 bits so that offset plus size cannot overflow. At x -20 and
// width 100 on a canvas 60 wide it gives 0 to 60; at x -150 the right side is -50, which Empty
// reports.
LayerBox BoxOf(const CZKDoc& doc, const CZKLayer& layer) {
    return LayerBox{std::max<int64_t>(0, layer.x), std::max<int64_t>(0, layer.y),
                    std::min<int64_t>(doc.width, int64_t(layer.x) + layer.pixels.width),
                    std::min<int64_t>(doc.height, int64_t(layer.y) + layer.pixels.height)};
}

// Membership of every hue on the handle axis. Handles that meet make a hard
// step: the ramp between them is never reached.
void BuildHueTable(const ColorRangeValues& v, std::vector<uint8_t>& table) {
    const int64_t p1 = v.handles[0], p2 = v.handles[1], p3 = v.handles[2], p4 = v.handles[3];
    for (int64_t h = 0; h < 65536; ++h) {
        // The mask wraps the hue circle, so a range can span its ends. With the red preset, hue 0
        // lands on 20000, inside the plateau, and hue 60000 on 14464, where the rising ramp gives
        // 6752 * 255 / 8192 = 210.
        const int64_t c = (h + v.offset) & 0xFFFF;
        int64_t f = 0;
        // The tests run in handle order, so a ramp's divisor is above zero whenever it is used.
        // From p4 on, the value stays 0.
        if (c < p1)
            f = 0;
        else if (c < p2)
            f = (c - p1) * 255 / (p2 - p1);
        else if (c < p3)
            f = 255;
        else if (c < p4)
            f = 255 - (c - p3) * 255 / (p4 - p3);
        table[size_t(h)] = uint8_t(std::clamp<int64_t>(f, 0, 255));
    }
}

// Thresholds in linear 16-bit values, rising from t64 to t192. Neighbouring bands share their
// ramps, so the three weights add up to 255 at every luminance; a changed ramp has to change in
// both bands.
struct Tones {
    int64_t t64, t100, t160, t192;
};

// Rises from t160 to t192, exactly where Midtone falls: midway one gives 127 and the other 128.
int64_t Highlight(int64_t y, const Tones& t) {
    if (y < t.t160)
        return 0;
    if (y < t.t192)
        return (y - t.t160) * 255 / (t.t192 - t.t160);
    return 255;
}

// A plateau between two ramps: the lower one mirrors Shadow, the upper one Highlight.
int64_t Midtone(int64_t y, const Tones& t) {
    if (y < t.t64)
        return 0;
    if (y < t.t100)
        return (y - t.t64) * 255 / (t.t100 - t.t64);
    if (y < t.t160)
        return 255;
    if (y < t.t192)
        return 255 - (y - t.t160) * 255 / (t.t192 - t.t160);
    return 0;
}

// Full below t64 and gone from t100 on.
int64_t Shadow(int64_t y, const Tones& t) {
    if (y < t.t64)
        return 255;
    if (y < t.t100)
        return 255 - (y - t.t64) * 255 / (t.t100 - t.t64);
    return 0;
}

// The mask byte of one working pixel.
uint8_t RangeValue(const uint16_t* px, const ColorRangeValues& v, const uint8_t* hueTable, const Tones& tones) {
    const int64_t b = px[0], g = px[1], r = px[2];
    int64_t t = 0;
    if (v.hueRange) {
        uint16_t lightness = 0;
        // Packed with blue in the lowest 16 bits, then green, then red; the lightness comes back
        // through the pointer.
        const int64_t hue = RgbToHue(uint64_t(b) | (uint64_t(g) << 16) | (uint64_t(r) << 32), &lightness);
        const int64_t f = hueTable[uint16_t(hue)];
        const int64_t L = lightness;
        // Largest at middle lightness and close to 0 at black and white, in step with how far the
        // channels can spread there.
        const int64_t k = 32769 - std::abs(L - 32768);
        // Saturation from 0 to 256. With L 32768, red 40960 and the others 24576, the spread is
        // 24576 and s is 191. Where k is 31 or less, a tiny spread would look like strong colour,
        // so s is 0.
        const int64_t s = k > 31 ? std::min<int64_t>(256, 256 * (std::abs(r - L) + std::abs(g - L) + std::abs(b - L)) / k)
                                 : 0;
        // Fades out the darkest and lightest pixels, whose hue means little: 256 from L 256 to
        // 60000, 251 just above that and 0 at 65535.
        const int64_t w = L < 256 ? L : L <= 60000 ? 256 : (65536 - L) / 22;
        // Both factors reach 256, so dividing by 65536 lets f through in full; s 128, w 256 and f
        // 255 give 127.
        t = s * w * f / 65536;
    }
    const bool bands = v.highlight || v.midtone || v.shadow;
    int64_t c = 0;
    if (bands) {
        // Green, red and blue weigh 6, 3 and 1 tenths. The sum stays linear, like the thresholds
        // it is compared with.
        const int64_t y = (6 * g + 3 * r + b) / 10;
        bool first = true;
        const auto unite = [&](int64_t e) {
            // A union: a band at 255 keeps the result at 255, and weights of 127 and 128 join to
            // 191.
            c = first ? e : ((255 - e) * c + e * 255) / 255;
            first = false;
        };
        if (v.highlight)
            unite(Highlight(y, tones));
        if (v.midtone)
            unite(Midtone(y, tones));
        if (v.shadow)
            unite(Shadow(y, tones));
    }
    // Hue and tone together must both match, so the weights multiply: 127 and 191 give 95.
    if (v.hueRange && bands)
        return uint8_t(std::clamp<int64_t>(t * c / 255, 0, 255));
    if (v.hueRange)
        return uint8_t(std::clamp<int64_t>(t, 0, 255));
    if (bands)
        return uint8_t(c);
    return 255;  // only the edge weight
}

}  // namespace colorrange

bool BuildColorRangeMask(const CZKDoc& doc, const ColorRangeValues& values, Plane8* mask) {
    const CZKLayer* layer = doc.CurrentLayer();
    // The mask is created last, so without a layer the caller's plane is left alone.
    if (!mask || !layer || !layer->pixels.HasPixels() || !mask->Create(doc.width, doc.height))
        return false;
    // The loop below writes only the layer's box; the rest of the canvas has to be 0 already.
    std::memset(mask->pixels, 0, size_t(mask->width) * mask->height);
    std::vector<uint8_t> hueTable;
    try {
        hueTable.resize(65536);
    } catch (...) {
        return false;
    }
    colorrange::BuildHueTable(values, hueTable);
    BuildColourTables();  // the tone thresholds and the edge's grey read them
    const colorrange::Tones tones{SrgbToLinearTable[64], SrgbToLinearTable[100], SrgbToLinearTable[160],
                                  SrgbToLinearTable[192]};
    const colorrange::LayerBox box = colorrange::BoxOf(doc, *layer);
    // A layer wholly off the canvas is no failure: the mask is valid and selects nothing.
    if (box.Empty())
        return true;
    ForEachRowBand(uint32_t(box.bottom - box.top), uint64_t(box.right - box.left) * 8, [&](uint32_t r0, uint32_t r1) {
        for (uint32_t r = r0; r < r1; ++r) {
            const int64_t y = box.top + r;
            // From canvas row to layer row: with layer.y at -20, canvas row 0 reads layer row 20.
            const uint16_t* src = layer->pixels.Row(uint32_t(y - layer->y));
            uint8_t* out = mask->Row(uint32_t(y));
            for (int64_t x = box.left; x < box.right; ++x)
                out[x] = colorrange::RangeValue(src + size_t(x - layer->x) * 4, values, hueTable.data(), tones);
        }
    });
    // Comes last because it scales what is there. With only the edge ticked every layer pixel is
    // 255 by now, and the mask becomes the edge strength itself.
    if (values.edge)
        ApplyEdgeWeight(doc, mask);
    return true;
}

void ApplyEdgeWeight(const CZKDoc& doc, Plane8* mask) {
    const CZKLayer* layer = doc.CurrentLayer();
    if (!mask || !mask->HasPixels() || !layer || !layer->pixels.HasPixels() || mask->width != doc.width ||
        mask->height != doc.height)
        return;
    const colorrange::LayerBox box = colorrange::BoxOf(doc, *layer);
    const int64_t bw = box.right - box.left, bh = box.bottom - box.top;
    // The 3 x 3 window needs at least one inner pixel; a smaller box leaves the mask unchanged.
    if (bw <= 2 || bh <= 2)
        return;
    // The grey of the box only: outside it the weight is never read.
    OwnedPlane8 grey;
    if (!grey.Create(uint32_t(bw), uint32_t(bh)))
        return;
    // A pass of its own: the next one reads the rows above and below, which may belong to another
    // band, so the grey must be complete first.
    ForEachRowBand(uint32_t(bh), uint64_t(bw), [&](uint32_t r0, uint32_t r1) {
        for (uint32_t r = r0; r < r1; ++r) {
            const uint16_t* src = layer->pixels.Row(uint32_t(box.top + r - layer->y)) + size_t(box.left - layer->x) * 4;
            uint8_t* g = grey.Row(r);
            for (int64_t x = 0; x < bw; ++x, src += 4)
                g[x] = LinearToSrgbTable[(6 * uint32_t(src[1]) + 3 * uint32_t(src[2]) + src[0]) / 10];
        }
    });
    ForEachRowBand(uint32_t(bh), uint64_t(bw) * 4, [&](uint32_t r0, uint32_t r1) {
        for (uint32_t r = r0; r < r1; ++r) {
            uint8_t* m = mask->Row(uint32_t(box.top + r)) + box.left;
            // The outer rows lack a neighbour on one side and would read outside the grey.
            if (r == 0 || r == uint32_t(bh - 1)) {
                std::memset(m, 0, size_t(bw));
                continue;
            }
            const uint8_t *up = grey.Row(r - 1), *mid = grey.Row(r), *down = grey.Row(r + 1);
            m[0] = 0;
            m[bw - 1] = 0;
            for (int64_t x = 1; x < bw - 1; ++x) {
                const int32_t gv = std::abs((up[x - 1] + up[x] + up[x + 1]) - (down[x - 1] + down[x] + down[x + 1]));
                const int32_t gh =
                    std::abs((up[x - 1] + mid[x - 1] + down[x - 1]) - (up[x + 1] + mid[x + 1] + down[x + 1]));
                // The stronger direction counts, capped at 255. A step from grey 100 to 130 gives
                // 390 - 300 = 90 and turns a mask value of 200 into 70; steps of 85 or more keep
                // it whole.
                const int32_t g = std::min(255, std::max(gv, gh));
                m[x] = uint8_t(m[x] * g / 255);
            }
        }
    });
}

void LimitToSelection(const CZKDoc& doc, Plane8* mask) {
    const Plane8& s = doc.selection;
    // A selection of another size would be read outside its pixels.
    if (!mask || !mask->HasPixels() || !s.HasPixels() || s.width != mask->width || s.height != mask->height)
        return;
    ForEachRowBand(mask->height, mask->width, [&](uint32_t r0, uint32_t r1) {
        for (uint32_t y = r0; y < r1; ++y) {
            uint8_t* m = mask->Row(y);
            const uint8_t* sel = s.Row(y);
            for (uint32_t x = 0; x < mask->width; ++x)
                m[x] = uint8_t(m[x] * sel[x] / 255);
        }
    });
}

// Every pixel ends opaque, because the checkerboard is blended in here and not by the view.
bool RenderColorRangePreview(const CZKDoc& doc, const Plane8& mask, int32_t mode, Bitmap32* out) {
    const CZKLayer* layer = doc.CurrentLayer();
    if (!out || !layer || !layer->pixels.HasPixels() || !mask.HasPixels() || mask.width != doc.width ||
        mask.height != doc.height || !out->Create(doc.width, doc.height))
        return false;
    const colorrange::LayerBox box = colorrange::BoxOf(doc, *layer);
    ForEachRowBand(out->height, uint64_t(out->width) * 2, [&](uint32_t r0, uint32_t r1) {
        for (uint32_t y = r0; y < r1; ++y) {
            uint8_t* o = reinterpret_cast<uint8_t*>(out->Row32(y));
            const uint8_t* m = mask.Row(y);
            const bool rowIn = int64_t(y) >= box.top && int64_t(y) < box.bottom;
            for (uint32_t x = 0; x < out->width; ++x, o += 4) {
                if (rowIn && int64_t(x) >= box.left && int64_t(x) < box.right)
                    WorkingPixelToBgra8(layer->pixels.Row(uint32_t(int64_t(y) - layer->y)) +
                                            size_t(int64_t(x) - layer->x) * 4,
                                        o);
                else
                    o[0] = o[1] = o[2] = o[3] = 0;
                // Mask mode replaces the colours but keeps the layer's alpha, so its transparent
                // parts still show the checkerboard.
                if (mode == kColorPreviewMask)
                    o[0] = o[1] = o[2] = m[x];
                else if (mode == kColorPreviewTransparent)
                    o[3] = uint8_t(o[3] * m[x] / 255);
                if (o[3] == 255)
                    continue;
                // Squares of 8 pixels: x 8, y 0 is dark at 160, while x 8, y 8 is light at 240.
                const int32_t k = ((x / 8 + y / 8) & 1) ? 160 : 240, a = o[3];
                // Blends in signed arithmetic, since k may be below the colour: 100 at alpha 128
                // over 240 becomes 100 + 69 = 169.
                for (int c = 0; c < 3; ++c)
                    o[c] = uint8_t(o[c] + (k - o[c]) * (255 - a) / 255);
                o[3] = 255;
            }
        }
    });
    return true;
}
