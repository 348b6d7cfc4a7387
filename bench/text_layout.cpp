// The text tool's layout with DejaVu Sans pinned: a text layer of 1000
// characters (20 lines of 50) at sizes 12, 20, 48 and 72, antialiased and not.
//   keystroke: a character added at the end (InsertChar, which renders the new
//              glyph, lays out and paints), beside a plain clear and copy of a
//              Bitmap64 of the layer's size;
//   font change: every glyph rasterised again (RenderTextLayer (1)), beside the
//              same 20 lines rendered whole by RenderTextWithFont at the same
//              font height.
// Then, with the pin lifted, the machine's font list and its menu samples:
// what the start-up saves by listing the fonts only when the menu first shows.
//
// Goals: a keystroke within 16 ms up to size 48 and within 33 ms at 72; a full
// re-rasterisation at size 20 with antialias within 500 ms.
//
// Measured on the 8-core build machine (plain build, cores 2-7): keystrokes
// 0.06 to 3.7 ms (size 72), font change at 20 antialiased 15 ms (the whole
// lines 4.4 ms); the font list of that machine (4 families, DejaVu only) 6 ms
// to list, 4 ms with its samples.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/BenchSupport.h"
#include "editor/TextTool.h"
#include "imagecore/Layer.h"
#include "platform/Font.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr int kRuns = 9;
constexpr const char16_t* kDejaVu = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 19 lines of 49 letters and a break, then a last line of 50 letters.
std::u16string ThousandCharacters() {
    std::u16string text;
    for (int line = 0; line < 20; ++line) {
        for (int i = 0; i < (line < 19 ? 49 : 50); ++i)
            text.push_back(char16_t(u'a' + (line * 7 + i) % 26));
        if (line < 19)
            text.push_back(u'\r');
    }
    return text;
}

struct Row {
    int32_t size;
    bool antialias;
    double keystroke, copy, fontChange, whole;
};

Row Measure(int32_t size, bool antialias, const std::u16string& text) {
    Row row{size, antialias, -1, -1, -1, -1};
    CTextTool tool;
    CTextLayer layer;
    layer.kind |= kLayerKindText;
    InitTextStyle(&layer.style);
    std::memcpy(layer.style.faceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
    layer.style.size = size;
    layer.style.antialias = antialias ? 1 : 0;
    layer.style.colour[3] = 0xFFFF;
    std::memcpy(layer.text, text.data(), text.size() * 2);
    if (!layer.pixels.Create(8, 8))
        return row;
    tool.m_pLayer = &layer;
    tool.m_pStyle = &layer.style;
    tool.LoadTextLayer();  // glyphs of every character
    if (tool.m_chars.size() != text.size())
        return row;

    // A keystroke at the end; the entry is taken out again untimed.
    double best = 1e300;
    for (int r = 0; r < kRuns; ++r) {
        const double t0 = Now();
        tool.InsertChar(u'k');
        best = std::min(best, Now() - t0);
        tool.m_chars.pop_back();
        tool.m_nCaret = int32_t(tool.m_chars.size());
    }
    row.keystroke = best;

    OwnedBitmap64 copy;
    row.copy = bench::BestSeconds(
        [&] {
            std::memset(layer.pixels.pixels, 0, layer.pixels.byteSize);
            return copy.CopyFrom(&layer.pixels) != 0;
        },
        kRuns);

    row.fontChange = bench::BestSeconds(
        [&] {
            tool.RenderTextLayer(1);
            return true;
        },
        3);

    // The same lines whole, in the tool's font.
    row.whole = bench::BestSeconds(
        [&] {
            size_t start = 0;
            while (start <= text.size()) {
                const size_t end = std::min(text.find(u'\r', start), text.size());
                OwnedBitmap32 mask;
                if (!RenderTextWithFont(UIResources().skinImages, tool.m_font,
                                        std::u16string_view(text).substr(start, end - start), &mask, 0))
                    return false;
                start = end + 1;
            }
            return true;
        },
        3);
    return row;
}

}  // namespace

int main() {
    bench::UseBuildFolderData();
    if (!InitResources(u"")) {
        std::fprintf(stderr, "the resources could not be read\n");
        return 1;
    }
    if (!plat::PinFontFile(kDejaVu)) {
        std::fprintf(stderr, "DejaVu Sans is not installed (fonts-dejavu-core)\n");
        return 1;
    }
    const std::u16string text = ThousandCharacters();
    std::printf("Text layer of 1000 characters (20 lines of 50), DejaVu Sans, best of %d (font change: of 3)\n\n",
                kRuns);
    std::printf("%5s %4s | %11s %10s %6s | %12s %11s | %s\n", "size", "aa", "keystroke", "copy", "goal", "font change",
                "lines whole", "goal");
    bool met = true;
    for (int32_t size : {12, 20, 48, 72}) {
        for (bool aa : {true, false}) {
            const Row r = Measure(size, aa, text);
            const double keyGoal = size <= 48 ? 0.016 : 0.033;
            const bool keyOk = r.keystroke >= 0 && r.keystroke <= keyGoal;
            const bool fullGoal = size == 20 && aa;
            const bool fullOk = !fullGoal || (r.fontChange >= 0 && r.fontChange <= 0.5);
            met = met && keyOk && fullOk;
            std::printf("%5d %4s | %8.2f ms %7.3f ms %6s | %9.1f ms %8.1f ms | %s\n", size, aa ? "on" : "off",
                        r.keystroke * 1e3, r.copy * 1e3, keyOk ? "met" : "MISSED", r.fontChange * 1e3, r.whole * 1e3,
                        fullGoal ? (fullOk ? "met (500 ms)" : "MISSED (500 ms)") : "-");
        }
    }

    // The machine's fonts, as the menu lists them.
    plat::PinFontFile(u"");
    const double t0 = Now();
    const std::vector<std::u16string> families = plat::ListFontFamilies();
    const double listed = Now() - t0;
    CTextTool tool;
    const double t1 = Now();
    tool.EnumerateFonts();
    const double sampled = Now() - t1;
    std::printf("\nFont list with the pin lifted: %zu families listed in %.1f ms; list and samples %.1f ms "
                "(%zu entries). The start-up no longer pays this.\n",
                families.size(), listed * 1e3, sampled * 1e3, tool.m_fonts.size());
    std::printf("\nGoals %s.\n", met ? "met" : "MISSED");
    return 0;
}
