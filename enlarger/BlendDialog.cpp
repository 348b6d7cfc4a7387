/*
 * Lets the user pick a blend mode and an opacity for the filter preview, then mixes finished
 * preview pixels with the picture they came from. The dialog edits its own copies of both values,
 * and ShowBlendDialog takes them over and asks for a rerun after an accepted change. ApplyBlend
 * then works in place on the current result, reading the untouched picture beside it.
 */
#include "enlarger/BlendDialog.h"

#include <algorithm>

#include "enlarger/FilterDialog.h"
#include "imagecore/Blend.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"

const BlendModeEntry kBlendModes[9] = {
    {0, u"bmnormal"}, {1, u"bmdarken"},  {2, u"bmlighten"},   {5, u"bmmul"}, {6, u"bmscreen"},
    {7, u"bmoverlay"}, {8, u"bmhardlight"}, {9, u"bmsoftlight"}, {10, u"bmdif"},
};

const char16_t* BlendModeKey(int32_t code) {
    for (const BlendModeEntry& e : kBlendModes)
        if (e.code == code)
            return e.key;
    return u"bmnormal";
}

void FillBlendModeMenu(CSMenu& menu) {
    for (const BlendModeEntry& e : kBlendModes)
        menu.AddItem(e.key, kBlendMenuFirst + uint32_t(e.code), LookupText(e.key), nullptr, nullptr, nullptr);
}

CFilterBlendDlg::CFilterBlendDlg(int16_t mode, uint16_t opacity) : m_nMode(uint16_t(mode)), m_nOpacity(opacity) {}

CFilterBlendDlg::~CFilterBlendDlg() {
    if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(&m_menu);
}

bool CFilterBlendDlg::OnInitDialog() {
    BindValue(kOpacitySlider, &m_nOpacity, kBindIntRange, 100, 0);
    m_pModeButton = dynamic_cast<CSButton*>(GetControl(kModeButton));
    if (m_pModeButton)
        m_pModeButton->m_bDropMark = 1;
    if (!m_menu.Create(nullptr, m_pWindow, kModeButton, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    UpdateData(false);
    UpdateModeCaption();
    return true;
}

void CFilterBlendDlg::UpdateModeCaption() {
    if (m_pModeButton)
        m_pModeButton->SetCaption(LookupText(BlendModeKey(m_nMode)));
}

int32_t CFilterBlendDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_COMMAND && int32_t(message->wparam) == kModeButton && m_pModeButton &&
        m_pWindow) {
        // The menu is released and filled again at each opening, so its items do not pile up.
        m_menu.Release(0);
        FillBlendModeMenu(m_menu);
        // The button's top right corner, turned into window coordinates for the popup.
        plat::Point at{m_pModeButton->Width(), 0};
        m_pModeButton->PointToWindow(at);
        m_pWindow->PopupMenuAt(&m_menu, at, true, false, this);
    } else if (message && message->code == SM_MENU_ITEM && message->wparam >= kBlendMenuFirst &&
               message->wparam <= kBlendMenuLast) {
        // The item number carries the code: 23005 gives code 5, whose key is "bmmul".
        m_nMode = uint16_t(message->wparam - kBlendMenuFirst);
        UpdateModeCaption();
    }
    return CDialogSprite::OnSpriteMessage(message);
}

// --------------------------------------------- the filter preview's blend

void CFilterDialog::ShowBlendDialog() {
    CFilterBlendDlg dialog(m_nBlendMode, m_nOpacity);
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CFilterBlendDlg::kTemplate, rect) || dialog.RunModal() != 1)
        return;
    // The same two values would give the same preview, so no run is spent on them.
    if (int16_t(dialog.m_nMode) == m_nBlendMode && dialog.m_nOpacity == m_nOpacity)
        return;
    m_nBlendMode = int16_t(dialog.m_nMode);
    m_nOpacity = uint16_t(dialog.m_nOpacity);
    Rerun();
}

void CFilterDialog::ApplyBlend() {
    Bitmap64* r = m_pCurrentImage;
    const Bitmap64& s = m_beforeImage;
    // Pixels are paired by index, so the equal counts keep both pointers inside their buffers.
    if (!r || !r->HasPixels() || !s.HasPixels() || uint64_t(r->width) * r->height != uint64_t(s.width) * s.height)
        return;
    const int32_t code = m_nBlendMode, opacity = m_nOpacity;
    const uint64_t count = uint64_t(r->width) * r->height;
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t* rp = r->pixels + i * 4;
        const uint16_t* sp = s.pixels + i * 4;
        uint16_t o[4] = {rp[0], rp[1], rp[2], rp[3]};
        // Code 0 skips the blend and leaves the result's own colour in o; codes 1 to 10 are passed
        // on as 0 to 9.
        if (code >= 1 && code <= 10)
            BlendPixel64(sp, rp, o, code - 1);
        o[3] = rp[3];
        if (opacity >= 100) {
            std::copy(o, o + 4, rp);
            continue;
        }
        // A weighted mean per colour channel, with alpha left alone: 1000 in the picture and 3000
        // in the blend at opacity 25 give (75000 + 75000) / 100 = 1500.
        for (int c = 0; c < 3; ++c)
            rp[c] = uint16_t((int64_t(sp[c]) * (100 - opacity) + int64_t(o[c]) * opacity) / 100);
    }
}
