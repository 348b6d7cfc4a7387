/*
 * Prints one picture on one sheet, at a size and placement the user sets against a preview. The
 * printer is chosen first, because its printable area fixes the largest size. Edits and menus then
 * change the print size in inches and two placement values, from which both the preview and the
 * device rectangle are worked out. On OK the picture is reduced from the deeper source if that has
 * pixels to spare, and then sent through the print manager as a job of one page. Width and height
 * stay in the picture's proportions, apart from the cut to hundredths.
 */
#include "enlarger/PrintSingleDlg.h"

#include <algorithm>
#include <cmath>

#include "engine/ImageSize.h"
#include "enlarger/KeyText.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/Edit.h"
#include "ui/resources/Primitives.h"

namespace {

constexpr uint32_t kPaperColour = 0xFFE6E6E6;
// The index is the placement value itself, 0 to 2, and also the offset of the menu item's id, so
// the order must match PlacementOffset.
const char16_t* const kHorizontalKeys[3] = {u"Left", u"Center", u"Right"};
const char16_t* const kVerticalKeys[3] = {u"Top", u"Center", u"Bottom"};

// Cuts instead of rounding, so 5.337 becomes 5.33 and a side is not pushed above its maximum.
double CutToHundredths(double v) { return int64_t(v * 100) / 100.0; }

}  // namespace

bool ReadEditNumber(const CEditSprite* edit, double& value) {
    if (!edit)
        return false;
    std::u16string text = edit->GetText();
    if (text.size() > 32)
        text.resize(32);
    return plat::ParseDouble(text, value);
}

// With paper 8 and print 5 the offsets are 0, 1.5 and 3. Values other than 0 and 1 count as the
// far edge.
double PlacementOffset(int32_t placement, double paper, double print) {
    return placement == 0 ? 0 : placement == 1 ? (paper - print) / 2 : paper - print;
}

CSinglePrintDlg::CSinglePrintDlg() = default;

CSinglePrintDlg::~CSinglePrintDlg() {
    // The menu is a member of the dialog but is shown by the window, so it is taken out of the
    // window before it is destroyed.
    if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(&m_menu);
}

