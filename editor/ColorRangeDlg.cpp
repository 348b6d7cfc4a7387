// The colour-range dialog and the tool that runs it.
#include <algorithm>

#include "editor/ColorRangeTool.h"
#include "editor/EditView.h"
#include "editor/SelectTools.h"
#include "imagecore/Document.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/StringTable.h"

namespace colorrangedlg {

// Runs the colour-range dialog and turns its boxes and hue bar into a selection. A changed box or
// hue bar only raises a dirty flag; the dialog's timer message then rebuilds the preview, so
// several changes between two ticks cost one rebuild. UpdateData fills the bound fields, Values
// joins them with the hue bar, and MakeMask builds the mask from both, for the preview as well as
// for OK. The selection stays as it was until OnOK combines the mask with it.
void TellKey(const char16_t* key) { ShowMessageBox(LookupText(key), MB_ICON_INFORMATION, MB_BUTTONS_OK); }

// The busy indicator, centred, while the object lives.
class BusyScope {
public:
    explicit BusyScope(CRenderWindow* window) : window_(window) {
        plat::Rect centred{};
        if (window_)
            window_->ShowBusyIndicator(centred);
    }
    ~BusyScope() {
        if (window_)
            window_->HideBusyIndicator();
    }
    // A copy would hide the indicator a second time when it is destroyed.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CRenderWindow* window_;
};

}  // namespace colorrangedlg

// The dialog is a local, so its controls and preview image end with this call. The result is 0
// whether or not the dialog could be built.
int32_t CColorRangeTool::Activate() {
    if (!m_pView || !m_pView->m_pDoc)
        return 0;
    CSelColorDlg dialog(m_pView);
    dialog.m_nFramePeriod = CSelColorDlg::kTimerFrames;
    plat::Rect rect{};
    if (dialog.CreateFromTemplate(CSelColorDlg::kTemplate, rect))
        dialog.RunModal();
    return 0;
}

CSelColorDlg::CSelColorDlg(CSEditView* view) : m_pView(view) {}

// The menu is a member but is listed with the window, not among the children. It has to leave that
// list before its storage goes, or the window would keep a dangling pointer.
CSelColorDlg::~CSelColorDlg() {
    if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(&m_presetMenu);
}

