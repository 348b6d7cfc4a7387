/*
 * Shows a modal about box and blocks the caller until it is closed. ShowAboutBox keeps the sprite
 * on its stack; RunModal pumps the window's messages until a close request is set, then fades the
 * box out and unhooks it from the window. OnCreate prepares the picture and the text line, and
 * Draw composes both into the back buffer.
 */
#include "shell/AboutBox.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {
uint32_t WindowNow(const CRenderWindow* window) {
    return window && window->Wnd() ? window->Wnd()->Now() : plat::TickCount();
}
}  // namespace

std::u16string AboutText(int32_t year) {
    return plat::Format(u"version %.1f.  \u00A9 %d the Orbisca authors",
                        3.1, year);
}

CAboutSprite::CAboutSprite() { m_nFlags = kFlags; }

CAboutSprite::~CAboutSprite() {
    ReleasePixels(&m_about);
    ReleasePixels(&m_text);
}

bool CAboutSprite::OnCreate() {
    if (!LoadSkinPicture(&m_about, u"about.png"))
        return false;
    // The year stays 0 if the clock cannot be read. tm_year counts from 1900, so 124 gives 2024.
    int32_t year = 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != std::time_t(-1) && localtime_r(&now, &local))
        year = local.tm_year + 1900;
    if (!RenderText(UIResources().skinImages, AboutText(year), &m_text, nullptr, 0, 0, nullptr))
        return false;
    const int32_t w = int32_t(m_about.width);
    const int32_t h = int32_t(m_about.height);
    const plat::Point area = m_pWindow ? m_pWindow->LogicalSize() : plat::Point{w, h};
    // Centres the picture: 300x200 in an 800x600 area lands at 250, 200. Without a window the area
    // equals the picture and the origin is 0, 0.
    SetRect((area.x - w) / 2, (area.y - h) / 2, w, h);
    return EnsureBackBuffer();
}

bool CAboutSprite::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    // Blending needs an empty buffer, or translucent pixels would build up over the previous
    // drawing.
    std::memset(m_backBuffer.pixels, 0, m_backBuffer.byteSize);
    AlphaBlendOnto(&m_backBuffer, &m_about, 0, 0, true, nullptr, 256);
    // The text is right-aligned: a wider line starts further left.
    if (m_text.HasPixels())
        DrawTextMask(&m_backBuffer, &m_text, kTextRight - int32_t(m_text.width), kTextTop, kTextColour, nullptr);
    MarkAllDirty();
    return true;
}

void CAboutSprite::RequestClose() {
    // Requests up to and including kIgnoreMs after opening are dropped, not kept for later. Both
    // ticks must come from WindowNow, as the window may run on its own clock.
    if (WindowNow(m_pWindow) - m_nOpenTick > kIgnoreMs)
        m_bCloseRequest = 1;
}

void CAboutSprite::RunModal() {
    CRenderWindow* window = m_pWindow;
    plat::CWindow* wnd = window ? window->Wnd() : nullptr;
    if (!wnd)
        return;
    window->PushModal(this);
    m_nOpenTick = WindowNow(window);
    plat::Message message;
    while (!m_bCloseRequest.load() && wnd->IsWindow() && wnd->GetMessage(message)) {
        // What arrives once the box is closing is not dispatched.
        if (m_bCloseRequest.load())
            break;
        wnd->DispatchMessage(message);
    }
    window->StartFadeOut(m_rect, &m_about);
    wnd->Sleep(100);  // presents meanwhile, so the fade goes on
    MarkAllDirty();
    SetVisible(false);
    // The frame lock is taken before the sprite's own. Code that needs both must keep this order,
    // or two threads could block each other.
    std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    window->PopModal(this);
    if (m_nRegistryId) {
        UnregisterSprite(m_nRegistryId);
        m_nRegistryId = 0;
    }
    Release(0);
}

void ShowAboutBox(CRenderWindow* window) {
    if (!window)
        return;
    CAboutSprite box;
    if (!box.Create(nullptr, window, CAboutSprite::kId, plat::Rect{0, 0, 100, 100}, CAboutSprite::kLayer)) {
        // Detach runs on both paths, before `box` is destroyed at the end of the scope.
        box.Detach();
        return;
    }
    box.RunModal();
    box.Detach();
}

// Looks only at the front of the modal stack. True means that the front popup carries the flag,
// even if it is no CAboutSprite and nothing was closed here. RequestClose would not do, since it
// drops early calls.
bool CloseStartupPopup(CRenderWindow& window) {
    const std::vector<CPopupSprite*>& stack = window.ModalStack();
    if (stack.empty() || !(stack.front()->m_nFlags & SF_STARTUP_CLOSABLE))
        return false;
    if (auto* about = dynamic_cast<CAboutSprite*>(stack.front()))
        about->ForceClose();
    return true;
}
