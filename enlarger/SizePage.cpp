/*
 * Lets the user set the enlarged size by zoom factor, width, height or resolution. The target size
 * in pixels is the state that counts; the edits merely show it in the current unit. Messages
 * arrive in OnSpriteMessage, a typed side or a zoom item sets one side, DerivedSide works out the
 * other from the source's proportions, and the owner is told the new target. Changing unit or
 * resolution rewrites the texts but leaves the target pixels alone. Rejected typing keeps the last
 * good target, which is written back when the field loses focus, on Enter or on a click on the
 * page.
 */
#include "enlarger/SizePage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "enlarger/CropDlg.h"
#include "enlarger/KeyText.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr uint32_t kBracketColour = SkinPixel(230, 230, 230);
constexpr double kInchesPerCentimetre = 0.39370078740157477;

const char16_t* const kUnitKeys[] = {TextKey(u"ePixel"), TextKey(u"eInch"), TextKey(u"eCM")};
// The button shows the unit's symbol, which fits it; the menu the full names.
const char16_t* const kUnitSymbolKeys[] = {TextKey(u"ePixelShort"), TextKey(u"eInchShort"), TextKey(u"eCMShort")};

// Gives "2x" for 2, "1.5x" for 1.5 and "1/4" for 0.25. The divisor is cut, not rounded: 0.34 would
// read "1/2", as 1 / 0.34 is 2.94. A factor must be above zero.
std::u16string ZoomCaption(double factor) {
    return factor >= 1 ? plat::Format(u"%gx", factor) : plat::Format(u"1/%d", int32_t(1 / factor));
}

}  // namespace

// Scales one side by the source's proportions: a width of 1000 from a 3000 by 2000 source gives
// 1000 * 2000 / 3000 = 666, cut down. The product is formed in 64 bits because two large sides
// overflow 32. The result is at least 1, and without a source side the given side is returned, so
// there is no division by zero.
int32_t DerivedSide(int32_t side, int32_t sourceOther, int32_t sourceSide) {
    if (sourceSide <= 0)
        return std::max(side, 1);
    return int32_t(std::max<int64_t>(int64_t(side) * sourceOther / sourceSide, 1));
}

// The base class handles the message first, so the edit has dealt with losing the focus before the
// page rewrites its text. Under a parent of another type the edit behaves like a plain one.
int32_t CSizeEdit::OnSpriteMessage(SpriteMessage* message) {
    const int32_t result = CEditSprite::OnSpriteMessage(message);
    if (message && message->code == SM_FOCUS_CHANGED && message->wparam == 0)
        if (auto* frame = dynamic_cast<CImageSizePage*>(m_pParent))
            frame->OnEditLeft(this);
    return result;
}

CImageSizePage::CImageSizePage(const char16_t* title) : CSTabPage(title) {}

CImageSizePage::~CImageSizePage() = default;

