// The window's effects (click wave, fade), its copy of an area of the
// composed window, the tooltip request any thread may make, and the shared
// sprites the window makes for itself.
#include <cstring>
#include <mutex>

#include "ui/DialogBaseLayer.h"
#include "ui/Effects.h"
#include "ui/FocusIndicate.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/WindowFrame.h"
#include "ui/controls/Progress.h"
#include "ui/controls/Tip.h"

void CRenderWindow::MakeDefaultSharedSprites() {
    // Only empty slots are filled, so a sprite that was put in place earlier is kept.
    if (!m_bDefaultSharedSprites)
        return;
    if (!m_pFrame)
        m_pFrame = std::make_unique<CFrame>();
    if (!m_pBusy)
        m_pBusy = std::make_unique<CSProgress>();
    if (!m_pTip)
        m_pTip = std::make_unique<CSTip>();
    if (!m_pFocusFrame)
        m_pFocusFrame = std::make_unique<CSFocusIndicate>();
    if (!m_pBaseLayer)
        m_pBaseLayer = std::make_unique<CDialogBaseLayer>();
}

void CRenderWindow::CreateClickWave() {
    if (!m_pWnd)
        return;
    // The wave is centred on where the cursor is now, in logical units. With a radius of 20 and
    // the cursor at (100, 50), its rectangle would be (80, 30, 120, 70).
    const plat::Point p = ScreenToLogical(m_pWnd->GetCursorPos());
    auto* wave = new (std::nothrow) CClickWave;
    if (!wave)
        return;
    const int32_t r = CClickWave::kRadius;
    // Until AddTopLevelSprite is reached the wave belongs to this function, which therefore
    // deletes it when Create fails.
    if (!wave->Create(nullptr, this, 0, plat::Rect{p.x - r, p.y - r, p.x + r, p.y + r}, CClickWave::kLayer)) {
        delete wave;
        return;
    }
    AddTopLevelSprite(wave);
}

bool CRenderWindow::CopyWindowArea(plat::Rect& rect, Bitmap32* image) {
    // The render thread composes into the back buffer: read it between frames.
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    if (!image || !m_backBuffer.HasPixels())
        return false;
    // The caller's rectangle itself is clipped, so it tells which area was really copied. In an
    // 800 x 600 buffer (-10, 20, 100, 700) becomes (0, 20, 100, 600) and the image is 100 x 580.
    // An area wholly outside ends up empty or inverted and is refused below.
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min(rect.right, int32_t(m_backBuffer.width));
    rect.bottom = std::min(rect.bottom, int32_t(m_backBuffer.height));
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return false;
    if (!image->Create(uint32_t(rect.Width()), uint32_t(rect.Height())))
        return false;
    for (int32_t y = 0; y < rect.Height(); ++y)
        std::memcpy(image->Row32(uint32_t(y)), m_backBuffer.Row32(uint32_t(rect.top + y)) + rect.left,
                    size_t(rect.Width()) * 4);
    return true;
}

void CRenderWindow::StartFadeOut(plat::Rect rect, const Bitmap32* image) {
    auto* effect = new (std::nothrow) CSFadeEffect;
    if (!effect)
        return;
    // The given picture is used only if its size matches the rectangle exactly; otherwise the
    // window's present content is copied. The subtraction runs in 64 bits so that extreme
    // coordinates cannot overflow.
    const bool given = image && image->HasPixels() && int64_t(image->width) == int64_t(rect.right) - rect.left &&
                       int64_t(image->height) == int64_t(rect.bottom) - rect.top;
    if (given) {
        effect->SetImage(image, false);
    } else {
        OwnedBitmap32 copy;
        // This clips rect, a by-value parameter, so the effect below is sized to the visible part
        // and the caller's rectangle stays as it was.
        CopyWindowArea(rect, &copy);
        effect->SetImage(&copy, true);
    }
    const int32_t m = CSFadeEffect::kMargin;
    const plat::Rect grown{rect.left - m, rect.top - m, rect.right + m, rect.bottom + m};
    if (!effect->Create(nullptr, this, 0, grown, CSFadeEffect::kLayer)) {
        delete effect;
        return;
    }
    AddTopLevelSprite(effect);
}

// ------------------------------------------------------------------ tooltip requests

void CRenderWindow::RequestTooltip(int32_t x, int32_t y, const char16_t* text, int32_t style, bool leftOfPoint,
                                   const CSprite* owner) {
    if (m_pWnd && m_pWnd->IsUiThread()) {
        ShowTooltip(x, y, text, style, leftOfPoint, owner);
        return;
    }
    // The text goes into the request's own string, as the caller's pointer need not outlive this
    // call. Null becomes an empty string.
    PostTooltipRequest(TooltipRequest{true, x, y, text ? text : u"", style, leftOfPoint, owner});
}

void CRenderWindow::RequestHideTooltip() {
    if (m_pWnd && m_pWnd->IsUiThread()) {
        HideTooltip();
        return;
    }
    PostTooltipRequest(TooltipRequest{});
}

// There is one slot, not a queue: a newer request overwrites one not yet applied. Three requests
// made before the user-interface thread gets to them post three messages; the first applies the
// newest request and the other two find nothing pending.
void CRenderWindow::PostTooltipRequest(TooltipRequest request) {
    if (!m_pTip)
        return;
    {
        std::lock_guard<std::mutex> g(m_tipRequestLock);
        m_tipRequest = std::move(request);
        m_bTipRequestPending = true;
    }
    m_pTip->PostSpriteMessage(SM_TOOLTIP_REQUEST, 0, 0);
}

void CRenderWindow::ApplyTooltipRequest() {
    TooltipRequest request;
    {
        // The request is moved out under the lock and acted on after its release, so posting
        // threads do not wait while the tooltip is shown or hidden.
        std::lock_guard<std::mutex> g(m_tipRequestLock);
        if (!m_bTipRequestPending)
            return;  // superseded by a show or hide on this thread
        request = std::move(m_tipRequest);
        m_bTipRequestPending = false;
    }
    // An owner freed since it asked is not taken.
    if (request.show && (!request.owner || IsSpriteAlive(request.owner)))
        ShowTooltip(request.x, request.y, request.text.c_str(), request.style, request.leftOfPoint, request.owner);
    else
        HideTooltip();
}

void CRenderWindow::DropTooltipRequest() {
    // The message already posted stays queued; ApplyTooltipRequest finds the flag cleared and does
    // nothing.
    std::lock_guard<std::mutex> g(m_tipRequestLock);
    m_bTipRequestPending = false;
}
