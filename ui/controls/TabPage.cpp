/*
 * Builds a page's title picture at creation and keeps it until Release or destruction. RenderTitle
 * joins an optional skin icon and a text mask in a local image, and moves it into m_titleImage
 * under the sprite's lock only after each step has succeeded. BackgroundColour reads one pixel of
 * the parent tab frame's skin.
 */
#include "ui/controls/TabPage.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

#include "ui/controls/TabFrame.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

CSTabPage::CSTabPage(const char16_t* title) {
    m_nFlags = 0x103;
    CopyStringEllipsis(m_szTitle, kTitleUnits, title);
}

CSTabPage::~CSTabPage() { ReleasePixels(&m_titleImage); }

bool CSTabPage::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer) {
    return CSprite::Create(parent, window, id, rect, layer) && RenderTitle();
}

void CSTabPage::Release(int32_t flag) {
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        ReleasePixels(&m_titleImage);
    }
    CSprite::Release(flag);
}

uint32_t CSTabPage::BackgroundColour() const {
    auto* frame = dynamic_cast<CSTabFrame*>(m_pParent);
    const Bitmap32* skin = frame ? frame->GetBackground() : nullptr;
    // The middle pixel stands for the whole skin: column 150 of row 100 in a 300 x 200 image.
    if (skin && skin->HasPixels())
        return skin->Row32(skin->height / 2)[skin->width / 2] | 0xFF000000u;
    return SkinColour(kSkinGrey64);
}

bool CSTabPage::RenderTitle() {
    std::u16string_view title(m_szTitle);
    OwnedBitmap32 icon;
    constexpr std::u16string_view kIcon = u"icon:[";
    if (title.starts_with(kIcon)) {
        title.remove_prefix(kIcon.size());
        // "icon:[a.png]Files" gives the picture a.png and the text Files; without the closing
        // bracket the title fails, and Create with it.
        const size_t close = title.find(u']');
        if (close == std::u16string_view::npos)
            return false;
        const std::u16string name(title.substr(0, std::min<size_t>(close, 31)));
        if (!LoadSkinPicture(&icon, name))
            return false;
        title.remove_prefix(close + 1);
    }
    const int32_t iw = icon.HasPixels() ? int32_t(icon.width) : 0;
    const int32_t ih = icon.HasPixels() ? int32_t(icon.height) : 0;
    OwnedBitmap32 mask;
    if (!title.empty()) {
        CSkinImages& skin = UIResources().skinImages;
        std::lock_guard<plat::CRecursiveLock> g(skin);
        if (!RenderTextUnlocked(skin, title, &mask, nullptr, kTitleTextHeight, std::max(kTitleMaxWidth - iw, 1),
                                nullptr))
            return false;
    }
    const int32_t mw = mask.HasPixels() ? int32_t(mask.width) : 0;
    const int32_t mh = mask.HasPixels() ? int32_t(mask.height) : 0;
    if (!iw && !mw)
        return false;
    // An icon 20 wide and a text 50 wide put the text at 25 in an image of 75; an icon alone gives
    // 20.
    const int32_t textLeft = iw ? iw + 5 : 0;
    const int32_t w = mw ? textLeft + mw : iw;
    const int32_t h = std::max(ih, mh);
    OwnedBitmap32 image;
    if (!image.Create(uint32_t(w), uint32_t(h)))
        return false;
    const uint32_t colour = SkinColour(kSkinGrey235) & 0x00FFFFFFu;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = image.Row32(uint32_t(y));
        std::fill(row, row + w, 0u);
        if (y < ih)
            std::copy(icon.Row32(uint32_t(y)), icon.Row32(uint32_t(y)) + iw, row);
        if (y < mh) {
            const uint32_t* m = mask.Row32(uint32_t(y));
            // The mask's low byte becomes the alpha of one fixed colour, so pixels outside the
            // glyphs stay transparent.
            for (int32_t x = 0; x < mw; ++x)
                row[textLeft + x] = colour | ((m[x] & 0xFFu) << 24);
        }
    }
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    TakePixels<Bitmap32>(&m_titleImage, &image);
    return true;
}
