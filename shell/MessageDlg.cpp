/*
 * Builds, runs and reads back two modal dialogs, a message box and a one-line text question. Each
 * is built by its Init, which stores the texts and options that OnInitDialog later puts into the
 * controls, so Init must succeed before the dialog runs. Running goes through one replaceable
 * runner, and the code given to EndDialog becomes the answer. The service object at the end hands
 * the program's message box calls to these dialogs.
 */
#include "shell/MessageDlg.h"

#include <algorithm>
#include <mutex>

#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Edit.h"
#include "ui/controls/StaticText.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr int32_t kKeyY = 0x59;
constexpr int32_t kKeyN = 0x4E;

void ShowControl(CDialogSprite& dialog, int32_t id, bool visible) {
    if (CDialogControl* control = dialog.GetControl(id))
        control->SetVisible(visible);
}

// An empty runner stands for the dialog's own RunModal.
ShellDialogRunner& Runner() {
    static ShellDialogRunner runner;
    return runner;
}

int32_t RunDialog(CDialogSprite& dialog) { return Runner() ? Runner()(dialog) : dialog.RunModal(); }

void MoveControlDown(CDialogSprite& dialog, int32_t id, int32_t by) {
    if (CDialogControl* control = dialog.GetControl(id)) {
        const plat::Rect r = control->m_rect;
        control->SetRect(r.left, r.top + by, r.Width(), r.Height());
    }
}

}  // namespace

// ------------------------------------------------------------------ message box

CSMessageDlg::~CSMessageDlg() { m_icons.Free(); }

// Clears the check box flag, so a caller that wants the box shown sets m_bShowCheck after Init and
// before the dialog runs.
bool CSMessageDlg::Init(const char16_t* text, int32_t icon, int32_t buttons) {
    plat::Rect rect{};
    if (!CreateFromTemplate(kTemplate, rect))
        return false;
    const std::u16string strip = plat::JoinPath(UIResources().skinPaths.skinFolder, u"messagebox.png");
    if (!m_icons.LoadStrip(strip.c_str(), kIconCell))
        return false;
    CopyStringEllipsis(m_szText, std::size(m_szText), text);
    m_nButtons = buttons;
    m_nIcon = icon;
    m_bShowCheck = 0;
    return true;
}

// The icon ends at x = 10 + 64 = 74, so a text starting at 90 gets a margin of 16. A missing text
// control or one overlapping the icon gives 0.
int32_t CSMessageDlg::TextRightMargin() const {
    const CDialogControl* text = GetControl(kTextId);
    return text ? std::max(text->m_rect.left - (kIconX + kIconCell), 0) : 0;
}

bool CSMessageDlg::OnInitDialog() {
    auto* textControl = dynamic_cast<CSStaticText*>(GetControl(kTextId));
    if (!textControl)
        return false;
    // The text wraps within the box's margin on the right too.
    const plat::Rect area = textControl->m_rect;
    // Only ever narrows the text: in a box 400 wide with a margin of 16 it ends at 384 at the
    // latest, or earlier if the template says so.
    const int32_t right = std::min(area.right, Width() - TextRightMargin());
    if (right > area.left)
        textControl->SetRect(area.left, area.top, right - area.left, area.Height());
    // Set after the width is final, because the height of the rendered text is measured below.
    textControl->SetText(m_szText);
    ShowControl(*this, 2, m_nButtons == MB_BUTTONS_YESNOCANCEL);
    ShowControl(*this, 1, m_nButtons == MB_BUTTONS_OK);
    const bool yesNo = m_nButtons == MB_BUTTONS_YESNO || m_nButtons == MB_BUTTONS_YESNOCANCEL;
    ShowControl(*this, 6, yesNo);
    ShowControl(*this, 7, yesNo);
    ShowControl(*this, kCheckId, m_bShowCheck != 0);
    BindValue(kCheckId, &m_nCheckValue, kBindInt);
    // The keys answer only where there is no Cancel; OnKeyDown makes the same test.
    if (m_nButtons == MB_BUTTONS_YESNO && m_pWindow) {
        m_pWindow->AddAccelerator(this, kKeyY);
        m_pWindow->AddAccelerator(this, kKeyN);
    }
    // A longer text makes a taller box, never a wider one.
    int32_t textHeight = 0;
    {
        std::lock_guard<plat::CRecursiveLock> own(textControl->m_lock);
        textHeight = int32_t(textControl->m_textMask.height);
    }
    const int32_t controlHeight = textControl->Height();
    m_nGrow = 0;
    // Keeps 10 pixels spare in the text control. With a control 60 high and a text of 80, the box
    // and the control both grow by 30, to leave the control at 90.
    if (textHeight > controlHeight - 10) {
        m_nGrow = textHeight + 10 - controlHeight;
        SetRect(m_rect.left, m_rect.top, Width(), Height() + m_nGrow);
        const plat::Rect r = textControl->m_rect;
        textControl->SetRect(r.left, r.top, r.Width(), r.Height() + m_nGrow);
        // Hidden buttons move too: Draw places its rule by button 1 even when that button is not
        // shown.
        for (int32_t id : {1, 6, 7, kCheckId, 2})
            MoveControlDown(*this, id, m_nGrow);
    }
    return true;
}

