/*
 * Joins two pictures of equal size into a stereo pair, previews it and writes it as an MPO file.
 * LoadPair comes first; FindOffset then finds the shift at which a patch of the left picture best
 * matches the right one. A point (x, y) of the left picture corresponds to (x + m_nDx, y + m_nDy)
 * of the right. BuildPreview derives the common region m_shown from that shift, and both the
 * mapping of clicks and WriteMpo rely on it, so it must run after every change of the shift or
 * swap of the pictures.
 */
#include "enlarger/Merge3DDlg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "enlarger/SaveDialog.h"
#include "imagecore/ImageFile.h"
#include "imagecore/MpoFile.h"
#include "imagecore/Resample.h"
#include "imagecore/codecs/CxImage.h"
#include "platform/Cursor.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "shell/FileDialogs.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// The JPEG buffers are released with free, as EncodeJpegRegion itself does on failure, so a plain
// delete would not fit them.
struct FreeMpoBuffer {
    void operator()(uint8_t* p) const { std::free(p); }
};
using MpoBuffer = std::unique_ptr<uint8_t, FreeMpoBuffer>;

// The largest w x h of the proportions cw : ch that fits pw x ph, centred.
plat::Rect FitStereoTarget(const plat::Rect& area, int64_t cw, int64_t ch) {
    const int64_t pw = area.Width(), ph = area.Height();
    int64_t w = pw, h = ph;
    // Cross-multiplied to compare the proportions without rounding. For an area of 400 x 300 and a
    // region of 1600 x 900, 360000 is below 480000, so the width limits: the height becomes 225
    // and the top margin 37.
    if (pw * ch < ph * cw)
        h = pw * ch / cw;
    else
        w = cw * ph / ch;
    // A very long or narrow region could round to 0, which is no size for a bitmap.
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const int32_t left = area.left + int32_t((pw - w) / 2), top = area.top + int32_t((ph - h) / 2);
    return plat::Rect{left, top, left + int32_t(w), top + int32_t(h)};
}

bool ScaleStereoRegion(const Bitmap32* picture, const plat::Rect& region, uint32_t w, uint32_t h, Bitmap32* out) {
    PixelRect r{region.left, region.top, region.right, region.bottom};
    return picture->ScaleTo(out, w, h, 3, &r) != 0;
}

}  // namespace

// Copies the region into a bitmap of its own and encodes that. A region that is empty or reaches
// outside the picture is refused, not clipped. The caller owns the returned buffer and must
// release it with free; on failure the result is null and the size, if given, is 0.
uint8_t* EncodeJpegRegion(const Bitmap32* picture, const plat::Rect& region, int32_t* size) {
    if (size)
        *size = 0;
    if (!picture || !picture->HasPixels() || !size || region.left < 0 || region.top < 0 ||
        region.right > int32_t(picture->width) || region.bottom > int32_t(picture->height) ||
        region.right <= region.left || region.bottom <= region.top)
        return nullptr;
    OwnedBitmap32 part;
    const uint32_t w = uint32_t(region.Width()), h = uint32_t(region.Height());
    if (!part.Create(w, h))
        return nullptr;
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(part.Row32(y), picture->Row32(uint32_t(region.top) + y) + region.left, size_t(w) * 4);
    CxImage image(CXIMAGE_FORMAT_JPG);
    if (!part.ToCxImage(&image))
        return nullptr;
    image.info.quality = C3DMergeDlg::kJpegQuality;
    uint8_t* buffer = nullptr;
    // The buffer is freed here too, since a failed encoding may already have set it; free accepts
    // null.
    if (!image.EncodeJpegToBuffer(buffer, *size) || *size <= 0) {
        std::free(buffer);
        *size = 0;
        return nullptr;
    }
    return buffer;
}

C3DMergeDlg::C3DMergeDlg()
    : m_templatePath(plat::JoinPath(plat::JoinPath(plat::ProgramFolder(), u"basic"), u"mpoApp2.dat")) {}

C3DMergeDlg::~C3DMergeDlg() = default;

