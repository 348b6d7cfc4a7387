// Dialog templates: the layout descriptions every dialog is built from. A
// template is a UTF-8 text file dialogs/ID.dlg of the program folder:
//
//     ; a comment
//     129 154 84 "Title"                  <- id, width, height (dialog units), caption
//     Button 1 29 60 50 14 "OK"           <- class, id, x, y, cx, cy, text
//     Static -1 7 7 140 29 ""
//
// Texts are quoted (\" and \\ inside); a text that is a string-table key is
// replaced by its text when the dialog is built. The files are untrusted:
// every fault gives an error naming the file and line.
//
// The template is laid out like a dialog of the desktop system whose font
// measures 6 by 13 pixels per base unit, on every machine, so a layout is the
// same everywhere: x and widths are units * 6 / 4, y and heights units * 13 / 8,
// rounded half up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"

constexpr int32_t kDialogBaseUnitX = 6;
constexpr int32_t kDialogBaseUnitY = 13;
constexpr size_t kDialogTemplateMaxBytes = 65536;
constexpr size_t kDialogTemplateMaxControls = 256;
constexpr int32_t kDialogTemplateMaxUnits = 1024;  // sizes and positions
constexpr size_t kDialogTextUnits = 256;           // texts keep at most 255 units

struct DialogTemplateItem {
    std::string className;
    int32_t id = 0;  // -1 and repeats allowed
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    std::u16string text;
    int32_t line = 0;  // of the file, for messages
};

struct DialogTemplate {
    int32_t id = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    std::u16string caption;
    std::vector<DialogTemplateItem> items;
};

// Parses template bytes; `fileName` names the file in errors. False with
// `error` set ("file:line: what") on any fault; `out` is then unspecified.
bool ParseDialogTemplate(const uint8_t* bytes, size_t size, std::u16string_view fileName, DialogTemplate& out,
                         std::u16string* error);
// The file of the template id under the program folder's dialogs/; its
// header's id must be that id.
std::u16string DialogTemplatePath(int32_t id);
bool LoadDialogTemplate(int32_t id, DialogTemplate& out, std::u16string* error);

// What takes the place of the hidden framework dialog: the template's
// controls as child windows laid out in pixels, in template order.
struct DialogChildWindow {
    std::string className;
    int32_t id = 0;
    plat::Rect rect;  // client coordinates of the hidden dialog
    std::u16string text;
};

struct CHiddenDialog {
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    std::u16string text;
    std::vector<DialogChildWindow> children;
};

// Dialog units to pixels with the fixed base units.
int32_t DialogUnitsToPixelsX(int32_t units);
int32_t DialogUnitsToPixelsY(int32_t units);

// Lays the template out: the hidden dialog's client size, caption and children.
bool DialogUnitsFromTemplate(CHiddenDialog& dialog, const DialogTemplate& dialogTemplate);

class CDialogControl;

// One harvested control of a dialog.
struct DialogItemInfo {
    enum : uint8_t { kStatic = 0, kButton = 1, kEdit = 2, kListBox = 3, kTrackbar = 5, kOther = 255 };
    uint8_t kind = kOther;
    uint8_t subtype = 0;  // the character after "#" of a "#C" or "#R" text
    plat::Rect rect;      // dialog coordinates (30 pixels below the client's)
    char16_t text[kDialogTextUnits] = {};
    const DialogChildWindow* window = nullptr;  // only while the dialog is built
    int32_t controlId = 0;
    CDialogControl* sprite = nullptr;
};

// The record of one child window of the hidden dialog.
DialogItemInfo HarvestDialogChild(const DialogChildWindow& child);
