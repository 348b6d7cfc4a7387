/*
 * Lays out, paints and hit-tests a row of node names that runs from one tree node up through its
 * parents. SetCurrentNode and SetRect both end in LayoutSegments, which renders a mask per node
 * and decides how many to show. Draw then steps the glow, paints the row and stores the x of each
 * visible segment, and SegmentAt reads those values, so hit testing follows the last Draw. The
 * mouse handlers record a hovered and a pressed index; Animate turns a completed hover into a
 * posted notice, which OnSpriteMessage answers with the sibling menu.
 */
#include "ui/controls/Breadcrumb.h"

#include <algorithm>

#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/controls/Tree.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

CSTreeTag::CSTreeTag() { m_nFlags = SF_INPUT; }

CSTreeTag::~CSTreeTag() {
    Detach();
    FreeSegments();
}

bool CSTreeTag::OnCreate() {
    return m_pWindow && m_menu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, kMenuLayer);
}

void CSTreeTag::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSprite::SetRect(x, y, width, height);
    m_bDirty = 1;
    LayoutSegments();
}

void CSTreeTag::FreeSegments() {
    for (TagSegment& s : m_segments) {
        if (s.textImage) {
            ReleasePixels(s.textImage);
            delete s.textImage;
        }
    }
    m_segments.clear();
}

// LayoutSegments calls this with 0 to drop the old images while it already holds the draw lock, so
// that lock has to be re-entrant. The inner block ends the lock taken here before the menu and the
// base class are released.
void CSTreeTag::Release(int32_t flag) {
    {
        CDrawLock g(this);
        FreeSegments();
        m_nVisible = 0;
    }
    if (flag) {
        m_menu.Release(flag);
        CMessageSprite::Release(flag);
    }
}

std::u16string CSTreeTag::GetNodeText(const CTreeNode* node) {
    if (!node || !node->text || !node->text[0])
        return u" ";
    return node->text;
}

void CSTreeTag::SetCurrentNode(CTreeNode* node) {
    {
        CDrawLock g(this);
        m_pCurrent = node;
        // Both indexes refer to the old path. Left in place, they would light up or pick whatever
        // node lands on the same index in the new one.
        m_nHovered = -1;
        m_nPressed = -1;
    }
    LayoutSegments();
}

void CSTreeTag::LayoutSegments() {
    CDrawLock g(this);
    m_nVisible = 0;
    m_bDirty = 1;
    // Without a current node the old segments stay in the vector until the next layout or release.
    // m_nVisible is already 0, so they are neither drawn nor hit.
    if (!m_pCurrent)
        return;
    Release(0);
    for (CTreeNode* node = m_pCurrent; node; node = node->parent) {
        auto* image = new (std::nothrow) Bitmap32;
        if (!image)
            continue;
        // A node whose text cannot be rendered is left out and the walk goes on to its parent, so
        // an index counts rendered segments, not levels of the tree.
        if (!RenderText(UIResources().skinImages, GetNodeText(node), image, nullptr, 0, 0, nullptr)) {
            delete image;
            continue;
        }
        TagSegment s;
        s.node = node;
        s.textImage = image;
        // The extra 10 pixels are the room DrawSegment subtracts again when it tests whether the
        // text still fits, so the two numbers must change together.
        s.width = int32_t(image->width) + 10;
        m_segments.push_back(s);
    }
    const int32_t barWidth = Width();
    const int32_t count = int32_t(m_segments.size());
    int32_t sum = 0;
    while (m_nVisible < count && sum + m_segments[size_t(m_nVisible)].width <= barWidth)
        sum += m_segments[size_t(m_nVisible++)].width;
    // At least three segments are shown, or all if there are fewer, even when they do not fit.
    // Example: a bar of 100 with widths 60, 50 and 40 has room for one, and the overflow is 150 -
    // 100 = 50. Thirteen steps of 4 bring the widths to 32, 34 and 32, together 98.
    if (m_nVisible < 3 && count > m_nVisible) {
        const int32_t first = std::min(3, count);
        int32_t overflow = -barWidth;
        for (int32_t i = 0; i < first; ++i)
            overflow += m_segments[size_t(i)].width;
        // Squeeze the widest of the first three by 4 pixels at a time; no
        // width goes below 10, and the squeezing stops when all are there.
        while (overflow > 0) {
            int32_t widest = -1;
            for (int32_t i = 0; i < first; ++i)
                if (m_segments[size_t(i)].width > kMinWidth &&
                    (widest < 0 || m_segments[size_t(i)].width > m_segments[size_t(widest)].width))
                    widest = i;
            if (widest < 0)
                break;
            int32_t& w = m_segments[size_t(widest)].width;
            // The last step may be shorter than 4: a width of 13 goes to 10, and the overflow then
            // drops by 3. Subtracting the real difference keeps the sum right.
            const int32_t next = std::max(kMinWidth, w - 4);
            overflow -= w - next;
            w = next;
        }
        m_nVisible = first;
    }
}