bool C3DMergeDlg::LoadPair(const char16_t* leftPath, const char16_t* rightPath) {
    if (!leftPath || !rightPath || !LoadImageFile(leftPath, &m_pictures[0]) ||
        !LoadImageFile(rightPath, &m_pictures[1]) || !m_pictures[0].HasPixels() || !m_pictures[1].HasPixels())
        return false;
    // The two pointers only refer to the loaded pictures, so a swap exchanges pointers and moves
    // no pixels.
    m_pLeft = &m_pictures[0];
    m_pRight = &m_pictures[1];
    const int32_t w = int32_t(m_pLeft->width), h = int32_t(m_pLeft->height);
    if (m_pRight->width != m_pLeft->width || m_pRight->height != m_pLeft->height)
        return false;
    // Half the side of the compared patch: a 200th of the longer side, but at least 4. A picture
    // of 6000 x 4000 gives 30, so the patch is 60 x 60 around the centre, from 2970 to 3030
    // across.
    m_nMargin = std::max(std::max(w, h) / 200, 4);
    m_patch = plat::Rect{w / 2 - m_nMargin, h / 2 - m_nMargin, w / 2 + m_nMargin, h / 2 + m_nMargin};
    m_nDx = m_nDy = 0;
    FindOffset();
    const std::u16string out = std::u16string(plat::PathWithoutExtension(leftPath)) + u".mpo";
    plat::StrCopy(m_szOutput, kPathUnits, out);
    return true;
}

// Lays the patch of the left picture over the right one at each position near its own and sums the
// absolute differences of the colours; the position with the smallest sum gives the shift. When it
// returns early, the shift keeps its former value.
void C3DMergeDlg::FindOffset() {
    const Bitmap32* left = m_pLeft;
    const Bitmap32* right = m_pRight;
    if (!left || !right || !left->HasPixels() || !right->HasPixels() || left->width != right->width ||
        left->height != right->height)
        return;
    const int32_t W = int32_t(left->width), H = int32_t(left->height);
    const int32_t pw = m_patch.Width(), ph = m_patch.Height();
    if (pw <= 0 || ph <= 0 || pw > W || ph > H)
        return;
    // A patch reaching past an edge is moved inside.
    const int32_t l = std::clamp(m_patch.left, 0, W - pw), t = std::clamp(m_patch.top, 0, H - ph);
    m_patch = plat::Rect{l, t, l + pw, t + ph};
    const int32_t r = m_patch.right, b = m_patch.bottom;
    // D is how far the search goes to each side, s the step between compared pixels. A longer side
    // of 6400 gives a margin of 32, so D is 400 and every second pixel is compared in both
    // directions.
    const int32_t D = std::max(W, H) / 16, s = std::max(1, m_nMargin / 16);
    // The upper bounds are exclusive and at most H - ph and W - pw, so a patch laid at any tried
    // position stays inside the right picture.
    const int32_t y0 = std::max(0, t - D), y1 = std::min(t + D, t + H - b);
    const int32_t x0 = std::max(0, l - D), x1 = std::min(l + D, l + W - r);
    if (y1 <= y0 || x1 <= x0)
        return;
    // Each row keeps its first cheapest column; the first row holding the
    // cheapest of all wins, as a scan in row order would pick it.
    constexpr int64_t kNone = 0x7FFFFFFF;
    // One slot per row: each band writes only the slots of its own rows, so the threads need no
    // lock.
    std::vector<int64_t> rowCost(size_t(y1 - y0), kNone);
    std::vector<int32_t> rowX(size_t(y1 - y0), 0);
    // The second argument is an upper bound on the pixels compared for one row of positions:
    // columns tried times samples in the patch.
    ForEachRowBand(uint32_t(y1 - y0), uint64_t(x1 - x0) * uint64_t(pw / s + 1) * uint64_t(ph / s + 1),
                   [&](uint32_t from, uint32_t to) {
        for (uint32_t k = from; k < to; ++k) {
            const int32_t y = y0 + int32_t(k);
            int64_t best = kNone;
            for (int32_t x = x0; x < x1; ++x) {
                int64_t cost = 0;
                // A sum only grows, so a position is given up once it reaches the best of its row.
                // The test runs before each patch row, not for each pixel.
                for (int32_t j = 0; t + j < b && cost < best; j += s) {
                    // Addresses pixels as one block of W * 4 bytes per row, so both bitmaps must
                    // have rows without padding.
                    const uint8_t* lp = left->pixels + (size_t(t + j) * W + l) * 4;
                    const uint8_t* rp = right->pixels + (size_t(y + j) * W + x) * 4;
                    for (int32_t i = 0; l + i < r; i += s) {
                        const uint8_t* a = lp + size_t(i) * 4;
                        const uint8_t* c = rp + size_t(i) * 4;
                        cost += std::abs(a[0] - c[0]) + std::abs(a[1] - c[1]) + std::abs(a[2] - c[2]);
                    }
                }
                if (cost < best) {
                    best = cost;
                    rowX[k] = x;
                }
            }
            rowCost[k] = best;
        }
    });
    // Merged after the bands have ended and in row order, so the result does not depend on how the
    // rows were divided among threads.
    int64_t best = kNone;
    for (size_t k = 0; k < rowCost.size(); ++k)
        if (rowCost[k] < best) {
            best = rowCost[k];
            m_nDx = rowX[k] - l;
            m_nDy = y0 + int32_t(k) - t;
        }
}

