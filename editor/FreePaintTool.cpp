// The free paint tool: one colour laid through the stroke mask, or alpha
// taken away while Shift is held on an added layer.
#include <algorithm>
#include <mutex>

#include "editor/EditView.h"
#include "editor/PaintTools.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/Resample.h"
#include "shell/RegistrySettings.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace freepaint {

constexpr const char16_t* kSection = u"FreePaintTool";
constexpr const char16_t* kChannelNames[3] = {u"R", u"G", u"B"};
constexpr int kChannelIndex[3] = {2, 1, 0};  // R, G, B in a B, G, R, A pixel
const plat::Rect kColourItemRect{120, 2, 155, 38};
constexpr uint32_t kOutlineColour = 0xFFE6E6E6u;
constexpr uint32_t kSwatchSide = 24;

}  // namespace freepaint

// The base call comes first because the colour button is added to the panel afterwards; a failure
// of either makes the whole call return 0.
int32_t CFreePaintTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!CPaintTool::InitTool(id, icon, text))
        return 0;
    return m_panel.AddItem(kColourItem, freepaint::kColourItemRect, PanelItem::kButton, nullptr,
                           LookupText(u"toolSetcolor"), nullptr) != 0;
}

// The colour is read back once the base class has agreed to activate. Each channel is cut to 16
// bits, the width of a working pixel's channel.
int32_t CFreePaintTool::Activate() {
    const int32_t result = CPaintTool::Activate();
    if (!result)
        return result;
    for (int c = 0; c < 3; ++c)
        m_colour.bgra[freepaint::kChannelIndex[c]] = uint16_t(
            RegReadDword(freepaint::kSection, freepaint::kChannelNames[c], kRegFreePaintColourDefault) & 0xFFFF);
    UpdateColorButton();
    return 1;
}

// Stores the three channels under the names Activate reads, so the colour carries over to the next
// activation.
void CFreePaintTool::Deactivate() {
    CPaintTool::Deactivate();
    for (int c = 0; c < 3; ++c)
        RegWriteDword(freepaint::kSection, freepaint::kChannelNames[c], m_colour.bgra[freepaint::kChannelIndex[c]]);
}

int32_t CFreePaintTool::OnModifierKeys() {
    CZKDoc* doc = Document();
    CZKLayer* layer = doc ? doc->CurrentLayer() : nullptr;
    if (!layer)
        return 1;
    bool shift = false;
    // Without a window Shift counts as released. On a background layer m_bErase is left as it
    // stands, which is why ApplyStroke tests addedLayer again.
    if (m_pView && m_pView->m_pWindow && m_pView->m_pWindow->Wnd())
        shift = m_pView->m_pWindow->Wnd()->GetKeyState(plat::VK_SHIFT) < 0;
    // The background has no transparency to erase to.
    if (layer->addedLayer)
        m_bErase = shift ? 1 : 0;
    m_nCursor = m_bErase ? kPaintCursorArrow : kPaintCursorCross;
    if (m_pView)
        m_pView->SetToolCursor(int32_t(m_nCursor));
    return 1;
}

void CFreePaintTool::OnPanelMessage(SpriteMessage* message) {
    if (!message || message->code != SM_PANEL_ITEM_CLICK)
        return;
    if (message->wparam == uint64_t(kColourItem)) {
        m_colour = PickColor(m_colour);
        UpdateColorButton();
    } else if (message->wparam == uint64_t(kBrushButtonItem)) {
        OpenBrushDialog();
    }
}

void CFreePaintTool::UpdateColorButton() {
    OwnedBitmap32 swatch;
    if (!swatch.Create(freepaint::kSwatchSide, freepaint::kSwatchSide))
        return;
    uint8_t bgra[4];
    WorkingPixelToBgra8(m_colour.bgra, bgra);
    // Packs the bytes as alpha, red, green, blue with full alpha: B 16, G 32, R 48 gives
    // 0xFF302010.
    const uint32_t fill = 0xFF000000u | (uint32_t(bgra[2]) << 16) | (uint32_t(bgra[1]) << 8) | bgra[0];
    std::fill_n(swatch.Row32(0), size_t(swatch.width) * swatch.height, fill);
    CSkinImages& skin = UIResources().skinImages;
    // The last pixel index, 23 for a side of 24, so the closed outline stays inside the swatch.
    const int32_t e = int32_t(freepaint::kSwatchSide) - 1;
    skin.Pen() = plat::Point{0, 0};
    for (const plat::Point to : {plat::Point{e, 0}, plat::Point{e, e}, plat::Point{0, e}, plat::Point{0, 0}})
        DrawLineAA(skin, &swatch, to, freepaint::kOutlineColour, 10, false, 255);
    m_panel.SetItemImage(kColourItem, &swatch);
}

