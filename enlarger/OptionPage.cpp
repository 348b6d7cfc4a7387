/*
 * Builds the options that shape an enlargement preview and keeps the JPEG warning line in step
 * with them. OnCreate lays out the controls top to bottom and needs the owner and the window set
 * first. A menu choice, a slider move or a check box click reaches OnSpriteMessage, which asks the
 * owner for a new preview and calls Refresh. Refresh only sets flags, and Draw paints the warning
 * strip from them.
 */
#include "enlarger/OptionPage.h"

#include <algorithm>
#include <mutex>

#include "enlarger/KeyText.h"
#include "imagecore/ImageFile.h"
#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr int32_t kWarningLeft = 5;
constexpr int32_t kWarningTextLeft = 30;
constexpr int32_t kWarningWidth = 230;
constexpr int32_t kWarningRows = 20;

}  // namespace

COptionPage::COptionPage(const char16_t* title) : CSTabPage(title) {}

COptionPage::~COptionPage() = default;

// Stops at the first control that cannot be made and returns false. Refresh runs last because it
// reads the check box and sets the caption of the method button.
bool COptionPage::OnCreate() {
    if (!m_pOwner || !m_pWindow)
        return false;
    auto label = [&](CSStaticText& text, const char16_t* key, plat::Rect rect) {
        if (!text.Create(this, nullptr, 0, rect, 2, KeyText(key)))
            return false;
        AddChild(&text);
        return true;
    };
    if (!label(m_beforeLabel, TextKey(u"eBefore"), {5, 5, 240, 25}))
        return false;
    if (!m_noiseBox.Create(this, nullptr, kNoiseBox, plat::Rect{5, 25, 240, 45}, 2, KeyText(TextKey(u"eNR"))))
        return false;
    AddChild(&m_noiseBox);
    if (!label(m_sourceLabel, TextKey(u"eSource"), {5, 65, 240, 85}))
        return false;
    m_methodButton.m_bDropMark = 1;
    if (!m_methodButton.Create(this, nullptr, kMethodButton, plat::Rect{10, 85, 230, 105}, 2,
                               KeyText(TextKey(u"algorithmv2")), nullptr, 0))
        return false;
    CopyStringEllipsis(m_methodButton.m_szTip, CSButton::kTipUnits, KeyText(TextKey(u"sourcedesctip")));
    AddChild(&m_methodButton);
    // The warning strip takes rows 105 to 125, between the method button, which ends at 105, and
    // the next label at 145.
    m_nWarningTop = 105;
    if (!label(m_afterLabel, TextKey(u"eAfterproc"), {5, 145, 240, 165}) ||
        !label(m_grainLabel, TextKey(u"eGrain"), {5, 165, 240, 185}))
        return false;
    if (!m_grainSlider.Create(this, m_pWindow, kGrainSlider, plat::Rect{10, 185, 235, 205}, 2))
        return false;
    AddChild(&m_grainSlider);
    m_grainSlider.m_nMax = 100;
    m_grainSlider.m_nMin = 0;
    m_grainSlider.m_nValue = kGrainStart;
    m_grainSlider.m_nScale = 1;
    m_grainSlider.UpdateValueLabel();
    m_grainSlider.MarkAllDirty();
    // The menu gets no parent and is not added as a child, which is why Release has to pass the
    // flag on to it itself.
    if (!m_methodMenu.Create(nullptr, m_pWindow, kMethodMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    if (!LoadSkinPicture(&m_warningIcon, u"smallwarning.png"))
        return false;
    {
        CSkinImages& skin = UIResources().skinImages;
        // The skin images stay locked while the text is rendered. Draw then uses the finished mask
        // and needs no skin lock.
        std::lock_guard<plat::CRecursiveLock> skinLock(skin);
        if (!RenderTextUnlocked(skin, KeyText(TextKey(u"eJpgWarning")), &m_warningText, nullptr, 12, 210, nullptr))
            return false;
    }
    Refresh();
    return true;
}

void COptionPage::Release(int32_t flag) {
    if (flag)
        m_methodMenu.Release(flag);
    CSTabPage::Release(flag);
}

// The JPEG test goes by the extension of the document path, not the file's content. Without an
// owner the path is empty. Call this after a change of method or check box, otherwise the caption
// or the warning goes stale.
void COptionPage::Refresh() {
    m_methodButton.SetCaption(KeyText(kMethodKeys[std::clamp(m_nMethod, 0, kMethodCount - 1)]));
    const std::u16string path = m_pOwner ? m_pOwner->FrameDocumentPath() : std::u16string();
    const bool jpeg = ImageTypeFromExtension(path.c_str()) == IMAGE_FILE_JPEG;
    m_bWarningShown = jpeg && !m_noiseBox.IsChecked() ? 1 : 0;
    m_bDirty = 1;
}

// The items are added afresh at each opening, so the check mark follows the current m_nMethod. The
// menu opens at the top right corner of the button, converted to window coordinates, and its
// choice returns as SM_MENU_ITEM.
void COptionPage::ShowMethodMenu() {
    if (!m_pWindow)
        return;
    m_methodMenu.Release(0);
    for (int32_t method = 0; method < kMethodCount; ++method)
        m_methodMenu.AddItem(nullptr, kMethodCommand + uint32_t(method), KeyText(kMethodKeys[method]), nullptr,
                             nullptr, nullptr);
    m_methodMenu.CheckItem(kMethodCommand + uint32_t(m_nMethod), 1);
    plat::Point corner{m_methodButton.Width(), 0};
    m_methodButton.PointToWindow(corner);
    m_pWindow->PopupMenuAt(&m_methodMenu, corner, true, true, this);
}

bool COptionPage::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    plat::Rect line{kWarningLeft, m_nWarningTop, kWarningLeft + kWarningWidth, m_nWarningTop + kWarningRows};
    // Clipping to the back buffer keeps the row fill below inside its memory when the page is
    // smaller than the strip.
    line = RectIntersect(line, plat::Rect{0, 0, int32_t(m_backBuffer.width), int32_t(m_backBuffer.height)});
    // The strip is cleared to transparent even when no warning follows, since that is what removes
    // one drawn earlier.
    for (int32_t y = line.top; y < line.bottom; ++y)
        std::fill_n(m_backBuffer.Row32(uint32_t(y)) + line.left, std::max(line.Width(), 0), 0u);
    if (m_bWarningShown.load()) {
        AlphaBlendOnto(&m_backBuffer, &m_warningIcon, kWarningLeft, m_nWarningTop, true, nullptr, 256);
        DrawTextMask(&m_backBuffer, &m_warningText, kWarningTextLeft, m_nWarningTop, kWarningColour, nullptr);
    }
    MarkDirty(line);
    return false;
}

int32_t COptionPage::OnSpriteMessage(SpriteMessage* message) {
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    switch (message->code) {
    case SM_COMMAND:
        if (message->wparam == uint64_t(kMethodButton))
            ShowMethodMenu();
        break;
    case SM_MENU_ITEM:
        if (message->wparam >= kMethodCommand && message->wparam < kMethodCommand + kMethodCount) {
            // kMethodCommand is a multiple of 100, so the remainder is the method: command 402
            // gives 2, the third entry of kMethodKeys. A new base must stay a multiple of 100.
            m_nMethod = int32_t(message->wparam % 100);
            Refresh();
            if (m_pOwner)
                m_pOwner->FrameRequestPreview();
        }
        break;
    case SM_SLIDER_CHANGED:
    case SM_CHECK_TOGGLED:
        if (m_pOwner)
            m_pOwner->FrameRequestPreview();
        // Ticking noise reduction hides the warning for a JPEG, so the check box needs this as
        // well as the preview.
        Refresh();
        break;
    default:
        break;
    }
    return CSTabPage::OnSpriteMessage(message);
}