bool CSinglePrintDlg::OnInitDialog() {
    // The pictures are tested before SelectPrinter, so no printer dialog opens when there is
    // nothing to print. Cancelling that dialog stops this one too.
    if (!m_pSource || !m_pSource->HasPixels() || !m_picture.HasPixels() || !m_print.SelectPrinter())
        return false;
    m_pHorizontalButton = dynamic_cast<CSButton*>(GetControl(kHorizontalButton));
    m_pVerticalButton = dynamic_cast<CSButton*>(GetControl(kVerticalButton));
    m_pWidthEdit = dynamic_cast<CEditSprite*>(GetControl(kWidthEdit));
    m_pHeightEdit = dynamic_cast<CEditSprite*>(GetControl(kHeightEdit));
    CDialogControl* preview = GetControl(kPreview);
    if (!m_pHorizontalButton || !m_pVerticalButton || !m_pWidthEdit || !m_pHeightEdit || !preview)
        return false;
    m_pHorizontalButton->m_bDropMark = 1;
    m_pVerticalButton->m_bDropMark = 1;
    // With digits and the point alone allowed, a sign or an exponent cannot be typed.
    for (CEditSprite* edit : {m_pWidthEdit, m_pHeightEdit}) {
        edit->m_nFilterMode = CEditSprite::kFilterListed;
        plat::StrCopy(edit->m_szAllowed, 256, u"0123456789.");
        edit->m_nMaxLength = 8;
    }
    if (!m_menu.m_pWindow && !m_menu.Create(nullptr, m_pWindow, kHorizontalButton, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    m_previewRect = preview->m_rect;
    m_print.GetPaperInches(m_fPaperWidth, m_fPaperHeight);

    const double w = m_picture.width, h = m_picture.height;
    // Compares the two shapes by cross-multiplying. For paper 8 x 10.5 and a picture of 3000 x
    // 2000, 31500 > 16000, so the width is the limit and the print is 8 x 5.333 inches. Otherwise
    // the full height is used.
    if (m_fPaperHeight * w > m_fPaperWidth * h) {
        m_fPrintWidth = m_fPaperWidth;
        m_fPrintHeight = m_fPaperWidth * h / w;
    } else {
        m_fPrintHeight = m_fPaperHeight;
        m_fPrintWidth = m_fPaperHeight * w / h;
    }
    // The maximum must be set before ApplySize, which clamps to it. It keeps the uncut 5.333,
    // while the print height becomes 5.33.
    m_fMaxWidth = m_fPrintWidth;
    m_fMaxHeight = m_fPrintHeight;
    ApplySize(kApplyBoth);
    UpdateCaptions();
    return true;
}

void CSinglePrintDlg::OnShow() {
    if (m_pWidthEdit && m_pWindow)
        m_pWindow->SetFocusSprite(m_pWidthEdit, false);
}

// The mode names the edit being typed in, which is left alone so that the user's text is not
// replaced. The other side follows from it, and kApplyBoth goes by the width and rewrites both
// edits. The second side is computed before either is cut to hundredths, so the first cut does not
// carry into it.
void CSinglePrintDlg::ApplySize(int32_t mode) {
    const double w = m_picture.width, h = m_picture.height;
    {
        CDrawLock lock(this);
        if (mode != kApplyHeight) {
            m_fPrintWidth = std::min(m_fPrintWidth, m_fMaxWidth);
            m_fPrintHeight = h * m_fPrintWidth / w;
        } else {
            m_fPrintHeight = std::min(m_fPrintHeight, m_fMaxHeight);
            m_fPrintWidth = w * m_fPrintHeight / h;
        }
        m_fPrintWidth = CutToHundredths(m_fPrintWidth);
        m_fPrintHeight = CutToHundredths(m_fPrintHeight);
        m_bDirty = 1;
    }
    if (mode != kApplyWidth && m_pWidthEdit)
        m_pWidthEdit->SetText(plat::Format(u"%g", m_fPrintWidth).c_str());
    if (mode != kApplyHeight && m_pHeightEdit)
        m_pHeightEdit->SetText(plat::Format(u"%g", m_fPrintHeight).c_str());
}

void CSinglePrintDlg::OnSizeEdited(bool width) {
    double v = 0;
    if (!ReadEditNumber(width ? m_pWidthEdit : m_pHeightEdit, v))
        return;
    const double maximum = width ? m_fMaxWidth : m_fMaxHeight;
    // With a maximum of 8, typing 9 gives 8, and the last line then rewrites both edits.
    const double x = std::min(v, maximum);
    // Written as a negation so that a NaN is refused as well. A value still being typed, such as
    // "0.", leaves the last size in force.
    if (!(x > 0.1))
        return;
    const double w = m_picture.width, h = m_picture.height;
    {
        CDrawLock lock(this);
        if (width) {
            m_fPrintWidth = x;
            m_fPrintHeight = h * x / w;
        } else {
            m_fPrintHeight = x;
            m_fPrintWidth = w * x / h;
        }
    }
    // A cut value rewrites both edits; otherwise the typed one stays as typed.
    ApplySize(v <= maximum ? (width ? kApplyWidth : kApplyHeight) : kApplyBoth);
}

void CSinglePrintDlg::UpdateCaptions() {
    if (m_pHorizontalButton)
        m_pHorizontalButton->SetCaption(KeyText(kHorizontalKeys[std::clamp(m_nHorizontal, 0, 2)]));
    if (m_pVerticalButton)
        m_pVerticalButton->SetCaption(KeyText(kVerticalKeys[std::clamp(m_nVertical, 0, 2)]));
}

void CSinglePrintDlg::SetPlacement(bool horizontal, int32_t value) {
    {
        CDrawLock lock(this);
        (horizontal ? m_nHorizontal : m_nVertical) = std::clamp(value, 0, 2);
        m_bDirty = 1;
    }
    UpdateCaptions();
}

void CSinglePrintDlg::ShowMenu(bool horizontal) {
    CSButton* button = horizontal ? m_pHorizontalButton : m_pVerticalButton;
    if (!button || !m_pWindow)
        return;
    m_menu.Release(0);
    // The ids run on from the first one, so OnSpriteMessage gets the placement back by subtracting
    // it.
    const uint32_t first = horizontal ? kLeft : kVerticalTop;
    const char16_t* const* keys = horizontal ? kHorizontalKeys : kVerticalKeys;
    for (uint32_t i = 0; i < 3; ++i)
        m_menu.AddItem(keys[i], first + i, KeyText(keys[i]), nullptr, nullptr, nullptr);
    plat::Point corner{button->Width(), 0};
    button->PointToWindow(corner);
    m_pWindow->PopupMenuAt(&m_menu, corner, true, true, this);
}

int32_t CSinglePrintDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_COMMAND) {
        const int32_t id = int32_t(message->wparam);
        if (id == kHorizontalButton || id == kVerticalButton)
            ShowMenu(id == kHorizontalButton);
    } else if (message && message->code == SM_MENU_ITEM) {
        const uint32_t id = uint32_t(message->wparam);
        if (id >= kLeft && id < kLeft + 3)
            SetPlacement(true, int32_t(id - kLeft));
        else if (id >= kVerticalTop && id < kVerticalTop + 3)
            SetPlacement(false, int32_t(id - kVerticalTop));
    } else if (message && message->code == SM_EDIT_CHANGED) {
        if (message->data == static_cast<void*>(m_pWidthEdit))
            OnSizeEdited(true);
        else if (message->data == static_cast<void*>(m_pHeightEdit))
            OnSizeEdited(false);
    }
    // The base class gets every message, including those already handled here.
    return CDialogSprite::OnSpriteMessage(message);
}

