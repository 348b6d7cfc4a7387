// The breadcrumb bar: the path from a tree's root to one node as a row of
// text segments with chevrons between them, the current node at the right.
// A click on an ancestor asks the parent to go there (SM_BREADCRUMB_PICK,
// long parameter = the node); resting on a segment opens a menu of that
// node's siblings, whose choice is reported the same way. Segments glow while
// hovered or pressed. The owner keeps the nodes (CTreeNode of Tree.h).
//
// Threads: LayoutSegments runs on the user-interface thread under the draw
// lock; Animate and Draw run on the render thread under it. The hover notice
// (SM_BREADCRUMB_HOVER) goes through the sprite-message queue back to the
// user-interface thread, where the menu is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"
#include "ui/controls/Menu.h"

class CTreeNode;

struct TagSegment {
    CTreeNode* node = nullptr;
    Bitmap32* textImage = nullptr;  // owned coverage mask
    int32_t width = 0;              // text width + 10, perhaps squeezed
    int32_t x = 0;                  // set while drawing
    int32_t glow = 0;               // 0..160
};

class CSTreeTag : public CMessageSprite {
public:
    static constexpr int32_t kMenuId = 100;
    static constexpr int32_t kMenuLayer = 201;
    static constexpr int32_t kHoverGlow = 100;
    static constexpr int32_t kPressGlow = 160;
    static constexpr int32_t kMinWidth = 10;

    CSTreeTag();
    ~CSTreeTag() override;

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    // Frees the segment images; a non-zero flag also releases the menu and the sprite.
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    bool CanFocus() override { return false; }
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    // The node's name, or a single blank for an empty one.
    virtual std::u16string GetNodeText(const CTreeNode* node);

    // Sets the current node and lays the path out again.
    void SetCurrentNode(CTreeNode* node);
    void LayoutSegments();
    void Animate();
    int32_t SegmentAt(plat::Point point) const;

    CTreeNode* m_pCurrent = nullptr;
    CTreeNode* m_pMenuNode = nullptr;
    CSMenu m_menu;
    std::vector<TagSegment> m_segments;  // 0 = the current node, then up to the root
    int32_t m_nVisible = 0;
    std::atomic<int32_t> m_nHovered{-1};
    std::atomic<int32_t> m_nPressed{-1};

private:
    void FreeSegments();
    void OpenSiblingMenu(int32_t segment, const CTreeNode* node);
    void DrawSegment(const TagSegment& segment, bool chevron);
};
