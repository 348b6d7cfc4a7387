// The program's message box and one-line text question, drawn by the sprite
// user interface from dialog templates 132 and 129 and run modally. They are
// installed into the message-box service (ui/MessageBoxService.h), so every
// ShowMessageBox and InputString of the program reaches them.
//
// Message box answers: 1 OK, 6 Yes (or the key Y in a Yes/No box), 7 No (or
// N), 2 Cancel; the close button answers 7 in a Yes/No box and 2 otherwise;
// Esc does nothing; -1 when the template or "messagebox.png" is missing.
//
// User-interface thread only; both run a nested modal loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "imagecore/PixelRecords.h"
#include "ui/DialogSprite.h"
#include "ui/MessageBoxService.h"

class CSMessageDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 132;
    static constexpr int32_t kTextId = 1010;
    static constexpr int32_t kCheckId = 1011;
    static constexpr int32_t kIconCell = 64;
    static constexpr int32_t kIconX = 10;
    static constexpr int32_t kIconY = 40;
    static constexpr uint32_t kLineColour = 0xFF505050u;

    CSMessageDlg() = default;
    ~CSMessageDlg() override;

    // Builds the dialog at the default place, loads the icon cells and keeps
    // the text (cut with ".." past 1023 characters). False when the template
    // or the picture is missing.
    bool Init(const char16_t* text, int32_t icon, int32_t buttons);

    bool Draw(uint32_t now) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnCancel() override;

    Bitmap32List m_icons;        // cells of messagebox.png
    char16_t m_szText[1024] = {};
    int32_t m_nButtons = MB_BUTTONS_OK;
    int32_t m_nIcon = MB_ICON_INFORMATION;
    int32_t m_bShowCheck = 0;    // the check box stays hidden unless set
    int32_t m_nCheckValue = 0;   // bound to the check box
    int32_t m_nGrow = 0;         // pixels added to fit the text

    // How far the text keeps from the box's right edge: as far as from the
    // icon on its left, so that no line runs up to the border.
    int32_t TextRightMargin() const;
};

class CSStringDialog : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 129;
    static constexpr int32_t kPromptId = 1002;
    static constexpr int32_t kEditId = 1003;
    static constexpr uint32_t kNoLimit = 4096;

    CSStringDialog() = default;
    ~CSStringDialog() override = default;

    // Builds the dialog at the default place with the caption in the title,
    // the prompt and the initial text (caret at the end); maxLength 0 allows
    // 4096 characters. False when a control is missing or a text cannot be
    // rendered.
    bool Init(const char16_t* caption, const char16_t* prompt, const char16_t* initial, uint32_t maxLength);

    bool OnInitDialog() override;
    void OnShow() override;

    char16_t m_szPrompt[256] = {};
    char16_t m_szInitial[64] = {};
    uint16_t m_nMaxLength = kNoLimit;
    int32_t m_nFilterMode = 0;              // handed to the edit
    const char16_t* m_pAllowed = nullptr;   // the characters of filter mode 2
    std::u16string m_result;                // bound to the edit
};

// Asks for one line of text. `buffer` holds the initial text and, on OK,
// receives at most `maxLength` characters (0: 4096) cut to bufferSize - 1
// and terminated. Cancel leaves it unchanged. `position` packs x in the low
// and y in the high 32 bits (PackPosition); x = -1 centres. True only for OK.
bool InputString(char16_t* buffer, size_t bufferSize, size_t maxLength, const char16_t* caption,
                 const char16_t* prompt, int64_t position);

// The service that shows these dialogs.
class CMessageDialogs : public IMessageBoxService {
public:
    int32_t ShowMessageBox(const char16_t* text, int32_t icon, int32_t buttons) override;
    // The buffer is taken to hold maxLength + 1 characters.
    bool InputString(char16_t* buffer, size_t maxLength, const char16_t* caption, const char16_t* prompt,
                     int64_t position) override;
};

// Installs the dialogs as the program's message boxes; returns the previous service.
IMessageBoxService* InstallMessageDialogs();

// Runs a built dialog and gives its end code: RunModal, unless a test drives
// the dialogs through its own loop. Returns the previous runner.
using ShellDialogRunner = std::function<int32_t(CDialogSprite&)>;
ShellDialogRunner SetShellDialogRunner(ShellDialogRunner runner);
// Runs a dialog of any folder through that runner.
int32_t RunShellDialog(CDialogSprite& dialog);
