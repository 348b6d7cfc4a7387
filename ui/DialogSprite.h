// The dialog sprite: the base of every dialog. It is laid out from a dialog
// template (ui/DialogTemplate.h), whose controls become sprite controls,
// draws its own frame with an icon, a caption and a close button, can be
// dragged by its title band, answers Enter and Esc, fades in, exchanges values
// with the caller's variables through bindings, and runs in a modal message
// loop of its own on the platform window.
//
// Typical use: construct, CreateFromTemplate with an empty rectangle,
// BindValue, RunModal, act on 1 (OK).
//
// Threads: built, run and destroyed on the user-interface thread; Draw runs
// on the render thread under the sprite's own lock, which guards what it reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/DialogTemplate.h"
#include "ui/MessageSprite.h"
#include "ui/controls/Button.h"

// Binding types of CDialogSprite::BindValue.
enum DialogBindingType : int32_t {
    kBindInt = 1,        // int32_t
    kBindString = 2,     // std::u16string
    kBindUnsigned = 3,   // uint32_t; a negative entry is refused
    kBindIntRange = 4,   // int32_t within minimum..maximum
};

struct DialogValueBinding {
    size_t item = 0;  // index of the harvested control
    void* variable = nullptr;
    int32_t type = 0;
    int32_t maximum = 0;
    int32_t minimum = 0;
};

// The layer of the next dialog: 160, one more for every dialog running.
int32_t DialogLayerCounter();

class CDialogSprite : public CPopupSprite {
public:
    static constexpr int32_t kTitleHeight = 25;      // added below the template's client area
    static constexpr int32_t kControlOffset = 30;    // controls move down by it
    static constexpr int32_t kDragBand = 40;         // a press on free space of the dialog above it drags
    static constexpr uint32_t kFadeMs = 500;
    static constexpr uint32_t kClosePauseMs = 100;
    static constexpr int32_t kAlphaCap = 220;
    static constexpr int64_t kAlphaCapPixels = 200000;

    CDialogSprite();
    ~CDialogSprite() override;

    // Builds the dialog hidden from the template. An empty rectangle (right ==
    // left) asks for centring over the host window and receives the placed
    // one; another is used as it is. 1, or 0 with LastError() set.
    int CreateFromTemplate(int32_t templateId, plat::Rect& rect);
    // 1 OK, 2 Cancel or a subclass's code; the end code unchanged (0 for a
    // new dialog) when OnInitDialog refused.
    int32_t RunModal();
    // The sprite made for the harvested control with that template id.
    CDialogControl* GetControl(int32_t controlId) const;
    // Binds a variable of the type (DialogBindingType) to the control with
    // that id; without such a control nothing is bound.
    void BindValue(int32_t controlId, void* variable, int32_t type, int32_t maximum = 0, int32_t minimum = 0);
    void EndDialog(int32_t code) { m_nEndCode = code; }
    const std::u16string& LastError() const { return m_error; }

    // --- virtual operations ---
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    bool CanFocus() override { return true; }
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    // save false: variables to controls; true: controls to variables. 1 or 0.
    virtual int UpdateData(bool save);
    virtual void OnCommand(int32_t controlId);
    // False skips the modal loop.
    virtual bool OnInitDialog() { return true; }
    virtual void OnCancel() { m_nEndCode = 2; }
    virtual void OnOK();
    virtual void OnShow();

    // --- fields ---
    int32_t m_bFadeOutOnClose = 1;
    std::vector<DialogItemInfo> m_items;  // harvested controls
    char16_t m_szCaption[kDialogTextUnits] = {};
    Bitmap32 m_captionMask;
    Bitmap32 m_frameImage;
    CHiddenDialog* m_pHidden = nullptr;  // only while the dialog is built
    CSButton m_closeButton;
    std::atomic<int32_t> m_nEndCode{0};  // 0 while running; Draw reads it
    int32_t m_nFrameCounter = 0;
    int32_t m_nFramePeriod = 0;  // frames between SM_DIALOG_TIMER messages; 0 off
    int32_t m_bAlwaysTranslucent = 0;
    std::vector<DialogValueBinding> m_bindings;
    int32_t m_nTemplateWidth = 0;
    int32_t m_nTemplateHeight = 0;
    int32_t m_bDragging = 0;
    plat::Point m_grab;
    Bitmap32 m_icon;  // a subclass may load its own before the dialog is built

private:
    bool Fail(std::u16string message);
    bool BuildDialogControls();
    // Deletes the control sprites made so far (a failed build).
    void DropControls();
    plat::Rect PlaceCentred(int32_t width, int32_t height);
    void FreeImages();

    std::u16string m_error;
    bool m_bLayerRaised = false;
};
