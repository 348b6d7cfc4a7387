/*
 * Runs a push button with an optional caption, picture and toggle state, painted from bitmaps
 * prepared in advance. Create and SetRect build the face, SetCaption and SetImage replace the
 * caption mask and the picture, and Draw combines them according to m_nLevel. The mouse handlers
 * set the hovered and pressed flags; Draw moves the level after them and asks for the tooltip when
 * a hover is complete. OnLButtonUp and OnKeyDown both lead to Click, which flips the toggle state
 * and reports the button's id to the parent or the window.
 */
#include "ui/controls/Button.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

CSButton::CSButton() {
    m_nFlags = 0x103;
    m_bEnabled = 1;
}

CSButton::~CSButton() {
    ReleasePixels(&m_face);
    ReleasePixels(&m_captionMask);
    ReleasePixels(&m_image);
}

int CSButton::RenderCaption(const char16_t* text, int32_t widthLimit, Bitmap32* mask, int32_t* cut) {
    CSkinImages& skin = UIResources().skinImages;
    // The skin lock is taken here because the renderer called below does not lock. Create and
    // SetRect already hold m_lock at this point, so the order is button lock first, then skin
    // lock; taking them the other way round elsewhere could deadlock.
    std::lock_guard<plat::CRecursiveLock> g(skin);
    return RenderTextUnlocked(skin, text, mask, nullptr, m_nFontHeight, m_bCutCaption ? widthLimit : 0, cut);
}

bool CSButton::MakeFace(int32_t width, int32_t height) {
    // The old face goes first, so after a failure or an empty size the button has none. Draw copes
    // with that by using a flat, weaker fill.
    ReleasePixels(&m_face);
    if (width <= 0 || height <= 0)
        return false;
    if (!m_face.Create(uint32_t(width), uint32_t(height)))
        return false;
    return StretchNineSlice(&m_face, &UIResources().skinImages.button, 0, 0) != 0;
}

int CSButton::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer,
                     const char16_t* caption, const char16_t* imageName, int32_t imageAboveText) {
    if (!CSprite::Create(parent, window, id, rect, layer))
        return 0;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    if (caption && *caption) {
        CopyStringEllipsis(m_szCaption, kCaptionUnits, caption);
        int32_t cut = 0;
        if (!RenderCaption(m_szCaption, Width() - 20, &m_captionMask, &cut))
            return 0;
        // A caption that did not fit is kept in the tip text as well, so that hovering can show
        // more of it than the button does.
        if (cut)
            CopyStringEllipsis(m_szTip, kTipUnits, caption);
    }
    m_bImageAboveText = imageAboveText;
    if (imageName && *imageName && !LoadSkinPicture(&m_image, imageName))
        return 0;
    if (!MakeFace(Width(), Height()))
        return 0;
    m_nHighlight = SkinColour(kSkinAccent);
    return 1;
}

void CSButton::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t oldWidth = Width();
    CSprite::SetRect(x, y, width, height);
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    // The face is rebuilt on each call, but the caption only when the width changes, as its cut
    // does not depend on the height. The new mask is rendered into a local bitmap, so if that
    // fails the old one stays in use.
    if (MakeFace(width, height) && width != oldWidth && m_szCaption[0]) {
        OwnedBitmap32 mask;
        int32_t cut = 0;
        if (RenderCaption(m_szCaption, width - 10, &mask, &cut))
            TakePixels<Bitmap32>(&m_captionMask, &mask);
        // A caption cut by the new width shows whole in the tooltip.
        if (cut && !m_szTip[0])
            CopyStringEllipsis(m_szTip, kTipUnits, m_szCaption);
    }
}

void CSButton::SetCaption(const char16_t* text) {
    if (text && plat::StrCompare(text, m_szCaption) != 0) {
        char16_t copy[kCaptionUnits];
        CopyStringEllipsis(copy, kCaptionUnits, text);
        OwnedBitmap32 mask;
        int32_t cut = 0;
        // Rendering happens before the button's lock is taken. On failure the method leaves with
        // the old text and the old mask, which still belong together.
        if (!RenderCaption(copy, Width() - 10, &mask, &cut))
            return;
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        // Text and mask are replaced under one lock so that they stay a pair. The copy has the
        // full size of kCaptionUnits, so m_szCaption must not be made smaller than that.
        std::memcpy(m_szCaption, copy, sizeof copy);
        TakePixels<Bitmap32>(&m_captionMask, &mask);
        if (cut)
            CopyStringEllipsis(m_szTip, kTipUnits, text);
    }
    m_bDirty = 1;
}

void CSButton::SetImage(const char16_t* fileName) {
    OwnedBitmap32 image;
    // A null name or a picture that cannot be loaded leaves the current picture in place.
    if (!fileName || !LoadSkinPicture(&image, fileName))
        return;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    TakePixels<Bitmap32>(&m_image, &image);
    m_bDirty = 1;
}