void CSTreeTag::Animate() {
    const int32_t hovered = m_nHovered.load(), pressed = m_nPressed.load();
    for (int32_t i = 0; i < int32_t(m_segments.size()); ++i) {
        TagSegment& s = m_segments[size_t(i)];
        const int32_t before = s.glow;
        if (i >= m_nVisible) {
            s.glow = 0;
        } else {
            // A press lifts an ancestor straight to 160, and once the press ends the glow falls
            // back to 100 in one step. Index 0, the end of the path, gets no press glow because
            // clicking it does nothing.
            if (i > 0 && i == pressed)
                s.glow = std::max(s.glow, kPressGlow);
            else if (i > 0 && s.glow > kHoverGlow)
                s.glow = kHoverGlow;
            if (i == hovered) {
                if (s.glow < kHoverGlow) {
                    s.glow = std::min(kHoverGlow, s.glow + 10);
                    // The notice goes out once per hover, on the step that reaches 100, which is
                    // the tenth Draw when starting from 0. A glow that comes down from 160 skips
                    // this branch, so a click does not open the menu.
                    if (s.glow == kHoverGlow)
                        PostSpriteMessage(SM_BREADCRUMB_HOVER, uint64_t(i), reinterpret_cast<uint64_t>(s.node), this);
                }
            } else {
                s.glow = std::max(0, s.glow - 10);
            }
        }
        if (s.glow != before)
            m_bDirty = 1;
    }
}

void CSTreeTag::DrawSegment(const TagSegment& s, bool chevron) {
    const Bitmap32& mask = *s.textImage;
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    int32_t columns = int32_t(mask.width);
    bool cut = false;
    // A squeezed segment loses 18 pixels instead of 10: the other 8 hold the two dots that mark
    // the cut. A width of 40 leaves 22 columns of text, and widths of 18 or less leave none.
    if (columns > s.width - 10) {
        columns = std::max(0, s.width - 18);
        cut = true;
    }
    const int32_t left = s.x + (s.width - (cut ? 8 : 0) - columns - 10) / 2;
    const int32_t top = (bh - 14) / 2;
    for (int32_t my = 0; my < int32_t(mask.height); ++my) {
        const int32_t y = top + my;
        if (y < 0 || y >= bh)
            continue;
        const uint8_t* m = mask.pixels + size_t(my) * mask.width * 4;
        uint8_t* d = m_backBuffer.pixels + size_t(y) * size_t(bw) * 4;
        for (int32_t mx = 0; mx < columns; ++mx) {
            const int32_t x = left + mx;
            // Half the coverage is added to the glow, so full coverage gives 127 at rest, 227 when
            // hovered and 255, capped, when pressed. With a glow above 0 the pixels without
            // coverage are painted too, which lights the whole text rectangle.
            const int32_t v = std::min(255, s.glow + m[mx * 4] / 2);
            if (x < 0 || x >= bw || v == 0)
                continue;
            d[x * 4] = d[x * 4 + 1] = d[x * 4 + 2] = uint8_t(v);
            d[x * 4 + 3] = std::max(d[x * 4 + 3], uint8_t(v));
        }
    }
    const uint32_t decoration = SkinGrey(uint32_t(std::min(s.glow + 128, 255)));
    auto dot = [&](int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < bw && y < bh)
            m_backBuffer.Row32(uint32_t(y))[x] = decoration;
    };
    if (cut) {
        const int32_t row = top + int32_t(mask.height) - 1;
        dot(left + columns + 4, row);
        dot(left + columns + 8, row);
    }
    if (chevron) {
        // The chevron is three blocks of 2 x 2 pixels, the middle one shifted 2 to the right, 6
        // pixels high in all. In a bar 32 high it starts at row 13.
        const int32_t x0 = left + s.width - 7, y0 = (bh - 6) / 2;
        for (const plat::Point corner : {plat::Point{x0, y0}, plat::Point{x0 + 2, y0 + 2}, plat::Point{x0, y0 + 4}})
            for (int32_t k = 0; k < 4; ++k)
                dot(corner.x + k % 2, corner.y + k / 2);
    }
}

bool CSTreeTag::Draw(uint32_t) {
    if (!m_backBuffer.HasPixels())
        return false;
    // Has to run before the dirty test, because a glow that changes is what sets the flag during a
    // fade.
    Animate();
    if (!m_bDirty.load())
        return false;
    std::fill_n(m_backBuffer.Row32(0), size_t(m_backBuffer.width) * m_backBuffer.height, 0u);
    if (m_pCurrent) {
        int32_t x = 0;
        // Goes backwards so that the farthest visible ancestor starts at x = 0 and index 0 ends up
        // at the right, without a chevron after it.
        for (int32_t i = std::min(m_nVisible, int32_t(m_segments.size())) - 1; i >= 0; --i) {
            TagSegment& s = m_segments[size_t(i)];
            s.x = x;
            DrawSegment(s, i != 0);
            x += s.width;
        }
    }
    MarkAllDirty();
    return true;
}