bool CSMessageDlg::Draw(uint32_t now) {
    if (!CDialogSprite::Draw(now) || !m_backBuffer.HasPixels())
        return false;
    // A negative icon number takes the first cell; a number without a cell draws no icon.
    if (const Bitmap32* cell = m_icons.At(size_t(std::max(m_nIcon, 0))))
        AlphaBlendOnto(&m_backBuffer, cell, kIconX, kIconY, true, nullptr, 256);
    // A rule above the buttons.
    if (CDialogControl* ok = GetControl(1)) {
        const int32_t y = ok->m_rect.top - 10;
        CSkinImages& skin = UIResources().skinImages;
        skin.Pen() = plat::Point{1, y};
        DrawLineAA(skin, &m_backBuffer, plat::Point{Width() - 1, y}, kLineColour, 10, false, 255);
    }
    return true;
}

void CSMessageDlg::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    // Only Y and N of a Yes/No box: Enter and Esc are not handed on.
    if (m_nButtons != MB_BUTTONS_YESNO || (key != kKeyY && key != kKeyN))
        return;
    // The box stays open if the check box value cannot be fetched into m_nCheckValue.
    if (UpdateData(true))
        EndDialog(key == kKeyY ? MB_RESULT_YES : MB_RESULT_NO);
}

// The button ids 6 and 7 are themselves the answers. Every message, these included, still goes on
// to the base class, which is left to deal with buttons 1 and 2.
int32_t CSMessageDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_COMMAND && (message->wparam == 6 || message->wparam == 7) &&
        UpdateData(true))
        EndDialog(int32_t(message->wparam));
    return CDialogSprite::OnSpriteMessage(message);
}

void CSMessageDlg::OnCancel() { EndDialog(m_nButtons == MB_BUTTONS_YESNO ? MB_RESULT_NO : MB_RESULT_CANCEL); }

// ------------------------------------------------------------------ text input

bool CSStringDialog::Init(const char16_t* caption, const char16_t* prompt, const char16_t* initial,
                          uint32_t maxLength) {
    plat::Rect rect{};
    if (!CreateFromTemplate(kTemplate, rect))
        return false;
    auto* promptControl = dynamic_cast<CSStaticText*>(GetControl(kPromptId));
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kEditId));
    if (!promptControl || !edit)
        return false;
    {
        // The dialog's lock is taken before the skin's; keep this order. The skin stays locked
        // while the caption is rendered, since the unlocked variant is called.
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        plat::StrCopy(m_szCaption, std::size(m_szCaption), caption ? caption : u"");
        CSkinImages& skin = UIResources().skinImages;
        std::lock_guard<plat::CRecursiveLock> skinLock(skin);
        if (!RenderTextUnlocked(skin, m_szCaption, &m_captionMask, nullptr, 0, Width() - 40, nullptr))
            return false;
    }
    plat::StrCopy(m_szPrompt, std::size(m_szPrompt), prompt ? prompt : u"");
    if (!promptControl->SetText(m_szPrompt))
        return false;
    // Both 0 and anything above 4096 become 4096, so the value fits 16 bits; 20 stays 20.
    m_nMaxLength = uint16_t(maxLength == 0 || maxLength > kNoLimit ? kNoLimit : maxLength);
    if (initial) {
        plat::StrCopy(m_szInitial, std::size(m_szInitial), initial);
        // The edit gets the caller's whole text, not the 64-character copy.
        if (!edit->SetText(initial))
            return false;
        edit->MoveCaretToEnd();
    }
    if (m_nMaxLength < kNoLimit)
        edit->m_nMaxLength = m_nMaxLength;
    return true;
}

