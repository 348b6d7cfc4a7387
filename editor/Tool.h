// The interface of the editor's tools. The edit view (editor/EditView.h)
// holds at most one current tool and hands it the mouse, keyboard and panel
// events of its canvas area; the tool changes the document and draws its
// marks into the view's overlay image. Every slot has a default, so a tool
// overrides only what it does.
//
// The contract the view keeps with every tool:
// - Points are relative to the top-left corner of the view's area rectangle;
//   ViewToCanvas and CanvasToOverlay (EditView.h) convert them. The button
//   flag is 1 for the left button and 0 for the right one; OnMouseMove gets
//   the previous point and the flag set while the left button is held.
// - The view hands the tool every event over the canvas area and every event
//   while the view holds the mouse capture (CRenderWindow::SetMouseCapture on
//   the view). When the capture is taken away while the gesture field is 1,
//   the view calls CancelOperation; a release the tool makes itself calls nothing.
// - Keys: the view holds the keyboard focus while a tool is current. A key
//   press goes to OnKeyDown; when that returns 0, to OnChar with key flag 1.
//   Typed characters reach OnChar with flag 0 as UTF-16 units, so a key that
//   types reaches OnChar twice: a tool that acts on characters checks the
//   flag. A change of Shift, Ctrl or Alt calls OnModifierKeys; key states are
//   read through the view's window (plat::CWindow::GetKeyState).
// - SM_PANEL_ITEM_CLICK from the attached option panel and SM_ALGORITHM (the
//   view receives a tool's run) go to OnPanelMessage.
// - DrawOverlay runs on the user-interface thread under the view's lock, at
//   most once per frame, after the tool called CSEditView::InvalidateOverlay.
//   A tool that changed the document calls CSEditView::DocumentChanged.
//
// User-interface thread only. The tools are static objects of the tool set
// (editor/ToolSet.h) and are never deleted through this interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "platform/Window.h"

class CSEditView;
class CPanelSprite;
struct SpriteMessage;

// GetToolClass answers: every tool, and the selection tools.
constexpr uint32_t kToolClassTool = 10000;
constexpr uint32_t kToolClassSelect = 11000;

constexpr size_t kToolNameUnits = 64;

// Something that draws into the view's overlay image.
class ISOverlayDraw {
public:
    // Clears the overlay (the size of the area rectangle) and draws the marks.
    virtual void DrawOverlay(Bitmap32* overlay) = 0;

protected:
    ~ISOverlayDraw() = default;
};

class CPreviewObject : public ISOverlayDraw {
public:
    void DrawOverlay(Bitmap32* /*overlay*/) override {}

protected:
    ~CPreviewObject() = default;
};

class CTool : public CPreviewObject {
public:
    // Slots 1 to 15, with their defaults.
    virtual int32_t OnLButtonDown(int32_t /*button*/, plat::Point /*point*/) { return 0; }
    virtual int32_t OnLButtonUp(int32_t /*button*/, plat::Point /*point*/) { return 0; }
    virtual int32_t OnLButtonDblClk(int32_t /*button*/, plat::Point /*point*/) { return 0; }
    virtual int32_t OnMouseMove(int32_t /*button*/, plat::Point /*previous*/, plat::Point /*point*/) { return 0; }
    virtual int32_t OnModifierKeys() { return 0; }
    // code: a virtual-key code (keyFlag 1) or a typed UTF-16 unit (keyFlag 0).
    virtual int32_t OnChar(int32_t /*code*/, int32_t /*keyFlag*/) { return 0; }
    virtual int32_t GetBusy() { return m_nBusy; }
    virtual int32_t IsToolAvailable() { return 1; }
    virtual void ClearPoints() {}
    virtual void CancelOperation() {}
    virtual uint32_t GetToolClass() { return kToolClassTool; }
    // 1 accepts becoming current; 0 refuses.
    virtual int32_t Activate() = 0;
    virtual void Deactivate() {}
    // Stores the id, icon and name; 0 without an icon (or its pixels).
    virtual int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text);
    virtual void OnPanelMessage(SpriteMessage* /*message*/) {}
    // A key press (virtual-key code); 0 lets it go on to OnChar.
    virtual int32_t OnKeyDown(int32_t /*key*/) { return 0; }
    // ReleaseTools calls it after releasing the option panel: the tool lets go
    // of any other sprite it made on the window (ReleaseToolSprite).
    virtual void ReleaseTool() {}

    int32_t m_nBusy = 0;     // nonzero: the tool must not be switched off
    int32_t m_bGesture = 0;  // 1 from the press that starts a gesture to its release
    CSEditView* m_pView = nullptr;
    int32_t m_nToolId = 0;
    const Bitmap32* m_pIcon = nullptr;  // a cell of the tool strip, not owned
    char16_t m_szName[kToolNameUnits] = {};
    CPanelSprite* m_pOptionPanel = nullptr;  // owned by the tool class that has one

protected:
    CTool() = default;
    ~CTool() = default;
    CTool(const CTool&) = delete;
    CTool& operator=(const CTool&) = delete;
};
