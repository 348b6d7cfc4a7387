// The picture demo dialog: one picture under an optional caption, the dialog
// fitted around the picture with OK centred below it.
#pragma once

#include <cstdint>

#include "ui/DialogSprite.h"

class CPicDemoDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 140;

    CPicDemoDlg() = default;
    ~CPicDemoDlg() override;

    bool OnInitDialog() override;
    bool Draw(uint32_t now) override;

    const char16_t* m_pszPath = nullptr;     // a 1024-unit copy
    const char16_t* m_pszCaption = nullptr;  // the caller's, or none
    Bitmap32 m_picture;
};

// Shows the picture; the dialog's end code, 0 when it cannot open (no such picture).
int32_t ShowPictureDemo(const char16_t* path, const char16_t* caption);
