/*
 * Lets the user mark a quadrilateral on the canvas and hands its corners to the perspective crop.
 * A mouse move without a drag runs HitTest, which leaves the part under the pointer in m_nHitPart;
 * the next press acts on that part, and DragTo then builds the rectangle or moves one corner.
 * Corners are in canvas coordinates, while the apply button's rectangle is in overlay coordinates
 * and comes from DrawOverlay, so the button can be hit only after it was drawn. The button and the
 * double click apply, then hide, then drop the tool, because Deactivate asks about a quadrilateral
 * still shown.
 */
#include "editor/FreeCropTool.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "editor/CropTools.h"
#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "editor/ToolSet.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/UndoHistory.h"
#include "platform/Path.h"
#include "platform/WindowMessages.h"
#include "shell/PictureDemo.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace freecroptool {

constexpr uint32_t kOutlineColour = 0xFFE6E6E6u;
constexpr int32_t kApplySide = 24;
constexpr int32_t kHandleReach = 5;

plat::Rect SortedRect(plat::Point a, plat::Point b) {
    return plat::Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

}  // namespace freecroptool


CFreeCropTool::CFreeCropTool() = default;
CFreeCropTool::~CFreeCropTool() = default;

CZKDoc* CFreeCropTool::Doc() const { return m_pView ? m_pView->m_pDoc : nullptr; }

void CFreeCropTool::Redraw() {
    if (m_pView)
        m_pView->InvalidateOverlay();
}

void CFreeCropTool::DropTool() {
    if (m_pView && m_pView->m_pPage)
        DeactivateCurrentTool(m_pView->m_pPage);
}

// Resetting m_newRect makes DragTo see the next rectangle as changed, even if it equals the one
// just removed. The caller asks for the redraw.
void CFreeCropTool::Hide() {
    m_bShown = 0;
    m_newRect = plat::Rect{-1, -1, -1, -1};
}

// An empty rectangle leaves the earlier corners as they were. On a 100 by 80 canvas, a drag from
// (90, 70) to (-5, 200) is sorted to -5, 70, 90, 200 and clamped to 0, 70, 90, 79.
void CFreeCropTool::SetFromRect(plat::Rect r) {
    r = freecroptool::SortedRect(plat::Point{r.left, r.top}, plat::Point{r.right, r.bottom});
    if (r.right == r.left || r.bottom == r.top)
        return;
    const CZKDoc* doc = Doc();
    const int32_t w = doc ? int32_t(doc->width) : 0, h = doc ? int32_t(doc->height) : 0;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, w - 1);
    r.bottom = std::min(r.bottom, h - 1);
    m_corners[kTL] = plat::Point{r.left, r.top};
    m_corners[kTR] = plat::Point{r.right, r.top};
    m_corners[kBL] = plat::Point{r.left, r.bottom};
    m_corners[kBR] = plat::Point{r.right, r.bottom};
    m_bShown = 1;
    m_newRect = r;
    Redraw();
}

// Corners are corrected in the order top left, top right, bottom left, bottom right, so the result
// depends on which one was dragged. With the right corners at x 80, a top left dragged to 100 is
// stopped at 70. With the left corners at 60, a bottom right dragged to 50 stays there and pushes
// both of them to 40.
void CFreeCropTool::ConstrainCorners() {
    plat::Point &tl = m_corners[kTL], &tr = m_corners[kTR], &bl = m_corners[kBL], &br = m_corners[kBR];
    const int32_t g = kMinGap;
    tl.x = std::min(tl.x, tr.x - g);
    tl.x = std::min(tl.x, br.x - g);
    tl.y = std::min(tl.y, bl.y - g);
    tl.y = std::min(tl.y, br.y - g);
    tr.x = std::max(tr.x, bl.x + g);
    tr.x = std::max(tr.x, tl.x + g);
    tr.y = std::min(tr.y, bl.y - g);
    tr.y = std::min(tr.y, br.y - g);
    bl.x = std::min(bl.x, tr.x - g);
    bl.x = std::min(bl.x, br.x - g);
    bl.y = std::max(bl.y, tl.y + g);
    bl.y = std::max(bl.y, tr.y + g);
    br.x = std::max(br.x, tl.x + g);
    br.x = std::max(br.x, bl.x + g);
    br.y = std::max(br.y, tl.y + g);
    br.y = std::max(br.y, tr.y + g);
    const CZKDoc* doc = Doc();
    const int32_t w = doc ? int32_t(doc->width) : 2, h = doc ? int32_t(doc->height) : 2;
    for (plat::Point& c : m_corners) {
        // The clamp comes last, so the canvas bounds win over the gap: a bottom right at x 5 first
        // sends the left corners to -5, and they end at 1. The inner max keeps the upper bound
        // from falling below the lower one, which std::clamp requires.
        c.x = std::clamp(c.x, 1, std::max(w - 1, 1));
        c.y = std::clamp(c.y, 1, std::max(h - 1, 1));
    }
    Redraw();
}