void C3DMergeDlg::BuildPreview() {
    if (!m_pLeft || !m_pRight || !m_pLeft->HasPixels() || !m_pRight->HasPixels())
        return;
    const int32_t W = int32_t(m_pLeft->width), H = int32_t(m_pRight->height);
    // The part of the left picture that has a counterpart in the right one. With a width of 1000
    // and m_nDx = 30 it spans 0 to 970, matching 30 to 1000 on the right; with -30 it spans 30 to
    // 1000, matching 0 to 970.
    m_shown = plat::Rect{std::max(0, -m_nDx), std::max(0, -m_nDy), std::min(W, W - m_nDx), std::min(H, H - m_nDy)};
    const plat::Rect rightRegion{m_shown.left + m_nDx, m_shown.top + m_nDy, m_shown.right + m_nDx,
                                 m_shown.bottom + m_nDy};
    const int64_t cw = m_shown.Width(), ch = m_shown.Height();
    OwnedBitmap32 next;
    if (cw > 0 && ch > 0 && m_previewArea.Width() > 1 && m_previewArea.Height() > 0) {
        OwnedBitmap32 l, r;
        if (m_nMode == kRedBlue) {
            m_target = FitStereoTarget(m_previewArea, cw, ch);
            const uint32_t tw = uint32_t(m_target.Width()), th = uint32_t(m_target.Height());
            if (ScaleStereoRegion(m_pLeft, m_shown, tw, th, &l) && ScaleStereoRegion(m_pRight, rightRegion, tw, th, &r) &&
                next.Create(tw, th)) {
                const size_t n = size_t(tw) * th;
                const uint8_t* lp = l.pixels;
                const uint8_t* rp = r.pixels;
                uint8_t* out = next.pixels;
                for (size_t i = 0; i < n; ++i, lp += 4, rp += 4, out += 4) {
                    out[0] = rp[0];
                    // The middle channel takes seven eighths of the right picture and one eighth
                    // of the left: 200 and 40 give 1440 >> 3 = 180. The weights add up to 8, so
                    // the result never exceeds 255.
                    out[1] = uint8_t((7 * rp[1] + lp[1]) >> 3);
                    out[2] = lp[2];
                    out[3] = 255;
                }
            }
        } else {
            // Twice the region's width, as both pictures stand next to each other. An odd target
            // width loses a pixel: 401 gives two halves of 200.
            m_target = FitStereoTarget(m_previewArea, 2 * cw, ch);
            const uint32_t half = uint32_t(std::max(m_target.Width() / 2, 1)), th = uint32_t(m_target.Height());
            if (ScaleStereoRegion(m_pLeft, m_shown, half, th, &l) &&
                ScaleStereoRegion(m_pRight, rightRegion, half, th, &r) && next.Create(2 * half, th)) {
                for (uint32_t y = 0; y < th; ++y) {
                    std::memcpy(next.Row32(y), l.Row32(y), size_t(half) * 4);
                    std::memcpy(next.Row32(y) + half, r.Row32(y), size_t(half) * 4);
                }
            }
            // Only the left half answers clicks.
            m_target.right = m_target.left + int32_t(half);
        }
    }
    // Scaling and mixing are done by now, so the lock is held only while the finished picture is
    // handed over.
    CDrawLock lock(this);
    TakePixels<Bitmap32>(&m_preview, &next);
    m_bDirty = 1;
}

// The target less a tenth on each side: a width of 400 leaves 40 to 360. The cursor and the click
// handler both ask here, so the cross appears just where a click sets the patch.
plat::Rect C3DMergeDlg::ClickArea() const {
    const int32_t w = m_target.Width() / 10, h = m_target.Height() / 10;
    return plat::Rect{m_target.left + w, m_target.top + h, m_target.right - w, m_target.bottom - h};
}

