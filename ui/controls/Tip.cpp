/*
 * Turns a text into a mask and composes it with a balloon picture into the sprite's back buffer.
 * SetText renders into a local mask first, then swaps it in under the window's frame lock and the
 * sprite's own lock and sets m_bDirty. Draw works only while that flag is set and a back buffer
 * exists; it shows the custom image if there is one, else the stretched balloon with the text
 * centred on it. TextSize gives the size of the current mask.
 */
#include "ui/controls/Tip.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

CSTip::CSTip() {
    m_nFlags = 3;
    m_bEnabled = 1;
}

CSTip::~CSTip() {
    ReleasePixels(&m_customImage);
    ReleasePixels(&m_textMask);
    ReleasePixels(&m_pointBalloon);
    ReleasePixels(&m_balloon);
}

bool CSTip::OnCreate() {
    // The flags are cleared only after both pictures are loaded; a failure leaves the
    // constructor's value in place.
    if (!LoadBasicPicture(&m_balloon, u"tip.png") || !LoadBasicPicture(&m_pointBalloon, u"tippoint.png"))
        return false;
    m_nFlags = 0;
    return true;
}

int CSTip::SetText(const char16_t* text) {
    if (!text)
        text = u"";
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        // A text longer than the buffer never equals its stored cut, so it is rendered again each
        // time.
        if (m_textMask.HasPixels() && std::u16string_view(text) == m_szText)
            return 1;
    }
    char16_t cut[kTextUnits - 1];
    CopyStringEllipsis(cut, kTextUnits - 1, text);

    // Each line alone; a single line may wrap at 1024 pixels.
    CSkinImages& skin = UIResources().skinImages;
    const std::vector<std::u16string_view> lines = SplitTableLines(cut);
    OwnedBitmap32 mask;
    if (lines.size() <= 1) {
        if (!RenderTextMultiline(skin, &mask, cut, 1024, 0))
            return 0;
    } else {
        std::vector<OwnedBitmap32> rendered(lines.size());
        size_t count = 0;
        uint32_t width = 1, height = 0;
        {
            // The skin's lock is held over all the lines. A line that fails ends the loop, and the
            // mask is then made of the lines before it.
            std::lock_guard<plat::CRecursiveLock> g(skin);
            for (; count < lines.size(); ++count) {
                if (!RenderTextUnlocked(skin, lines[count], &rendered[count], nullptr, 0, 0, nullptr))
                    break;
                width = std::max(width, rendered[count].width);
                height += rendered[count].height;
            }
        }
        // Lines of 40 x 14 and 60 x 14 give a mask of 60 x 28, the second line starting at row 14.
        // The mask is cleared first, so the space right of a shorter line stays empty.
        if (!mask.Create(width, std::max<uint32_t>(height, 1)))
            return 0;
        std::memset(mask.pixels, 0, mask.byteSize);
        uint32_t top = 0;
        for (size_t i = 0; i < count; ++i) {
            for (uint32_t y = 0; y < rendered[i].height; ++y)
                std::memcpy(mask.Row32(top + y), rendered[i].Row32(y), size_t(rendered[i].width) * 4);
            top += rendered[i].height;
        }
    }

    // The render thread is not composing the balloon while its picture goes.
    plat::CRecursiveLock* frameLock = FrameLock();
    std::unique_lock<plat::CRecursiveLock> frame;
    if (frameLock)
        frame = std::unique_lock<plat::CRecursiveLock>(*frameLock);
    ReleaseBackBuffers();
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        // Draw prefers the custom image, so it has to go before the new text can show.
        ReleasePixels(&m_customImage);
        CopyStringEllipsis(m_szText, kTextUnits - 1, text);
        TakePixels<Bitmap32>(&m_textMask, &mask);
        m_bPointerMode = 0;
        m_bDirty = 1;
    }
    return 1;
}

plat::Point CSTip::TextSize() const {
    std::lock_guard<plat::CRecursiveLock> own(const_cast<plat::CRecursiveLock&>(m_lock));
    return plat::Point{int32_t(m_textMask.width), int32_t(m_textMask.height)};
}

bool CSTip::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    if (m_customImage.HasPixels()) {
        std::memset(back->pixels, 0, back->byteSize);
        AlphaBlendOnto(back, &m_customImage, 0, 0, true, nullptr, 256);
    } else {
        if (!m_textMask.HasPixels())
            return false;
        const int ok = m_bPointerMode ? StretchNineSlice(back, &m_pointBalloon, 19, 9)
                                      : StretchNineSlice(back, &m_balloon, 0, 0);
        if (!ok)
            return false;
        const int32_t w = int32_t(back->width), h = int32_t(back->height);
        // Raises the alpha to full inside a border of 2 pixels and leaves the colours and the
        // border itself as the picture has them.
        if (m_bOpaque && h > 4) {
            for (int32_t y = 2; y < h - 2; ++y) {
                uint32_t* row = back->Row32(uint32_t(y));
                for (int32_t x = 2; x < w - 2; ++x)
                    row[x] |= 0xFF000000u;
            }
        }
        // In a buffer of 100 x 40 a text of 60 x 14 lands at 20, 13. In pointer mode the top 5
        // rows are left out of the centring: (40 - 14 - 5) / 2 + 5 = 15.
        const uint32_t mw = m_textMask.width, mh = m_textMask.height;
        const int32_t x = int32_t((uint32_t(w) - mw) >> 1);
        const int32_t y = m_bPointerMode ? int32_t((uint32_t(h) - mh - 5) >> 1) + 5 : int32_t((uint32_t(h) - mh) >> 1);
        DrawTextMask(back, &m_textMask, x, y, SkinColour(kSkinGrey255), nullptr);
    }
    MarkAllDirty();
    return true;
}

int32_t CSTip::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_TOOLTIP_REQUEST && m_pWindow) {
        m_pWindow->ApplyTooltipRequest();
        return 1;
    }
    return CMessageSprite::OnSpriteMessage(message);
}