int CSButton::ReleaseFace() {
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    // Until SetRect builds a new face, Draw uses its fill without one.
    return ReleasePixels(&m_face);
}

void CSButton::Release(int32_t flag) {
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        ReleasePixels(&m_image);
        ReleasePixels(&m_captionMask);
        ReleasePixels(&m_face);
    }
    CDialogControl::Release(flag);
}

void CSButton::GetValue(char16_t* buffer, size_t size) {
    if (buffer && size)
        buffer[0] = 0;
}

// ------------------------------------------------------------------ input

void CSButton::OnMouseMove(plat::Point point, uint32_t) {
    if (!m_bEnabled) {
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        // A button disabled in the middle of a press loses the press too, so a later release does
        // not click.
        m_bHovered = 0;
        m_bPressed = 0;
    } else if (Inside(point)) {
        if (!m_bHovered.load()) {
            m_bHovered = 1;
            if (m_pWindow)
                m_pWindow->SetMouseCapture(this);
        }
    } else {
        m_bHovered = 0;
        if (m_szTip[0] && m_pWindow)
            m_pWindow->RequestHideTooltip();
        // While the button is held down the capture is kept outside the rectangle. The release
        // then still arrives here, and coming back before it continues the press.
        if (!m_bPressed.load() && m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
    }
    OnSetCursor(point);
}

void CSButton::OnLButtonDown(plat::Point point, uint32_t) {
    if (Inside(point) && m_bEnabled) {
        m_bPressed = 1;
        m_bDirty = 1;
    }
}

void CSButton::OnLButtonUp(plat::Point point, uint32_t) {
    if (Inside(point) && m_bEnabled) {
        // A release counts as a click only if the press began on this button; one that was dragged
        // in from elsewhere has no pressed flag.
        if (m_bPressed.load()) {
            m_bPressed = 0;
            Click();
            if (m_pWindow)
                m_pWindow->CreateClickWave();
        }
        if (m_pWindow && m_pWindow->Wnd())
            m_pWindow->Wnd()->ReleaseCapture();
    } else {
        m_bPressed = 0;
    }
    // Cleared even when the pointer is still inside, because the capture has been given up. The
    // next mouse move inside sets the flag and takes the capture again.
    m_bHovered = 0;
}

bool CSButton::OnSetCursor(plat::Point point) {
    // A held button keeps its cursor while the pointer is outside, matching the capture kept in
    // OnMouseMove.
    if ((m_bPressed.load() || Inside(point)) && m_bEnabled) {
        if (m_pWindow && m_pWindow->Wnd())
            m_pWindow->Wnd()->SetCursor(UIResources().cursor ? UIResources().cursor.get()
                                                             : plat::CCursor::System(plat::IDC_HAND));
        return true;
    }
    return false;
}

void CSButton::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    if (key != 13 || !m_bEnabled || !m_bVisible.load())
        return;
    if (!m_pParent || !IsSpriteAlive(m_pParent) || m_pParent->IsEffectivelyVisible())
        Click();
}

void CSButton::Click() {
    if (m_bToggleMode) {
        // Draw enters kPressedLevel only while hovered, and afterwards holds the level as long as
        // the button is down. A toggle by key therefore needs the flag set here.
        m_bHovered = 1;
        m_bDirty = 1;
        // Flipped before the message is posted, so the receiver finds the new state when it reads
        // m_bDown.
        m_bDown = m_bDown.load() ? 0 : 1;
    }
    if (m_pParent && m_pParent->IsInput()) {
        // The cast through uint32_t keeps a negative id in the low 32 bits: -1 arrives as
        // 0xFFFFFFFF, not as sixty-four set bits.
        CSprite::PostSpriteMessageTo(m_pParent, SM_COMMAND, uint64_t(uint32_t(m_nId)), 0, this);
    } else if (m_pWindow && m_pWindow->Wnd()) {
        m_pWindow->Wnd()->PostMessage(WM_SPRITE_COMMAND, uint64_t(uint32_t(m_nId)), 0);
    }
}

// ------------------------------------------------------------------ drawing