bool C3DMergeDlg::Draw(uint32_t now) {
    const bool drew = CDialogSprite::Draw(now);
    Bitmap32* bb = &m_backBuffer;
    if (!drew || !bb->HasPixels())
        return drew;
    // Clipped to the back buffer, because the loop below writes straight into its rows.
    const plat::Rect area = RectIntersect(m_previewArea, plat::Rect{0, 0, int32_t(bb->width), int32_t(bb->height)});
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint8_t* p = reinterpret_cast<uint8_t*>(bb->Row32(uint32_t(y)) + area.left);
        for (int32_t x = area.left; x < area.right; ++x, p += 4) {
            // Blends black over the pixel by the pixel's own alpha, with 0 counting as opaque.
            // Alpha 255 gives plain black; at alpha 128 a value of 200 becomes 100.
            const int32_t a = p[3] == 0 ? 255 : p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(p[c] - p[c] * a / 255);
            p[3] = uint8_t(a);
        }
    }
    if (m_preview.HasPixels()) {
        // Centred by the preview's own size, since m_target covers just the left half in
        // side-by-side mode.
        const int32_t x = m_previewArea.left + (m_previewArea.Width() - int32_t(m_preview.width)) / 2;
        const int32_t y = m_previewArea.top + (m_previewArea.Height() - int32_t(m_preview.height)) / 2;
        AlphaBlendOnto(bb, &m_preview, x, y, false, nullptr, 256);
    }
    return true;
}

bool C3DMergeDlg::OnSetCursor(plat::Point point) {
    if (!RectContains(ClickArea(), point) || !m_pWindow || !m_pWindow->Wnd())
        return CDialogSprite::OnSetCursor(point);
    m_pWindow->Wnd()->SetCursor(plat::CCursor::System(plat::IDC_CROSS));
    return true;
}

void C3DMergeDlg::OnLButtonDown(plat::Point point, uint32_t flags) {
    const plat::Rect click = ClickArea();
    if (!RectContains(click, point) || !m_pLeft) {
        CDialogSprite::OnLButtonDown(point, flags);
        return;
    }
    // At least 1, as both are divisors below.
    const int64_t tw = std::max(m_target.Width(), 1), th = std::max(m_target.Height(), 1);
    // Maps the click from the target to picture pixels. With m_shown from 30 to 1000 and a target
    // 485 wide, a click 100 pixels in gives 30 + 100 * 970 / 485 = 230. This holds in both modes,
    // because m_target always shows the whole of m_shown once.
    const int32_t x = m_shown.left + int32_t(int64_t(point.x - m_target.left) * m_shown.Width() / tw);
    const int32_t y = m_shown.top + int32_t(int64_t(point.y - m_target.top) * m_shown.Height() / th);
    // May reach past an edge of the picture; FindOffset moves it inside.
    m_patch = plat::Rect{x - m_nMargin, y - m_nMargin, x + m_nMargin, y + m_nMargin};
    {
        CBusyIndicator busy(m_pWindow);
        FindOffset();
    }
    BuildPreview();
}

void C3DMergeDlg::UpdateModeButtons() {
    // Both toggles are set from m_nMode, so checking one clears the other.
    m_bar.SetItemChecked(kSideBySideItem, m_nMode == kSideBySide ? 1 : 0);
    m_bar.SetItemChecked(kRedBlueItem, m_nMode == kRedBlue ? 1 : 0);
}