// Blends the colour over the before-image by the mask, so painting the same pixel again in one
// stroke does not add up. Erasing instead lowers the alpha the layer has now.
void CFreePaintTool::ApplyStroke() {
    CZKDoc* doc = Document();
    CZKLayer* layer = doc ? doc->CurrentLayer() : nullptr;
    if (!layer || !m_pLayerPixels || !m_pLayerPixels->HasPixels() || !m_before.HasPixels() || !m_mask.HasPixels())
        return;
    const bool erase = m_bErase && layer->addedLayer;
    // Painting reads only the before-image and the mask, so a stamped
    // segment needs only the pixels its own stamps reached.
    const bool stamped = m_brush.TipSide() >= kBrushStampedSide;
    const plat::Rect area = stamped && !erase ? m_stampArea : SegmentArea();
    const Bitmap64& P = *m_pLayerPixels;
    const int32_t lx = layer->x, ly = layer->y;
    // Clips the canvas area to the layer: a layer at x 50 with width 200 and an area from 20 to
    // 120 leave 50 to 120. An empty overlap gives x1 <= x0 and writes nothing.
    const int32_t x0 = std::max(area.left, lx), x1 = std::min(area.right, lx + int32_t(P.width));
    const int32_t y0 = std::max(area.top, ly), y1 = std::min(area.bottom, ly + int32_t(P.height));
    // The before-image is read with the layer's own row and column numbers, so both must have the
    // same size.
    if (x1 > x0 && y1 > y0 && m_before.width == P.width && m_before.height == P.height) {
        const uint32_t cb = m_colour.bgra[0], cg = m_colour.bgra[1], cr = m_colour.bgra[2];
        std::lock_guard<plat::CRecursiveLock> layerLock(layer->lock);
        ForEachRowBand(uint32_t(y1 - y0), uint64_t(x1 - x0) * 2, [&](uint32_t b0, uint32_t b1) {
            for (int32_t y = y0 + int32_t(b0); y < y0 + int32_t(b1); ++y) {
                // The mask is addressed in canvas coordinates, the layer and its before-image
                // relative to the layer's corner.
                const uint8_t* mask = m_mask.Row(uint32_t(y));
                uint16_t* dst = P.Row(uint32_t(y - ly));
                const uint16_t* before = m_before.Row(uint32_t(y - ly));
                for (int32_t x = x0; x < x1; ++x) {
                    const uint32_t m = mask[x];
                    if (m == 0)
                        continue;
                    uint16_t* p = dst + size_t(x - lx) * 4;
                    if (erase) {
                        // A mask of 128 turns alpha 65535 into 127 * 65535 / 255 = 32639, and a
                        // second pass turns that into 16255.
                        p[3] = uint16_t((255 - m) * p[3] / 255);
                        continue;
                    }
                    const uint16_t* b = before + size_t(x - lx) * 4;
                    // With mask 128, colour 40000 and before 10000 this gives 6390000 / 255 =
                    // 25058. The largest sum, 255 * 65535, fits in 32 bits.
                    p[0] = uint16_t((m * cb + (255 - m) * b[0]) / 255);
                    p[1] = uint16_t((m * cg + (255 - m) * b[1]) / 255);
                    p[2] = uint16_t((m * cr + (255 - m) * b[2]) / 255);
                    // Painting never lowers alpha. The largest mask gives 255 * 256 = 65280, which
                    // fits in 16 bits, and a higher alpha stays.
                    p[3] = uint16_t(std::max<uint32_t>(p[3], m * 256));
                }
            }
        });
    }
    // The view sets the modified flag and schedules a render; without a view the flag is set
    // directly.
    if (m_pView)
        m_pView->DocumentChanged();
    else
        doc->modified = 1;
}

void CFreePaintTool::EndStroke() { RecordStrokeStep(m_nActivationLayer, LookupText(u"hisFreePaint")); }

void CFreePaintTool::AddLayerStep() { RecordLayerStep(LookupText(u"hisFreePaint")); }