void CFreeCropTool::HitTest(plat::Point p) {
    int32_t cursor = -1;
    if (!m_bShown) {
        m_nHitPart = kPartNew;
        cursor = 10;
    } else {
        m_nHitPart = kPartNone;
        const double zoom = m_pView && m_pView->m_dZoom > 0 ? m_pView->m_dZoom : 1.0;
        // Keeps the reach near 6 screen pixels: 12 canvas pixels at zoom 0.5. From zoom 2 upwards
        // the minimum of 3 canvas pixels holds.
        const int32_t tolerance = std::max(3, int32_t(6.0 / zoom));
        for (int i = 0; i < 4; ++i)
            if (std::abs(p.x - m_corners[i].x) < tolerance && std::abs(p.y - m_corners[i].y) < tolerance) {
                m_nHitPart = i;
                cursor = 4;
                break;
            }
        // Corners are tried first, so a corner lying over the apply button wins. An empty
        // m_applyRect matches no point.
        if (m_nHitPart == kPartNone) {
            const plat::Point o = m_pView ? m_pView->CanvasToOverlay(p) : p;
            if (o.x >= m_applyRect.left && o.x < m_applyRect.right && o.y >= m_applyRect.top &&
                o.y < m_applyRect.bottom) {
                m_nHitPart = kPartApply;
                cursor = 9;
            }
        }
    }
    if (m_pView)
        m_pView->SetToolCursor(cursor);
}

void CFreeCropTool::DragTo(plat::Point p) {
    m_newRect = freecroptool::SortedRect(plat::Point{m_newRect.left, m_newRect.top}, plat::Point{m_newRect.right, m_newRect.bottom});
    if (m_nHitPart >= kTL && m_nHitPart <= kBR) {
        m_corners[m_nHitPart] = p;
        ConstrainCorners();
    } else if (m_nHitPart == kPartNew) {
        // Measured from the press point, so dragging up or to the left works too; an unchanged
        // rectangle causes no redraw.
        const plat::Rect r = freecroptool::SortedRect(m_press, p);
        if (r.left != m_newRect.left || r.top != m_newRect.top || r.right != m_newRect.right ||
            r.bottom != m_newRect.bottom)
            SetFromRect(r);
    }
}

int32_t CFreeCropTool::OnLButtonDown(int32_t button, plat::Point point) {
    if (!button || !m_pView)
        return 1;
    // The part comes from the last mouse move, not from this point. Hide must come before
    // DropTool, since Deactivate would otherwise ask about the crop and apply it again.
    if (m_nHitPart == kPartApply) {
        Apply();
        Hide();
        DropTool();
        return 1;
    }
    if (m_bDragging || m_nHitPart == kPartNone)
        return 1;
    m_bGesture = 1;
    if (m_pView->m_pWindow)
        m_pView->m_pWindow->SetMouseCapture(m_pView);
    m_bDragging = 1;
    if (m_nHitPart == kPartNew)
        m_press = m_pView->ViewToCanvas(point);
    return 1;
}

int32_t CFreeCropTool::OnLButtonUp(int32_t button, plat::Point point) {
    if (!button || !m_pView)
        return 1;
    if (m_bDragging) {
        if (m_nHitPart == kPartNew)
            SetFromRect(freecroptool::SortedRect(m_press, m_pView->ViewToCanvas(point)));
        // The drag state is cleared before the capture is released, so OnCaptureLost finds no
        // gesture to cancel. The part stays kPartNone until the next mouse move tests again.
        m_nHitPart = kPartNone;
        m_bDragging = 0;
        m_bGesture = 0;
        if (m_pView->m_pWindow)
            m_pView->m_pWindow->ReleaseMouseCapture(m_pView);
    } else if (m_nHitPart == kPartNone && !PointInQuad(m_corners, m_pView->ViewToCanvas(point))) {
        // A click beside the quadrilateral removes it; one inside keeps it, so
        // that a double click there applies it.
        Hide();
        Redraw();
    }
    return 1;
}

int32_t CFreeCropTool::OnLButtonDblClk(int32_t /*button*/, plat::Point /*point*/) {
    if (m_bShown) {
        Apply();
        Hide();
        DropTool();
    }
    return 1;
}

int32_t CFreeCropTool::OnMouseMove(int32_t /*button*/, plat::Point /*previous*/, plat::Point point) {
    if (!m_pView)
        return 1;
    const plat::Point p = m_pView->ViewToCanvas(point);
    if (m_bDragging)
        DragTo(p);
    else
        HitTest(p);
    return 1;
}

// Ends the drag but keeps the corners where they were last moved. The capture is not released
// here.
void CFreeCropTool::CancelOperation() {
    if (!m_bDragging)
        return;
    m_nHitPart = kPartNone;
    m_bDragging = 0;
    m_bGesture = 0;
}

