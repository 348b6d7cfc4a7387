#include "shell/PictureDemo.h"

#include <mutex>

#include "platform/Text.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

CPicDemoDlg::~CPicDemoDlg() { ReleasePixels(&m_picture); }

bool CPicDemoDlg::OnInitDialog() {
    Bitmap32 picture;
    if (!m_pszPath || !picture.LoadFile(m_pszPath)) {
        ReleasePixels(&picture);
        return false;
    }
    if (m_pszCaption) {
        Bitmap32 mask;
        if (!RenderText(UIResources().skinImages, m_pszCaption, &mask, nullptr, 0, Width() - 40, nullptr)) {
            ReleasePixels(&picture);
            return false;
        }
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        TakePixels(&m_captionMask, &mask);
    }
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        TakePixels(&m_picture, &picture);
    }
    const int32_t w = int32_t(m_picture.width) + 20;
    const int32_t h = int32_t(m_picture.height) + 80;
    const int32_t cx = m_rect.left + Width() / 2;
    const int32_t cy = m_rect.top + Height() / 2;
    SetRect(cx - w / 2, cy - h / 2, w, h);
    if (CDialogControl* ok = GetControl(1))
        ok->SetRect(w / 2 - 50, int32_t(m_picture.height) + 50, 100, 20);
    // The close button keeps to the right edge.
    if (m_closeButton.m_pParent == this)
        m_closeButton.SetRect(w - 32, 1, 31, 31);
    return true;
}

bool CPicDemoDlg::Draw(uint32_t now) {
    if (!CDialogSprite::Draw(now))
        return false;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    if (m_picture.HasPixels())
        AlphaBlendOnto(&m_backBuffer, &m_picture, 10, 40, false, nullptr, 256);
    return true;
}

int32_t ShowPictureDemo(const char16_t* path, const char16_t* caption) {
    // A longer path keeps 1021 units and "..".
    std::u16string copy = path ? std::u16string(path) : std::u16string();
    if (copy.size() > 1023)
        copy = copy.substr(0, 1021) + u"..";
    CPicDemoDlg dialog;
    dialog.m_pszPath = copy.c_str();
    dialog.m_pszCaption = caption;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CPicDemoDlg::kTemplate, rect))
        return 0;
    const int32_t code = dialog.RunModal();
    dialog.Detach();
    return code;
}
