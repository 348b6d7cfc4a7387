// The program's settings as single named values in sections, written the
// moment they change and read where they are needed (no cache). They live in
// the settings store of the platform layer: the per-user store, and the
// machine-wide store for values an administrator sets.
//
// User-interface thread, except the service thread's own reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Sections.
inline constexpr const char16_t* kRegProgram = u"Program";
inline constexpr const char16_t* kRegEditor = u"Editor";
inline constexpr const char16_t* kRegAlbum = u"Album";
inline constexpr const char16_t* kRegLastPath = u"Last Path";
inline constexpr const char16_t* kRegTextTool = u"TextTool";
inline constexpr const char16_t* kRegPaintSettings = u"PaintSettings";
// The machine-wide section of the service switch.
inline constexpr const char16_t* kRegMachineService = u"Dunmere";

// A 32-bit value with its default when missing.
struct RegDwordSetting {
    const char16_t* section;
    const char16_t* name;
    uint32_t defaultValue;
    int machineWide = 0;  // read from the machine-wide store
};

inline constexpr RegDwordSetting kRegAnimation{u"Program", u"Animation", 0};
inline constexpr RegDwordSetting kRegLastCheckVersion{u"Program", u"LastCheckVersion", 310};
inline constexpr RegDwordSetting kRegAutoCheckUpdate{u"Program", u"AutoCheckUpdate_Vd", 0};
inline constexpr RegDwordSetting kRegAutoWizard{u"Editor", u"AutoWizard", 1};
inline constexpr RegDwordSetting kRegFilmForRaw{u"Editor", u"FilmForRAW", 1};
inline constexpr RegDwordSetting kRegAlbumSort{u"Album", u"Sort", 0};
inline constexpr RegDwordSetting kRegAlbumViewMode{u"Album", u"ViewMode", 3};
// Text tool: numbers; the font is a text.
inline constexpr RegDwordSetting kRegTextCharset{u"TextTool", u"Charset", 0};
inline constexpr RegDwordSetting kRegTextSize{u"TextTool", u"Size", 20};
inline constexpr RegDwordSetting kRegTextR{u"TextTool", u"R", 0};
inline constexpr RegDwordSetting kRegTextG{u"TextTool", u"G", 0};
inline constexpr RegDwordSetting kRegTextB{u"TextTool", u"B", 0};
inline constexpr RegDwordSetting kRegTextUnderline{u"TextTool", u"Underline", 0};
inline constexpr RegDwordSetting kRegTextItalic{u"TextTool", u"Italic", 0};
inline constexpr RegDwordSetting kRegTextBold{u"TextTool", u"Bold", 0};
inline constexpr RegDwordSetting kRegTextAntialias{u"TextTool", u"Antialias", 1};
inline constexpr RegDwordSetting kRegTextAlignment{u"TextTool", u"Alignment", 0};
inline constexpr RegDwordSetting kRegTextLinespace{u"TextTool", u"Linespace", 20};
inline constexpr const char16_t* kRegTextFontDefault = u"Tahoma";
// Paint tools: value names "PaintSize_%s", "PaintOpacity_%s", "PaintSoft_%s"
// with the tool's name; the free-paint colour is R, G, B in the tool's own section.
inline constexpr uint32_t kRegPaintSizeDefault = 8;
inline constexpr uint32_t kRegPaintOpacityDefault = 100;
inline constexpr uint32_t kRegPaintSoftDefault = 50;
inline constexpr uint32_t kRegFreePaintColourDefault = 65535;
// Machine-wide: the service client runs only when set.
inline constexpr RegDwordSetting kRegAllowUpgrade{u"Dunmere", u"AllowUpgrade", 0, 1};

// Text values.
inline constexpr const char16_t* kRegPath = u"Path";
inline constexpr const char16_t* kRegLanguage = u"Language";
inline constexpr const char16_t* kRegSkin = u"Skin";
inline constexpr const char16_t* kRegSaveJpg = u"SaveJPG";
inline constexpr const char16_t* kRegSaveOthers = u"SaveOthers";
inline constexpr const char16_t* kRegFont = u"Font";

// The longest text a value may hold, in characters; a longer one is a failed read.
constexpr size_t kRegMaxText = 511;

// Set a number or a text in the per-user store, creating the section when
// missing. 1 on success, 0 on failure (no message).
int RegWriteDword(const char16_t* section, const char16_t* name, uint32_t value);
int RegWriteString(const char16_t* section, const char16_t* name, const char16_t* text);

// Reads a text into `out` (`size` characters). A default, when given, is
// copied first (a longer one keeps size - 3 characters and ".."); it stays
// when the value is missing, is not a text, or is longer than kRegMaxText
// characters (0). A value of size - 1 characters or more keeps size - 3 and
// "..". `fromCurrentUser` 0 reads the machine-wide store. 1 or 0.
int RegReadString(const char16_t* section, const char16_t* name, const char16_t* defaultText, char16_t* out,
                  size_t size, int fromCurrentUser);

// A number of the per-user store (the machine-wide one when fromCurrentUser
// is 0); the default when missing or not a number.
uint32_t RegReadDword(const char16_t* section, const char16_t* name, uint32_t defaultValue, int fromCurrentUser = 1);
inline uint32_t RegReadDword(const RegDwordSetting& setting) {
    return RegReadDword(setting.section, setting.name, setting.defaultValue, setting.machineWide ? 0 : 1);
}