bool CSButton::Draw(uint32_t) {
    // Hover step.
    const int32_t before = m_nLevel.load();
    int32_t a = before;
    const bool hovered = m_bHovered.load() != 0;
    const bool down = m_bDown.load() != 0;
    if (hovered && (m_bPressed.load() || down)) {
        a = kPressedLevel;
    } else if (hovered) {
        if (a > kHoverLevels) {
            a = kHoverLevels;
        } else if (a < kHoverLevels) {
            ++a;
            // True only on the step that reaches kHoverLevels, so each hover asks for the tooltip
            // once. Falling back from the pressed level sets the value directly and does not ask
            // again.
            if (a == kHoverLevels && m_szTip[0] && m_pWindow) {
                plat::Point corner{Width(), Height()};
                PointToWindow(corner);
                // Posted to the user-interface thread, which owns the tooltip.
                m_pWindow->RequestTooltip(corner.x, corner.y, m_szTip, 0, false, this);
            }
        }
    } else if (a > 0 && !down) {
        // Fades one level per Draw. A toggled-down button is left out and keeps the level it had.
        --a;
    }
    a = m_bEnabled ? a : 0;
    m_nLevel = a;
    if (a != before)
        m_bDirty = 1;
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;

    Bitmap32* back = &m_backBuffer;
    const int32_t W = int32_t(back->width), H = int32_t(back->height);
    const uint32_t grey = SkinColour(kSkinGrey140);
    // The loop reads both bitmaps by the same x and y, so a face of another size, as may occur
    // around a resize, must not be used.
    const bool face = m_face.HasPixels() && m_face.width == back->width && m_face.height == back->height;
    // Level 0 gives 200 / 7 + 50 = 78 and level 5 gives 1200 / 7 + 50 = 221. Under a face value of
    // 255, the 78 becomes 78 x 255 / 256 = 77; without a face it becomes 78 / 4 = 19.
    const int32_t base = (a + 1) * 200 / 7 + 50;
    for (int32_t y = 0; y < H; ++y) {
        uint32_t* row = back->Row32(uint32_t(y));
        const uint32_t* faceRow = face ? m_face.Row32(uint32_t(y)) : nullptr;
        for (int32_t x = 0; x < W; ++x) {
            int32_t b = base;
            if (faceRow) {
                const int32_t product = b * int32_t((faceRow[x] >> 16) & 0xFF);
                b = product >= 65536 ? 255 : product >> 8;
            } else {
                b /= 4;
            }
            // The share of the highlight colour out of 256, the rest being grey. A brightness of
            // 77 gives 27 parts to 229; at 50 or below the pixel is pure grey. With b at most 255
            // the share ends at 205, so 256 - m stays positive.
            const uint32_t m = uint32_t(std::max(b - 50, 0));
            uint32_t pixel = uint32_t(std::min(b, 255)) << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t c = (((m_nHighlight >> shift) & 0xFF) * m + ((grey >> shift) & 0xFF) * (256 - m)) >> 8;
                pixel |= std::min<uint32_t>(c, 255) << shift;
            }
            row[x] = pixel;
        }
    }

    const bool hasImage = m_image.HasPixels();
    const bool hasMask = m_captionMask.HasPixels();
    const int32_t iw = int32_t(m_image.width), ih = int32_t(m_image.height);
    const int32_t mw = int32_t(m_captionMask.width), mh = int32_t(m_captionMask.height);
    if (hasImage) {
        int32_t x, y;
        if (m_bImageAboveText) {
            x = (W - iw) / 2;
            // Picture and text are centred as one block with a gap of 4. For H = 60, a picture of
            // 24 and a text of 12, the picture starts at (60 - 24 - 16) / 2 = 10.
            y = (H - ih - (hasMask ? mh + 4 : 0)) / 2;
        } else {
            x = (W - iw - (hasMask ? mw + 4 : 0)) / 2;
            y = (H - ih) / 2;
        }
        AlphaBlendOnto(back, &m_image, x, y, true, nullptr, m_bEnabled ? 256 : 128);
    }
    if (hasMask) {
        int32_t x, y;
        if (m_bImageAboveText) {
            x = (W - mw) / 2;
            // Computes the same block from the text's side: (60 - 12 - 28) / 2 + 28 = 38, which is
            // the picture's top 10 + 24 + 4. Both formulas must use the same gap.
            y = (H - mh - (hasImage ? ih + 4 : 0)) / 2 + (hasImage ? ih + 4 : 0);
        } else {
            x = (W - mw - (hasImage ? iw + 4 : 0)) / 2 + (hasImage ? iw + 4 : 0);
            y = (H - mh) / 2;
        }
        // On the accent face of a pressed or toggled-down button a light grey cannot be read.
        const int slot = !m_bEnabled            ? kSkinGrey140
                         : a == kPressedLevel   ? kSkinText
                         : m_bPressed.load()    ? kSkinGrey255
                         : hovered              ? kSkinGrey235
                                                : kSkinGrey192;
        DrawTextMask(back, &m_captionMask, x, y, SkinColour(slot), nullptr);
    }
    // Drawn last, so the mark lies over a caption that reaches the right edge. If the icon is not
    // there, the button is painted without it.
    if (m_bDropMark) {
        if (const Bitmap32* mark = UIResources().skinImages.icons.At(kIconExpand + 1))
            AlphaBlendOnto(back, mark, W - 16, (H - 16) / 2, true, nullptr, 256);
    }
    MarkAllDirty();
    return true;
}
