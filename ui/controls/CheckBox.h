// A check box: a box icon with a wrapped label, toggled by a click or Space;
// it tells an input parent with SM_CHECK_TOGGLED. A disabled one keeps its state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

class CSCheckBox : public CDialogControl {
public:
    static constexpr int32_t kLabelIndent = 35;

    CSCheckBox();
    ~CSCheckBox() override;

    // The window defaults to the parent's. 1, or 0 when the label cannot be rendered.
    int Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer,
               const char16_t* text);
    bool Draw(uint32_t now) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    bool CanFocus() override { return true; }
    void GetValue(char16_t* buffer, size_t size) override;
    void SetValue(const char16_t* text) override;

    bool IsChecked() const { return m_nChecked.load() != 0; }

    std::u16string m_text;
    Bitmap32 m_textMask;
    std::atomic<int32_t> m_nChecked{0};

protected:
    // The first icon of the box pictures.
    virtual int32_t FirstIcon() const;
    // The state change of a click or key; false when nothing changed.
    virtual bool Activate(bool byKey);
};