bool CImageSizePage::OnCreate() {
    if (!m_pOwner || !m_pOwner->FrameCurrentSource())
        return false;
    const Bitmap64* source = m_pOwner->FrameCurrentSource();
    // Source and target start equal, which is a scale of 1.
    m_nSourceWidth = m_nTargetWidth = int32_t(source->width);
    m_nSourceHeight = m_nTargetHeight = int32_t(source->height);

    if (!m_zoomBar.Create(this, nullptr, kZoomBar, plat::Rect{2, 2, 234, 45}, 2))
        return false;
    AddChild(&m_zoomBar);
    for (int32_t i = 0; i < kZoomCount; ++i) {
        // Six cells of 39 by 20 to a row: index 7 lands at x 39, y 20. Item ids are the index plus
        // one, which OnZoom and Refresh undo.
        const int32_t x = (i % 6) * 39, y = (i / 6) * 20;
        char16_t caption[PanelItem::kCaptionUnits];
        CopyStringEllipsis(caption, PanelItem::kCaptionUnits, ZoomCaption(kZoomFactors[i]).c_str());
        if (!m_zoomBar.AddItem(i + 1, plat::Rect{x, y, x + 39, y + 20}, PanelItem::kToggle, caption, nullptr,
                               nullptr))
            return false;
    }

    struct Row {
        CSStaticText& label;
        const char16_t* key;
        plat::Rect labelRect;
        CEditSprite& edit;
        int32_t id;
        plat::Rect editRect;
        const char16_t* allowed;
    };
    const Row rows[] = {
        {m_widthLabel, TextKey(u"eWidth"), {5, 50, 80, 70}, m_widthEdit, kWidthEdit, {80, 50, 150, 70},
         u"0123456789."},
        {m_heightLabel, TextKey(u"eHeight"), {5, 70, 80, 90}, m_heightEdit, kHeightEdit, {80, 70, 150, 90},
         u"0123456789."},
        {m_resolutionLabel, TextKey(u"eDpi"), {5, 90, 100, 110}, m_resolutionEdit, kResolutionEdit,
         {100, 90, 150, 110}, u"0123456789"},
    };
    for (const Row& row : rows) {
        if (!row.label.Create(this, nullptr, 0, row.labelRect, 2, KeyText(row.key)))
            return false;
        AddChild(&row.label);
        if (!row.edit.Create(this, nullptr, row.id, row.editRect, 2, u""))
            return false;
        // Keeps the text well inside the 32-unit buffers that TypedPixels and OnTypedResolution
        // read it into.
        row.edit.m_nMaxLength = 8;
        row.edit.m_nFilterMode = CEditSprite::kFilterListed;
        plat::StrCopy(row.edit.m_szAllowed, std::size(row.edit.m_szAllowed), row.allowed);
        AddChild(&row.edit);
    }
    if (!m_unitButton.Create(this, nullptr, kUnitButton, plat::Rect{170, 60, 230, 80}, 2, u"unit", nullptr, 0))
        return false;
    AddChild(&m_unitButton);
    // The menu belongs to the window and is not added as a child of the page, which is why Release
    // has to let it go explicitly.
    if (!m_pWindow || !m_unitMenu.Create(nullptr, m_pWindow, kUnitMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    if (!m_cropButton.Create(this, nullptr, kCropButton, plat::Rect{5, 130, 200, 155}, 2,
                             KeyText(TextKey(u"eCrop")), nullptr, 0))
        return false;
    AddChild(&m_cropButton);
    // Writes into the zoom bar, the edits and the unit button, so it has to wait until all of them
    // are created.
    Refresh();
    m_pWindow->SetFocusSprite(&m_widthEdit, false);
    return true;
}

void CImageSizePage::Release(int32_t flag) {
    if (flag)
        m_unitMenu.Release(flag);
    CSTabPage::Release(flag);
}

// Brings the controls into line with the stored values. A zoom item is checked when its factor
// matches the width's scale within 0.0001: 1500 from 3000 is 0.5 and matches, 1501 is 0.5003 and
// does not.
void CImageSizePage::Refresh() {
    const double scale = m_nSourceWidth ? double(m_nTargetWidth) / m_nSourceWidth : 1.0;
    for (int32_t i = 0; i < kZoomCount; ++i)
        m_zoomBar.SetItemChecked(i + 1, std::fabs(kZoomFactors[i] - scale) < 0.0001 ? 1 : 0);
    // Resolution has no part in a size given in pixels, so its field is disabled in that unit.
    m_resolutionEdit.m_bEnabled = m_nUnit != kPixels ? 1 : 0;
    m_resolutionEdit.MarkAllDirty();
    FormatValue(0);
    FormatValue(1);
    FormatValue(2);
    m_unitButton.SetCaption(KeyText(kUnitSymbolKeys[std::clamp(m_nUnit, 0, 2)]));
}

// Writes field 0 (width), 1 (height) or 2 (resolution). A side of 3000 pixels at 300 per inch
// shows as 3000, 10.00 inches or 25.40 centimetres. A resolution of zero or less divides by 1
// instead.
void CImageSizePage::FormatValue(int32_t which) {
    CEditSprite& edit = which == 0 ? m_widthEdit : which == 1 ? m_heightEdit : m_resolutionEdit;
    const int32_t value = which == 0 ? m_nTargetWidth : which == 1 ? m_nTargetHeight : m_nResolution;
    const double resolution = m_nResolution > 0 ? m_nResolution : 1;
    std::u16string text;
    if (which == 2 || m_nUnit == kPixels)
        text = plat::Format(u"%d", value);
    else if (m_nUnit == kInches)
        text = plat::Format(u"%.2f", value / resolution);
    else
        text = plat::Format(u"%.2f", value * 2.54 / resolution);
    // An unchanged text is left alone, so the caret stays where the user put it.
    if (edit.GetText() != text) {
        edit.SetText(text.c_str());
        edit.MoveCaretToEnd();
    }
}

void CImageSizePage::ApplyTargetToView() {
    if (m_pOwner)
        m_pOwner->FrameTargetSize(m_nTargetWidth, m_nTargetHeight);
}

// Takes a new source size and drops the earlier target. The owner is not told of the new target
// from here.
void CImageSizePage::ResetSizes(int32_t width, int32_t height) {
    m_nSourceWidth = m_nTargetWidth = width;
    m_nSourceHeight = m_nTargetHeight = height;
    Refresh();
}

// Converts typed text to pixels in the current unit: at 300 per inch, 4 inches give 1200 and 10
// centimetres give 1181.1, cut to 1181. On false `pixels` is untouched.
bool CImageSizePage::TypedPixels(CEditSprite& edit, int32_t& pixels) {
    char16_t text[32] = {};
    edit.GetValue(text, std::size(text));
    const double typed = plat::ToDouble(text);
    double value = typed;
    if (m_nUnit == kInches)
        value = m_nResolution * typed;
    else if (m_nUnit == kCentimetres)
        value = m_nResolution * typed * kInchesPerCentimetre;
    // Truncated toward zero, tested before the conversion so no typed number overflows it.
    value = std::trunc(value);
    // Written as a negated range test so that a value which is not a number is refused as well.
    if (!(value >= kTypedMin && value <= kTypedMax))
        return false;
    pixels = int32_t(value);
    return true;
}

// Runs while the user is still typing, so it rewrites the opposite field and leaves the typed one
// alone. For a 3000 by 2000 source, typing a width of 1500 sets the height to 1000. A number out
// of range changes nothing. The zoom marks wait for the next Refresh.
void CImageSizePage::OnTypedSide(bool width) {
    int32_t pixels = 0;
    if (!TypedPixels(width ? m_widthEdit : m_heightEdit, pixels))
        return;
    if (width) {
        m_nTargetWidth = pixels;
        m_nTargetHeight = DerivedSide(pixels, m_nSourceHeight, m_nSourceWidth);
        FormatValue(1);
    } else {
        m_nTargetHeight = pixels;
        m_nTargetWidth = DerivedSide(pixels, m_nSourceWidth, m_nSourceHeight);
        FormatValue(0);
    }
    ApplyTargetToView();
}

// The pixels stay and the shown lengths change: 3000 pixels go from 10.00 to 20.00 inches when 300
// becomes 150. Values out of range, common halfway through typing, are ignored.
void CImageSizePage::OnTypedResolution() {
    char16_t text[32] = {};
    m_resolutionEdit.GetValue(text, std::size(text));
    const int32_t value = plat::ToInt(text);
    if (value < kResolutionMin || value > kResolutionMax)
        return;
    m_nResolution = value;
    FormatValue(0);
    FormatValue(1);
}

// The factor is applied to the longer side, and to the height when both are equal. With the limits
// kept on that side, the derived one cannot exceed the upper limit. Clamping is done in double,
// before the conversion, so a large product cannot overflow the integer.
void CImageSizePage::OnZoom(int32_t item) {
    if (item < 1 || item > kZoomCount)
        return;
    const double factor = kZoomFactors[item - 1];
    if (m_nSourceHeight < m_nSourceWidth) {
        m_nTargetWidth = int32_t(std::clamp(m_nSourceWidth * factor, double(kFactorMin), double(kFactorMax)));
        m_nTargetHeight = DerivedSide(m_nTargetWidth, m_nSourceHeight, m_nSourceWidth);
    } else {
        m_nTargetHeight = int32_t(std::clamp(m_nSourceHeight * factor, double(kFactorMin), double(kFactorMax)));
        m_nTargetWidth = DerivedSide(m_nTargetHeight, m_nSourceWidth, m_nSourceHeight);
    }
    Refresh();
    ApplyTargetToView();
}

void CImageSizePage::ShowUnitMenu() {
    if (!m_pWindow)
        return;
    // Emptied first, because the entries are added afresh at each showing and would otherwise pile
    // up.
    m_unitMenu.Release(0);
    for (uint32_t unit = 0; unit < 3; ++unit)
        m_unitMenu.AddItem(nullptr, kUnitCommand + unit, KeyText(kUnitKeys[unit]), nullptr, nullptr, nullptr);
    // Command numbers are kUnitCommand plus the unit's value, in the order of kUnitKeys.
    // OnSpriteMessage subtracts it again, so the order must stay the same in all these places.
    m_unitMenu.CheckItem(kUnitCommand + uint32_t(m_nUnit), 1);
    // The top right corner of the button, converted from its own coordinates to the window's.
    plat::Point corner{m_unitButton.Width(), 0};
    m_unitButton.PointToWindow(corner);
    m_pWindow->PopupMenuAt(&m_unitMenu, corner, true, true, this);
}

void CImageSizePage::OnCrop() {
    Bitmap64* layer = m_pOwner ? m_pOwner->FrameLayerPixels() : nullptr;
    if (!layer || !layer->HasPixels())
        return;
    // Always the whole first layer, not an earlier crop of it.
    CCropDlg dialog;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CCropDlg::kTemplateId, rect))
        return;
    // The picture and its ratio must be set before RunModal. The dialog borrows the layer's
    // pixels, and the crop reaches the owner just when it ends with 1.
    dialog.m_pPicture = layer;
    dialog.m_nRatioWidth = layer->width;
    dialog.m_nRatioHeight = layer->height;
    if (dialog.RunModal() == 1 && m_pOwner)
        m_pOwner->FrameApplyCrop(dialog.m_crop);
}