// Fits the paper's shape into the preview and centres it. For paper 8 x 10 in a preview of 300 x
// 200, s is 300 - 160 = 140 and 70 pixels come off each side. An odd s takes its extra pixel from
// the right or the bottom. Without a paper size the whole preview is returned.
plat::Rect CSinglePrintDlg::PaperRect() const {
    plat::Rect r = m_previewRect;
    const int32_t W = r.right - r.left, H = r.bottom - r.top;
    if (m_fPaperWidth <= 0 || m_fPaperHeight <= 0)
        return r;
    if (m_fPaperWidth * H <= m_fPaperHeight * W) {
        const int32_t s = int32_t(W - H * m_fPaperWidth / m_fPaperHeight);
        r.left += s / 2;
        r.right = r.right + s / 2 - s;
    } else {
        const int32_t s = int32_t(H - W * m_fPaperHeight / m_fPaperWidth);
        r.top += s / 2;
        r.bottom = r.bottom + s / 2 - s;
    }
    return r;
}

// Gives printer dots from the corner of the printable area; PrintPixelBuffer adds the margins. At
// 300 dpi a 5-inch print centred on 8 inches starts at dot 450 and ends at 1950. The extent is
// converted apart from the offset, so moving the print does not change its size in dots.
plat::Rect CSinglePrintDlg::DeviceRect() const {
    const double dx = m_print.m_devMode.dmPrintQuality, dy = m_print.m_devMode.dmYResolution;
    const double x0 = PlacementOffset(m_nHorizontal, m_fPaperWidth, m_fPrintWidth);
    const double y0 = PlacementOffset(m_nVertical, m_fPaperHeight, m_fPrintHeight);
    plat::Rect r;
    r.left = int32_t(dx * x0);
    r.right = r.left + int32_t(dx * m_fPrintWidth);
    r.top = int32_t(dy * y0);
    r.bottom = r.top + int32_t(dy * m_fPrintHeight);
    return r;
}