int32_t CFreeCropTool::Activate() {
    CZKDoc* doc = Doc();
    if (!doc)
        return 0;
    if (doc->LayerCount() > 1) {
        ShowMessageBox(LookupText(u"freecropnolayer"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return 0;
    }
    const Plane8& mask = doc->selection;
    // A mask that exists but holds only zeros does not count as a selection, so it raises no
    // question by itself.
    const bool selected =
        mask.HasPixels() && std::any_of(mask.pixels, mask.pixels + size_t(mask.width) * mask.height,
                                        [](uint8_t v) { return v != 0; });
    if ((selected || !doc->areas.empty()) &&
        ShowMessageBox(LookupText(u"freecropwarning"), MB_ICON_QUESTION, MB_BUTTONS_YESNO) == MB_RESULT_NO) {
        DropTool();
        return 0;
    }
    // Doc returned a document, so m_pView is known to be set here.
    m_pView->ZoomToFit();
    m_bDragging = 0;
    m_bGesture = 0;
    m_nHitPart = kPartNone;
    m_applyRect = plat::Rect{};
    Hide();
    Redraw();
    return 1;
}

// The question is asked only while a quadrilateral is shown; paths that have already applied it
// call Hide first.
void CFreeCropTool::Deactivate() {
    if (m_bShown && ShowMessageBox(LookupText(u"Cropwarning"), MB_ICON_WARNING, MB_BUTTONS_YESNO) == MB_RESULT_YES)
        Apply();
    Hide();
    m_bDragging = 0;
}

int32_t CFreeCropTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!CTool::InitTool(id, icon, text))
        return 0;
    if (!CreateToolPanel(this, &m_panel, plat::Rect{0, 0, 100, 40}, true))
        return 0;
    // Images and items are emptied before they are filled, so a repeated call does not add a
    // second button. The option panel is set last, once each step before it has succeeded.
    m_images.Free();
    if (!m_images.LoadStrip(plat::JoinPath(UIResources().skinPaths.basicFolder, u"ok.png").c_str(), freecroptool::kApplySide))
        return 0;
    m_panel.m_items.clear();
    if (!m_panel.AddItem(kDemoItem, plat::Rect{0, 5, 100, 35}, PanelItem::kButton, LookupText(u"demonstration"),
                         nullptr, nullptr))
        return 0;
    m_pOptionPanel = &m_panel;
    return 1;
}

void CFreeCropTool::OnPanelMessage(SpriteMessage* message) {
    if (!message || message->code != SM_PANEL_ITEM_CLICK || int32_t(message->wparam) != kDemoItem)
        return;
    const std::u16string path = plat::JoinPath(UIResources().skinPaths.basicFolder, u"freecropdemo.jpg");
    ShowPictureDemo(path.c_str(), LookupText(u"demonstration"));
}

// Returning 1 for every key marks it as taken, so the view does not offer it again through OnChar.
int32_t CFreeCropTool::OnKeyDown(int32_t key) {
    if (key == plat::VK_ESCAPE)
        DropTool();
    return 1;
}

int32_t CFreeCropTool::Apply() {
    return ApplyDocumentCrop(m_pView, Doc(), u"hisfreecrop", [&](CZKDoc* doc) {
        return PerspectiveCropCanvas(&m_perspective, doc, m_corners);
    });
}

void CFreeCropTool::DrawOverlay(Bitmap32* overlay) {
    if (!overlay || !overlay->HasPixels())
        return;
    std::memset(overlay->pixels, 0, size_t(overlay->width) * overlay->height * 4);
    // Emptied before the early return, so the button cannot be hit while it is not drawn.
    m_applyRect = plat::Rect{};
    if (!m_bShown || !m_pView)
        return;
    plat::Point o[4];
    for (int i = 0; i < 4; ++i)
        o[i] = m_pView->CanvasToOverlay(m_corners[i]);
    CSkinImages& skin = UIResources().skinImages;
    // The pen starts at the top left and the loop goes round the outline. Plain index order would
    // cross from top right to bottom left.
    skin.Pen() = o[kTL];
    for (int i : {kTR, kBR, kBL, kTL})
        DrawLineAA(skin, overlay, o[i], freecroptool::kOutlineColour, 10, false, 255);
    if (const Bitmap32* handle = skin.icons.At(kIconIndicator))
        for (const plat::Point& p : o)
            AlphaBlendOnto(overlay, handle, p.x - freecroptool::kHandleReach, p.y - freecroptool::kHandleReach, true, nullptr, 256);
    if (const Bitmap32* button = m_images.At(0)) {
        // The mean of the corners is the button's top left, not its centre: corners spanning (0,
        // 0) to (100, 80) put it at (50, 40). HitTest reads the rectangle stored below.
        const plat::Point at{(o[0].x + o[1].x + o[2].x + o[3].x) / 4, (o[0].y + o[1].y + o[2].y + o[3].y) / 4};
        AlphaBlendOnto(overlay, button, at.x, at.y, true, nullptr, 256);
        m_applyRect = plat::Rect{at.x, at.y, at.x + int32_t(button->width), at.y + int32_t(button->height)};
    }
}