// A click on the page replaces half-typed or rejected text with the stored values before the click
// is handled.
void CImageSizePage::OnLButtonDown(plat::Point point, uint32_t flags) {
    Refresh();
    CSTabPage::OnLButtonDown(point, flags);
}

void CImageSizePage::OnEditLeft(const CEditSprite* edit) {
    // Only the field left: the one the keys went to may already hold new typing.
    if (edit == &m_widthEdit)
        FormatValue(0);
    else if (edit == &m_heightEdit)
        FormatValue(1);
    else if (edit == &m_resolutionEdit)
        FormatValue(2);
}

// Enter takes the focused field's text, then Refresh rewrites the fields in their normal form. The
// key goes on to the base class in either case.
void CImageSizePage::OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) {
    if (key == plat::VK_RETURN) {
        // The edit's change messages are still queued behind the key: the
        // typed text is taken now, before the texts are rewritten.
        const CMessageSprite* focus = m_pWindow ? m_pWindow->FocusSprite() : nullptr;
        if (focus == &m_widthEdit || focus == &m_heightEdit)
            OnTypedSide(focus == &m_widthEdit);
        else if (focus == &m_resolutionEdit)
            OnTypedResolution();
        Refresh();
    }
    CSTabPage::OnKeyDown(key, repeat, flags);
}