// The filter mode and the allowed characters are read here, so they must be set before the dialog
// runs and m_pAllowed must still be valid.
bool CSStringDialog::OnInitDialog() {
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kEditId));
    if (!edit)
        return false;
    BindValue(kEditId, &m_result, kBindString);
    if (m_pWindow)
        m_pWindow->SetFocusSprite(edit, false);
    if (m_nMaxLength < kNoLimit)
        edit->m_nMaxLength = m_nMaxLength;
    edit->m_nFilterMode = m_nFilterMode;
    // A listed filter without a list falls back to no filter.
    if (m_nFilterMode == CEditSprite::kFilterListed) {
        if (m_pAllowed)
            plat::StrCopy(edit->m_szAllowed, std::size(edit->m_szAllowed), m_pAllowed);
        else
            edit->m_nFilterMode = CEditSprite::kFilterNone;
    }
    return true;
}

void CSStringDialog::OnShow() {
    if (CDialogControl* edit = GetControl(kEditId); edit && m_pWindow)
        m_pWindow->SetFocusSprite(edit, false);
}

bool InputString(char16_t* buffer, size_t bufferSize, size_t maxLength, const char16_t* caption,
                 const char16_t* prompt, int64_t position) {
    if (!buffer || bufferSize == 0)
        return false;
    CSStringDialog dialog;
    // Capped before narrowing to 32 bits, or a length of 2^32 + 5 would turn into 5.
    const uint32_t limit = uint32_t(std::min<size_t>(maxLength, CSStringDialog::kNoLimit));
    if (!dialog.Init(caption, prompt, buffer, limit))
        return false;
    // Position 0x0000003200000064 gives x = 100 and y = 50. A low half of 0xFFFFFFFF reads as -1,
    // and y is then ignored.
    const int32_t x = int32_t(uint32_t(uint64_t(position)));
    const int32_t y = int32_t(uint32_t(uint64_t(position) >> 32));
    if (x != -1)
        dialog.SetRect(x, y, dialog.Width(), dialog.Height());
    if (RunDialog(dialog) != 1)
        return false;
    // The edit's limit keeps the result within maxLength; the buffer's size is the last word.
    const size_t keep = std::min<size_t>(dialog.m_result.size(), dialog.m_nMaxLength);
    // Two limits apply: with maxLength 10 and a buffer of 8, a ten-character answer is cut to 7
    // plus the terminator.
    plat::StrCopy(buffer, bufferSize, std::u16string_view(dialog.m_result).substr(0, keep));
    return true;
}

// ------------------------------------------------------------------ the service

int32_t CMessageDialogs::ShowMessageBox(const char16_t* text, int32_t icon, int32_t buttons) {
    CSMessageDlg dialog;
    if (!dialog.Init(text, icon, buttons))
        return MB_RESULT_FAILED;
    return RunDialog(dialog);
}

bool CMessageDialogs::InputString(char16_t* buffer, size_t maxLength, const char16_t* caption,
                                  const char16_t* prompt, int64_t position) {
    // The leading colons are needed, as the member of the same name hides the free function. A
    // maxLength of 63 means a buffer of 64.
    return ::InputString(buffer, maxLength + 1, maxLength, caption, prompt, position);
}

IMessageBoxService* InstallMessageDialogs() {
    // Static, because the service keeps a pointer to it after this function returns.
    static CMessageDialogs dialogs;
    return SetMessageBoxService(&dialogs);
}

int32_t RunShellDialog(CDialogSprite& dialog) { return RunDialog(dialog); }

// Passing the returned runner back in restores the earlier state; an empty one brings RunModal
// back.
ShellDialogRunner SetShellDialogRunner(ShellDialogRunner runner) {
    ShellDialogRunner previous = std::move(Runner());
    Runner() = std::move(runner);
    return previous;
}