bool CSelColorDlg::OnInitDialog() {
    m_nSource = 1;
    m_nPreviewMode = kColorPreviewTransparent;
    m_nHue = m_nHighlight = m_nMidtone = m_nShadow = m_nEdge = 0;
    CDialogControl* hue = GetControl(kHue);
    CDialogControl* previewButton = GetControl(kPreviewButton);
    // Both controls are used below for placing others, so a template without them stops the dialog
    // before anything is created.
    if (!hue || !previewButton)
        return false;
    // The hue bar under the hue check box.
    const plat::Rect h = hue->m_rect;
    // Ten below the box: a box from 100 to 120 puts the bar at 130 to 162.
    const int32_t top = h.top + (h.bottom - h.top) + 10;
    if (!m_selector.Create(this, m_pWindow, kSelectorId, plat::Rect{h.left + 10, top, h.right - 10, top + 32}, 2))
        return false;
    AddChild(&m_selector);
    // Without a parent, since it pops up over the window; the destructor takes it out again.
    if (!m_presetMenu.Create(nullptr, m_pWindow, kPresetMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    const plat::Rect b = previewButton->m_rect;
    // The max calls keep the view at least one pixel wide and high: a button at 60 would give a
    // bottom of 20, which becomes 41.
    if (!m_preview.Create(this, m_pWindow, kPreviewId,
                          plat::Rect{b.left, 40, std::max(b.left + 1, Width() - 15), std::max(41, b.top - 40)}, 2))
        return false;
    AddChild(&m_preview);
    BindValue(kHue, &m_nHue, kBindInt);
    BindValue(kHighlight, &m_nHighlight, kBindInt);
    BindValue(kMidtone, &m_nMidtone, kBindInt);
    BindValue(kShadow, &m_nShadow, kBindInt);
    BindValue(kEdge, &m_nEdge, kBindInt);
    SyncControls();
    return true;
}

// Reads the control itself, so it is current even before UpdateData; a missing control counts as
// unchecked.
bool CSelColorDlg::IsChecked(int32_t id) const {
    const auto* box = dynamic_cast<const CSCheckBox*>(GetControl(id));
    return box && box->IsChecked();
}

// Changes the box only. The bound field follows at the next UpdateData(true).
void CSelColorDlg::SetChecked(int32_t id, bool checked) {
    if (auto* box = dynamic_cast<CSCheckBox*>(GetControl(id))) {
        box->m_nChecked = checked ? 1 : 0;
        box->m_bDirty = 1;
    }
}

void CSelColorDlg::SyncControls() {
    SetChecked(kAll, m_nSource == 1);
    SetChecked(kInside, m_nSource == 0);
    SetChecked(kReplace, m_nCombine == 0);
    SetChecked(kAdd, m_nCombine == 1);
    SetChecked(kSubtract, m_nCombine == 2);
    SetChecked(kMaskMode, m_nPreviewMode == kColorPreviewMask);
    SetChecked(kTransparentMode, m_nPreviewMode == kColorPreviewTransparent);
    // Asks the box, not m_nHue, which may still hold the value of the last UpdateData.
    const int32_t enabled = IsChecked(kHue) ? 1 : 0;
    // Redraws on a real change only, because this runs after every message handled here.
    if (m_selector.m_bEnabled != enabled) {
        m_selector.m_bEnabled = enabled;
        m_selector.m_bDirty = 1;
    }
}

// Replaces the whole choice: hue on, midtones as the preset says, the other bands and the edge
// off. An unknown id changes nothing.
void CSelColorDlg::ApplyPreset(uint32_t id) {
    const auto* preset = std::find_if(std::begin(kColorRangePresets), std::end(kColorRangePresets),
                                      [id](const ColorRangePreset& p) { return p.id == id; });
    if (preset == std::end(kColorRangePresets))
        return;
    {
        // Held over both writes, so that no drawing sees the new handles with the old offset.
        CDrawLock g(&m_selector);
        std::copy(std::begin(preset->handles), std::end(preset->handles), m_selector.m_nHandles);
        m_selector.m_nOffset = preset->offset;
        m_selector.m_bDirty = 1;
    }
    SetChecked(kHue, true);
    SetChecked(kHighlight, false);
    SetChecked(kMidtone, preset->midtone);
    SetChecked(kShadow, false);
    SetChecked(kEdge, false);
    m_bPreviewDirty = 1;
    SyncControls();
}

// The boxes are as old as the last UpdateData while the hue bar is read live, so callers run
// UpdateData(true) first.
ColorRangeValues CSelColorDlg::Values() const {
    ColorRangeValues v;
    v.hueRange = m_nHue;
    v.highlight = m_nHighlight;
    v.midtone = m_nMidtone;
    v.shadow = m_nShadow;
    v.edge = m_nEdge;
    CSprite* selector = const_cast<CRangeSelector*>(&m_selector);
    CDrawLock g(selector);
    v.offset = m_selector.m_nOffset;
    std::copy(std::begin(m_selector.m_nHandles), std::end(m_selector.m_nHandles), v.handles);
    return v;
}

bool CSelColorDlg::MakeMask(Plane8* mask) {
    CZKDoc* doc = m_pView ? m_pView->m_pDoc : nullptr;
    if (!doc || !BuildColorRangeMask(*doc, Values(), mask))
        return false;
    // Without a selection of the mask's size this changes nothing, and the whole layer counts.
    if (m_nSource == 0)
        LimitToSelection(*doc, mask);
    return true;
}

void CSelColorDlg::Preview() {
    // Cleared first, so that a failed preview is not tried again at each tick but waits for the
    // next change.
    m_bPreviewDirty = 0;
    if (!UpdateData(true) || !Values().AnySet())
        return;
    colorrangedlg::BusyScope busy(m_pWindow);
    OwnedPlane8 mask;
    OwnedBitmap32 image;
    // MakeMask goes first: its success proves that the view and the document exist.
    if (!MakeMask(&mask) || !RenderColorRangePreview(*m_pView->m_pDoc, mask, m_nPreviewMode, &image))
        return;
    // The view already points at m_previewImage, so new pixels and a redraw are enough. They were
    // computed before the lock, which is held just for the handover.
    if (m_bPreviewShown) {
        CDrawLock g(&m_preview);
        TakePixels<Bitmap32>(&m_previewImage, &image);
        m_preview.m_bDirty = 1;
        return;
    }
    TakePixels<Bitmap32>(&m_previewImage, &image);
    m_preview.SetImage(&m_previewImage, LookupText(u"dlgCRPreview"));
    m_bPreviewShown = true;
}

int32_t CSelColorDlg::OnSpriteMessage(SpriteMessage* message) {
    if (!message)
        return 0;
    const int32_t id = int32_t(message->wparam);
    switch (message->code) {
    case SM_COMMAND:
        if (id == kPreset && m_pWindow) {
            // The menu is filled anew at each press; without the release its entries would pile
            // up.
            m_presetMenu.Release(0);
            for (const ColorRangePreset& p : kColorRangePresets) {
                if (p.midtone)
                    m_presetMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);  // before the skin
                m_presetMenu.AddItem(p.key, p.id, LookupText(p.captionKey), nullptr, nullptr, nullptr);
            }
            if (CDialogControl* button = GetControl(kPreset)) {
                // The button's right edge, 20 above its bottom, then moved to window coordinates:
                // an 80 by 30 button gives (80, 10) first.
                plat::Point at{button->Width(), button->Height() - 20};
                button->PointToWindow(at);
                m_pWindow->PopupMenuAt(&m_presetMenu, at, true, false, this);
            }
        } else if (id == kPreviewButton) {
            // The boxes as they are now, not as the last preview read them.
            if (UpdateData(true) && Values().AnySet())
                Preview();
            else
                colorrangedlg::TellKey(u"atleastonesel");
        }
        break;
    case SM_MENU_ITEM:
        ApplyPreset(uint32_t(message->wparam));
        break;
    case SM_CHECK_TOGGLED:
        switch (id) {
        case kAll: m_nSource = 1; break;
        case kInside: m_nSource = 0; break;
        case kReplace:
        case kAdd:
        // Relies on the three ids being consecutive: kSubtract - kReplace is 2, the code for
        // subtract.
        case kSubtract: m_nCombine = id - kReplace; break;
        case kEdge:
            // Toggling the edge clears the others, but they can be ticked again afterwards, and
            // the edge then weights their mask.
            for (int32_t box : {kHue, kHighlight, kMidtone, kShadow})
                SetChecked(box, false);
            break;
        case kMaskMode:
        case kTransparentMode:
            m_nPreviewMode = id == kMaskMode ? kColorPreviewMask : kColorPreviewTransparent;
            SyncControls();
            Preview();
            break;
        default: break;
        }
        // The combine boxes do not affect the mask, and the two preview modes have already redrawn
        // above.
        if ((id < kReplace || id > kSubtract) && id != kMaskMode && id != kTransparentMode)
            m_bPreviewDirty = 1;
        break;
    case SM_RANGE_CHANGED: m_bPreviewDirty = 1; break;
    case SM_DIALOG_TIMER:
        if (m_bPreviewDirty)
            Preview();
        break;
    default: break;
    }
    // Sets the radio boxes from the fields again, so one that was clicked off while chosen is
    // ticked again.
    SyncControls();
    return CDialogSprite::OnSpriteMessage(message);
}

void CSelColorDlg::OnOK() {
    if (!UpdateData(true))
        return;
    if (!Values().AnySet()) {
        colorrangedlg::TellKey(u"atleastonesel");
        return;
    }
    OwnedPlane8 mask;
    bool made = false;
    {
        // The inner scope removes the indicator before a message box can appear.
        colorrangedlg::BusyScope busy(m_pWindow);
        made = MakeMask(&mask);
    }
    if (!made) {
        colorrangedlg::TellKey(u"errselcolor");
        return;
    }
    CZKDoc* doc = m_pView->m_pDoc;
    // Called while doc->selection is still the old one; the next step changes it.
    m_pView->StoreLastArea();
    if (!CombineSelection(&doc->selection, mask, m_nCombine)) {
        colorrangedlg::TellKey(u"errselcolor");
        return;
    }
    m_pView->DocumentChanged();
    if (UpdateData(true))
        EndDialog(1);
}