// Does nothing unless the page is dirty and has a buffer. The buffer is cleared first, as the
// bracket covers a small part of it.
bool CImageSizePage::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    std::memset(m_backBuffer.pixels, 0, m_backBuffer.byteSize);
    // The bracket that ties the width and height rows together.
    CSkinImages& skin = UIResources().skinImages;
    // The pen is set once and each line starts where the last one ended, so the order of the three
    // calls makes the shape. The y values 60 and 80 are the middles of the width row (50 to 70)
    // and the height row (70 to 90).
    skin.Pen() = plat::Point{152, 60};
    DrawLineAA(skin, &m_backBuffer, plat::Point{158, 60}, kBracketColour, 10, false, 255);
    DrawLineAA(skin, &m_backBuffer, plat::Point{158, 80}, kBracketColour, 10, false, 255);
    DrawLineAA(skin, &m_backBuffer, plat::Point{152, 80}, kBracketColour, 10, false, 255);
    MarkAllDirty();
    return true;
}

// Handles the page's own controls, then passes every message on to the base class. Edits and the
// zoom bar are told apart by the sender's address in `data`, so messages from other controls fall
// through.
int32_t CImageSizePage::OnSpriteMessage(SpriteMessage* message) {
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    switch (message->code) {
    case SM_COMMAND:
        if (message->wparam == uint64_t(kUnitButton))
            ShowUnitMenu();
        else if (message->wparam == uint64_t(kCropButton))
            OnCrop();
        break;
    case SM_MENU_ITEM:
        if (message->wparam >= kUnitCommand && message->wparam <= kUnitCommand + kCentimetres) {
            m_nUnit = int32_t(message->wparam - kUnitCommand);
            Refresh();
        }
        break;
    case SM_EDIT_CHANGED:
        if (message->data == &m_widthEdit)
            OnTypedSide(true);
        else if (message->data == &m_heightEdit)
            OnTypedSide(false);
        else if (message->data == &m_resolutionEdit)
            OnTypedResolution();
        break;
    case SM_PANEL_ITEM_CLICK:
        if (message->data == &m_zoomBar)
            OnZoom(int32_t(message->wparam));
        break;
    default:
        break;
    }
    return CSTabPage::OnSpriteMessage(message);
}
