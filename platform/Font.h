// The text rasteriser: fonts by face name and height with the metrics of the
// desktop system's font engine, on FreeType, with fontconfig mapping a face
// name to a font file. A font file can be pinned (PinFontFile, or the
// environment variable ORBISCA_FONT_FILE) so that every face uses it and the
// metrics are the same on every machine; tests pin DejaVu Sans.
//
// Heights as the callers give them: a positive height is the cell height (ascent +
// descent, the height of a text extent), a negative one asks for that
// character (em) height, 0 means 14. Text extents are the sum of the rounded
// advance widths, without kerning; a text is drawn with its cell's top at the
// given point. Characters the face lacks come from a fallback face that
// fontconfig finds (also while a file is pinned), drawn on the same baseline
// at the same size and measured with that face's advances. All functions are
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;
constexpr uint8_t ANTIALIASED_QUALITY = 4;

struct TextSize {
    int32_t cx = 0;
    int32_t cy = 0;
};

struct FontMetrics {
    int32_t height = 0;           // cell height = ascent + descent
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t internalLeading = 0;  // cell height - character height
};

// Reads fontconfig's configuration and font list ahead of the first face
// looked up by name (they take some milliseconds); any thread.
void WarmFonts();

// Every face then comes from this file (empty: back to fontconfig). False when
// the file is not a font FreeType can open; the pin is then unchanged.
bool PinFontFile(const std::u16string& path);

// Fontconfig then sees only the fonts of this folder (empty: the system's fonts
// again); the text tool's tests use it. False when the folder holds nothing
// fontconfig can use; nothing changes then.
bool LimitFontFolder(const std::u16string& folder);

// The families of the scalable outline fonts fontconfig knows, each once by
// its first family name, in fontconfig's order. Left out: faces that cover
// none of the letters A to Z (symbols, dingbats) and names starting with "@".
// While a file is pinned: that file's family alone.
std::vector<std::u16string> ListFontFamilies();

class CFont {
public:
    CFont();
    ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Weight 100..900 (700 and above bold), quality ANTIALIASED_QUALITY or
    // NONANTIALIASED_QUALITY; the character set is kept for GetCharSet only.
    // False when no font file could be found or opened; the font is then empty.
    bool Create(int32_t height, int32_t weight, bool italic, bool underline, uint8_t charSet,
                uint8_t quality, std::u16string_view face);
    bool IsValid() const;

    // What was asked for.
    int32_t GetHeight() const { return height_; }
    int32_t GetWeight() const { return weight_; }
    bool IsItalic() const { return italic_; }
    bool IsUnderline() const { return underline_; }
    uint8_t GetCharSet() const { return charSet_; }
    const std::u16string& GetFaceName() const { return face_; }
    // The font file in use.
    const std::string& GetFilePath() const;

    const FontMetrics& Metrics() const { return metrics_; }
    // Width: the sum of the advances; height: the cell height. {0, cell height}
    // for an empty text.
    TextSize GetTextExtent(std::u16string_view text) const;

    // Draws the text white on black into an 8-bit coverage plane (width x
    // height, `stride` bytes per row) with its cell's top-left corner at (x, y),
    // as a transparent background draws: coverage adds to what is there.
    // Everything outside the plane is clipped.
    void DrawText(std::u16string_view text, int32_t x, int32_t y, uint8_t* plane, int32_t width,
                  int32_t height, size_t stride) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int32_t height_ = 0;
    int32_t weight_ = FW_NORMAL;
    bool italic_ = false;
    bool underline_ = false;
    uint8_t charSet_ = 0;
    uint8_t quality_ = ANTIALIASED_QUALITY;
    std::u16string face_;
    FontMetrics metrics_;
};

}  // namespace plat