int32_t C3DMergeDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_PANEL_ITEM_CLICK && message->data == &m_bar) {
        const int32_t id = int32_t(message->wparam);
        if (id == kSwapItem || id == kSideBySideItem || id == kRedBlueItem) {
            if (id == kSwapItem) {
                std::swap(m_pLeft, m_pRight);
                // The shift runs from left to right, so exchanging the pictures only reverses its
                // sign and no new search is needed: 30 becomes -30.
                m_nDx = -m_nDx;
                m_nDy = -m_nDy;
            } else {
                m_nMode = id == kSideBySideItem ? kSideBySide : kRedBlue;
            }
            UpdateModeButtons();
            BuildPreview();
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

bool C3DMergeDlg::OnInitDialog() {
    CDialogControl* barPlace = GetControl(kBarControl);
    if (!barPlace)
        return false;
    m_icons.Free();
    const std::u16string icons = plat::JoinPath(UIResources().skinPaths.skinFolder, u"3dmerge.png");
    if (!m_icons.LoadStrip(icons.c_str(), kIconCell) || m_icons.Count() < 3)
        return false;
    // The template's control only marks the place; the bar is created over its rectangle.
    const plat::Rect place = barPlace->m_rect;
    if (!m_bar.Create(this, m_pWindow, kBarId, place, 2))
        return false;
    // The bar and its buttons lie on the dialog's own background.
    m_bar.m_bBackground = 0;
    // Takes the grey from the low byte of the frame image's middle pixel, so the bar matches the
    // background it lies on.
    if (m_frameImage.HasPixels())
        m_bar.m_nBaseGrey = uint8_t(m_frameImage.Row32(m_frameImage.height / 2)[m_frameImage.width / 2] & 0xFF);
    const int32_t barWidth = place.Width();
    if (!m_bar.AddItem(kSwapItem, plat::Rect{0, 0, 30, 30}, PanelItem::kButton, u"", LookupText(u"dlg3DSwap"),
                       m_icons.At(0)) ||
        !m_bar.AddItem(kSideBySideItem, plat::Rect{50, 0, 80, 30}, PanelItem::kToggle, u"",
                       LookupText(u"dlg3DLeftRight"), m_icons.At(1)) ||
        !m_bar.AddItem(kRedBlueItem, plat::Rect{80, 0, 110, 30}, PanelItem::kToggle, u"", LookupText(u"dlg3DRedBlue"),
                       m_icons.At(2)) ||
        !m_bar.AddItem(kAlignLabel, plat::Rect{120, 0, barWidth, 30}, PanelItem::kLabel, LookupText(u"dlg3DAlign"),
                       u"", nullptr))
        return false;
    AddChild(&m_bar);
    CDialogControl* area = GetControl(kPreviewControl);
    if (!area)
        return false;
    // Must be set before BuildPreview, which fits the picture into this area and builds none while
    // it is empty.
    m_previewArea = area->m_rect;
    m_nMode = kRedBlue;
    UpdateModeButtons();
    BuildPreview();
    return true;
}

bool C3DMergeDlg::WriteMpo(const char16_t* path) {
    if (!path || !m_pLeft || !m_pRight)
        return false;
    // The same regions as in BuildPreview, so the file holds what the preview shows, but cut from
    // the pictures at full size. If the pictures have no common region, the encoding refuses it
    // and nothing is written.
    const plat::Rect rightRegion{m_shown.left + m_nDx, m_shown.top + m_nDy, m_shown.right + m_nDx,
                                 m_shown.bottom + m_nDy};
    int32_t sizes[2] = {};
    MpoBuffer encoded[2];
    // The two encodings are independent: they run side by side.
    plat::ParallelFor(0, 2, [&](int64_t k) {
        encoded[k].reset(k == 0 ? EncodeJpegRegion(m_pLeft, m_shown, &sizes[0])
                                : EncodeJpegRegion(m_pRight, rightRegion, &sizes[1]));
    });
    if (!encoded[0] || !encoded[1])
        return false;
    uint8_t templ[kMpoTemplateMaxBytes];
    size_t templSize = 0;
    {
        plat::CFile file;
        if (!file.Open(m_templatePath, plat::CFile::modeRead))
            return false;
        // Reads at most the size of the buffer. A shorter template is normal, so an error is asked
        // for separately and not judged by the count.
        templSize = file.Read(templ, sizeof templ);
        if (file.Failed())
            return false;
    }
    std::vector<uint8_t> bytes;
    if (!AssembleMpo(encoded[0].get(), size_t(sizes[0]), encoded[1].get(), size_t(sizes[1]), templ, templSize, &bytes))
        return false;
    plat::CAtomicFile out;
    // The file is complete only with Commit; if any of the three steps fails, the output is
    // abandoned.
    if (!out.Open(path) || !out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
        out.Abandon();
        return false;
    }
    return true;
}

void C3DMergeDlg::OnOK() {
    SaveAsRequest request;
    request.initialName = m_szOutput;
    request.defaultExt = u"mpo";
    request.filter = LookupText(u"mpofile");
    request.askOverwrite = true;
    std::u16string chosen;
    if (ShowSaveAs(request, chosen)) {
        bool written = false;
        {
            // The inner block ends the busy display before a message box can appear.
            CBusyIndicator busy(m_pWindow);
            written = WriteMpo(chosen.c_str());
        }
        if (!written) {
            ShowMessageBox(LookupText(u"unexpect"), MB_ICON_ERROR, MB_BUTTONS_OK);
            // A failed write leaves the dialog open with the pair and its shift intact, so another
            // place can be chosen.
            return;
        }
    }
    if (UpdateData(true))
        EndDialog(1);
}