int32_t CSTreeTag::SegmentAt(plat::Point point) const {
    if (point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= Height())
        return -1;
    for (int32_t i = 0; i < std::min(m_nVisible, int32_t(m_segments.size())); ++i) {
        const TagSegment& s = m_segments[size_t(i)];
        // Both ends are exclusive: a segment at x = 0 with width 40 is hit from 1 to 39, and
        // column 40 belongs to neither neighbour.
        if (s.x < point.x && point.x < s.x + s.width)
            return i;
    }
    return -1;
}

void CSTreeTag::OnMouseMove(plat::Point point, uint32_t flags) {
    CMessageSprite::OnMouseMove(point, flags);
    int32_t segment;
    {
        CDrawLock g(this);
        segment = SegmentAt(point);
    }
    if (segment < 0) {
        m_nHovered = -1;
        m_nPressed = -1;
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        SetSpriteCursor(this, 0);
        return;
    }
    if (segment != m_nHovered.load()) {
        m_nHovered = segment;
        if (m_pWindow)
            m_pWindow->SetMouseCapture(this);
    }
    // Sliding to another segment cancels the press. OnLButtonUp relies on this, since it ignores
    // its point and picks whatever index is still pressed.
    if (m_nPressed.load() >= 0 && m_nPressed.load() != segment)
        m_nPressed = -1;
    SetSpriteCursor(this, segment != 0 ? plat::IDC_HAND : 0);
}

void CSTreeTag::OnLButtonDown(plat::Point point, uint32_t) {
    CDrawLock g(this);
    const int32_t segment = SegmentAt(point);
    if (segment != m_nPressed.load()) {
        m_nPressed = segment;
        m_bDirty = 1;
    }
}

void CSTreeTag::OnLButtonUp(plat::Point, uint32_t) {
    const int32_t pressed = m_nPressed.load();
    CTreeNode* node = nullptr;
    {
        CDrawLock g(this);
        // Index 0 is excluded along with -1, as picking the current node would lead nowhere. The
        // node is copied under the lock and posted after the lock is released.
        if (pressed > 0 && pressed < int32_t(m_segments.size()))
            node = m_segments[size_t(pressed)].node;
        m_nPressed = -1;
        m_bDirty = 1;
    }
    if (!node)
        return;
    if (m_pParent && m_pParent->IsInput())
        m_pParent->PostSpriteMessage(SM_BREADCRUMB_PICK, 0, reinterpret_cast<uint64_t>(node), this);
    if (m_pWindow)
        m_pWindow->CreateClickWave();
}

void CSTreeTag::OpenSiblingMenu(int32_t segment, const CTreeNode* node) {
    CTreeNode* parent = node->parent;
    if (!parent || parent->children.size() < 2 || !m_pWindow)
        return;
    m_menu.Release(0);
    uint32_t own = 0;
    for (size_t k = 0; k < parent->children.size(); ++k) {
        const CTreeNode* child = parent->children[k];
        if (child == node) {
            own = uint32_t(k + 1);
            continue;
        }
        // The id is the child's position plus one. With children A, B, C and B hovered, the menu
        // holds A = 1, C = 3, a textless entry with id 0, then B = 2.
        m_menu.AddItem(nullptr, uint32_t(k + 1), GetNodeText(child).c_str(), nullptr, nullptr, nullptr);
    }
    m_menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    m_menu.AddItem(nullptr, own, GetNodeText(node).c_str(), nullptr, nullptr, nullptr);
    plat::Point at;
    {
        CDrawLock g(this);
        at = {m_segments[size_t(segment)].x, Height()};
    }
    PointToWindow(at);
    m_pMenuNode = parent;
    // Lets the glow fade, so the pointer must rest on a segment again before another notice is
    // posted.
    m_nHovered = -1;
    m_pWindow->PopupMenuAt(&m_menu, at, false, true, this);
}

int32_t CSTreeTag::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_BREADCRUMB_HOVER) {
        const int32_t segment = int32_t(message->wparam);
        const auto* node = reinterpret_cast<const CTreeNode*>(message->lparam);
        // The path may have changed since the notice was posted.
        bool current;
        {
            CDrawLock g(this);
            current = segment >= 0 && segment < std::min(m_nVisible, int32_t(m_segments.size())) &&
                      m_segments[size_t(segment)].node == node;
        }
        // The notice's node pointer has only been compared so far; it is followed from here on,
        // once it is known to be in the visible path.
        if (current)
            OpenSiblingMenu(segment, node);
    } else if (message->code == SM_MENU_ITEM && m_pMenuNode) {
        const uint64_t id = message->wparam;
        // Turns the id back into an index and checks it against the children as they are now. This
        // also drops the textless entry, whose id is 0.
        if (id >= 1 && id <= m_pMenuNode->children.size() && m_pParent && m_pParent->IsInput())
            m_pParent->PostSpriteMessage(SM_BREADCRUMB_PICK, 0, reinterpret_cast<uint64_t>(m_pMenuNode->children[id - 1]),
                                         this);
    }
    return CMessageSprite::OnSpriteMessage(message);
}