bool CSinglePrintDlg::Draw(uint32_t now) {
    const bool drawn = CDialogSprite::Draw(now);
    if (!drawn || !m_backBuffer.HasPixels() || !m_picture.HasPixels())
        return drawn;
    plat::Rect paper = PaperRect();
    FillRectAlpha(&m_backBuffer, paper, kPaperColour, 255);
    const int32_t W = paper.right - paper.left, H = paper.bottom - paper.top;
    const double x0 = PlacementOffset(m_nHorizontal, m_fPaperWidth, m_fPrintWidth);
    const double y0 = PlacementOffset(m_nVertical, m_fPaperHeight, m_fPrintHeight);
    // Scales inches to preview pixels, rounded to the nearest. On a paper 160 pixels wide for 8
    // inches, a 5-inch print takes 100 pixels and, when centred, starts 30 pixels in.
    const int32_t pw = int32_t(W * m_fPrintWidth / m_fPaperWidth + 0.5);
    const int32_t ph = int32_t(H * m_fPrintHeight / m_fPaperHeight + 0.5);
    if (pw > 1 && ph > 1) {
        OwnedBitmap32 scaled;
        if (m_picture.ScaleTo(&scaled, uint32_t(pw), uint32_t(ph), 2, nullptr))
            AlphaBlendOnto(&m_backBuffer, &scaled, paper.left + int32_t(W * x0 / m_fPaperWidth),
                           paper.top + int32_t(H * y0 / m_fPaperHeight), false, &paper, 256);
        m_deviceRect = DeviceRect();
    }
    return true;
}

void CSinglePrintDlg::PrintPicture() {
    // From the values of now, not of the last preview drawn.
    plat::Rect device;
    {
        CDrawLock lock(this);
        // Draw sets this rectangle when it shows the picture, so an edit made since then would
        // otherwise be missed.
        device = m_deviceRect = DeviceRect();
    }
    // The target is 300 pixels per inch whatever the printer's resolution. A 6 x 4 inch print
    // needs 1800 x 1200, so a source of 3000 x 2000 is reduced, while one 1500 pixels wide fails
    // the width test and m_picture goes out as it is.
    const int32_t tw = int32_t(m_fPrintWidth * 300), th = int32_t(m_fPrintHeight * 300);
    // A size beyond the picture's own pixels prints them stretched to the
    // rectangle; only a reduction makes new pixels.
    if (tw != int32_t(m_pSource->width) && tw <= int32_t(m_pSource->width) && th <= int32_t(m_pSource->height)) {
        OwnedBitmap64 reduced;
        bool ok = false;
        {
            plat::Rect centred{};
            if (m_pWindow)
                m_pWindow->ShowBusyIndicator(centred);
            CImageSize sizer;
            ok = sizer.ResizeDownHQ(m_pSource, &reduced, tw, th) != 0;
            if (m_pWindow)
                m_pWindow->HideBusyIndicator();
        }
        OwnedBitmap32 picture;
        if (!ok || !picture.Create(reduced.width, reduced.height))
            return;
        // Both buffers hold four components to the pixel, so one index serves for both.
        for (uint64_t i = 0; i < reduced.pixelCount; ++i)
            WorkingPixelToBgra8(reduced.pixels + i * 4, picture.pixels + i * 4);
        // The reduced picture replaces the one Draw scales its preview from, hence the lock. The
        // device rectangle depends on inches, not pixels, so it still holds.
        CDrawLock lock(this);
        TakePixels<Bitmap32>(&m_picture, &picture);
    }
    if (!m_print.StartPrintDoc())
        return;
    m_print.StartPage();
    m_print.PrintPixelBuffer(&m_picture, device);
    m_print.EndPage();
    m_print.EndDoc();
    // The destination taken in OnInitDialog is let go after its one job.
    m_print.DeleteDC();
}

void CSinglePrintDlg::OnOK() {
    // Printing runs to its end before the dialog closes, because it works on the dialog's own
    // pictures, sizes and window.
    PrintPicture();
    UpdateData(true);
    EndDialog(1);
}
